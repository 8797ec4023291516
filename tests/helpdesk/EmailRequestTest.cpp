/*
 * Checks request e-mails end to end by building them with TEmailRequest, sending them through
 * TSMTPThread to a local TSmtpSink and reading the received subject, HTML and recipients back. A
 * shared request built by RequestIn carries each state's steps, and the cases vary the kind,
 * state, language and the moment the e-mail is built. Other tests cover HTML escaping of typed
 * text, delivery after the SMTP server or the sender comes back through a spool folder, and
 * recipient gathering by user type against the fixture database.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/TextTable.h"
#include "helpdesk/EmailRequest.h"
#include "helpdesk/RequestLibrary.h"
#include "mail/SMTPThread.h"
#include "tests/helpdesk/HelpDeskFixture.h"
#include "tests/support/SmtpSink.h"

namespace {

using namespace std::chrono_literals;

// Every timestamp falls in one fixed month, so cases differ only by day, hour and minute.
TDateTime At(int day, int hour, int minute = 0) { return EncodeDateTime({2026, 3, day, hour, minute, 0, 0}); }

// A request opened on the 10th at 10:00 with 4 hours to solve, in the given state, every step filled in
// as far as the state goes.
TFullRequestData RequestIn(uint8_t state, bool reserved = true) {
    TFullRequestData full;
    full.Request.CODE = 42;
    full.Request.DATE = At(10, 10);
    full.Request.TITLE = "Camera 3 offline";
    full.Request.PROBLEMS = "No picture";
    full.Operator = {.CODE_PK = 5, .CODE = 7, .NAME = "Olga"};
    full.RequestType.NAME = "Câmera";
    full.RequestType.SOLVE_TIME = 4;
    full.State.STATE = state;
    if (reserved) full.ReservedBy = {.CODE_PK = 6, .CODE = 8, .NAME = "Tiago"};
    // The comparisons rely on states being ordered, so each later state keeps the end step, and
    // from approval on also the approval note.
    if (state >= rsAwaitingApproval) {
        full.End.DATE = At(10, 15, 30);
        full.End.ARRANGEMENTS = "Cable replaced";
        // The two repaired cameras are given out of name order; the checks accept either order in
        // the HTML.
        full.End.RepairedCameras = {{{42, 1, "Portaria"}}, {{42, 2, "Garagem"}}};
    }
    if (state >= rsApproved) full.Approvation.OBS = "Fine";
    return full;
}

// Points a sender at the loopback sink on the given port, so each test can rebuild one on the same
// port.
std::unique_ptr<TSMTPThread> Sender(int port) {
    auto sender = std::make_unique<TSMTPThread>(200ms);
    sender->SetSetting(TSMTPThread::kSettingHost, "127.0.0.1");
    sender->SetPort(port);
    return sender;
}

// The sink's mail parser doubles the blank before an encoded word that follows "(" text (the header itself
// carries one), so subjects are compared with runs of blanks as one.
std::string OneBlank(const std::string& text) {
    // Keeps a blank only when the previous kept character is not one, so "a   b" becomes "a b"; a
    // leading blank survives as a single one.
    std::string out;
    for (char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    }
    return out;
}

// Keyed by the collapsed subject; emplace keeps the first message if two subjects collapse alike,
// so every case needs a distinct subject.
std::map<std::string, TReceivedMessage> BySubject(const TSmtpSink& sink) {
    std::map<std::string, TReceivedMessage> messages;
    for (size_t number = 1; number <= sink.ReceivedCount(); ++number) {
        TReceivedMessage message = sink.Message(number);
        messages.emplace(OneBlank(message.Value("subject")), message);
    }
    return messages;
}

bool Has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// Each kind and state gives its subject, headline and sections, in the language asked for; the deadline
// rows are counted from the moment the e-mail is built.
TEST(EmailRequest, SubjectsHeadlinesAndSectionsThroughTheSink) {
    struct TCase {
        TEmailRequestKind Kind;
        uint8_t State;
        bool Reserved;
        int Language;
        TDateTime Now;
        std::string Subject;
        std::string Headline;
        std::string TimeRow;
        bool Start, Resolution, Approval;
    };
    // The deadline is 10:00 plus four hours, 14:00; resolved at 15:30 gives 01:30 of delay, built
    // at 15:00 gives 01:00 overdue, at 15:00 next day 1 day and 01:00, at 13:15 00:45 left.
    const std::vector<TCase> cases = {
        {ekStateChanged, rsOpened, false, lgPortuguese, At(10, 11), "Quorvex Telvora - Chamado técnico n.42 (em aberto)",
         "Novo chamado cadastrado no sistema.", "03:00", false, false, false},
        {ekStateChanged, rsInitiated, true, lgPortuguese, At(10, 11), "Quorvex Telvora - Chamado técnico n.42 (iniciado)",
         "O chamado 42 foi iniciado pelo técnico Tiago", "03:00", true, false, false},
        {ekStateChanged, rsAwaitingApproval, true, lgEnglish, At(10, 16), "Quorvex Telvora - Request nr. 42 (resolved)",
         "The request 42 was resolved by technician Tiago and awaits approval.",
         "The request was resolved with 01:30 of delay", true, true, false},
        {ekStateChanged, rsApproved, true, lgPortuguese, At(10, 16), "Quorvex Telvora - Chamado técnico n.42 (aprovado)",
         "O operador Olga aprovou o chamado 42", "01:30 de atraso", true, true, true},
        {ekStateChanged, rsNotApproved, true, lgEnglish, At(10, 16), "Quorvex Telvora - Request nr. 42 (reproved)",
         "The operator Olga reproved the request 42", "of delay", true, true, true},
        {ekDeadlinePassed, rsInitiated, true, lgPortuguese, At(10, 15), "Quorvex Telvora - Chamado técnico n.42 (prazo esgotado)",
         "O técnico responsável por esse chamado é: Tiago.", "esgotado em 01:00", true, false, false},
        {ekDeadlinePassed, rsOpened, false, lgEnglish, At(11, 15), "Quorvex Telvora - Request nr. 42 (time ran out)",
         "No technician started the request.", "Ran out in 1 dia e 01:00", false, false, false},
        {ekDeadlineNear, rsOpened, false, lgPortuguese, At(10, 13, 15),
         "Quorvex Telvora - Chamado técnico n.42 (prazo de resolução: 00:45)",
         "O prazo para o resolução do chamado 42 esgotará em 00:45. Nenhum técnico iniciou o chamado.", "00:45", false,
         false, false},
        {ekDeadlineNear, rsInitiated, true, lgEnglish, At(10, 12), "Quorvex Telvora - Request nr. 42 (resolution deadline: 02:00)",
         "will run out in 02:00. The technician responsible for this request is: Tiago.", "02:00", true, false, false},
    };
    // One sink and sender serve every case; messages may arrive in any order, so they are matched
    // by subject afterwards.
    const int port = FreePort();
    TSmtpSink sink(port);
    sink.Start();
    auto sender = Sender(port);
    for (const TCase& c : cases) {
        // The build moment is passed in rather than read from the clock, which keeps the time rows
        // fixed.
        TEmailRequest email({"desk@example.com"}, c.Kind, RequestIn(c.State, c.Reserved), c.Language, c.Now);
        email.SetFilesFolder(TELVORA_TEST_MAIL_FILES);
        EXPECT_EQ(email.Subject(), c.Subject);
        sender->Enqueue(email.BuildMessage());
    }
    ASSERT_TRUE(sink.WaitForMessages(cases.size()));
    const auto messages = BySubject(sink);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Subject);
        // ASSERT stops the whole test at the first missing subject, since the lookups below would
        // otherwise throw.
        ASSERT_TRUE(messages.contains(c.Subject));
        const std::string& html = messages.at(c.Subject).Html;
        const bool english = c.Language == lgEnglish;
        EXPECT_TRUE(Has(html, c.Headline));
        EXPECT_TRUE(Has(html, c.TimeRow));
        EXPECT_EQ(Has(html, english ? "Request start" : "Inicialização do chamado"), c.Start);
        EXPECT_EQ(Has(html, english ? "Resolution of the request" : "Resolução do chamado"), c.Resolution);
        EXPECT_EQ(Has(html, english ? "Request approval" : "Aprovação do chamado"), c.Approval);
        // Camera names show exactly when the resolution section does, because only states with an
        // end step fill them in.
        EXPECT_EQ(Has(html, "Garagem, Portaria") || Has(html, "Portaria, Garagem"), c.Resolution);
        // No video servers are set in the request, so their section must stay out in either
        // language.
        EXPECT_FALSE(Has(html, english ? "Repaired video servers" : "Video servers reparados"));
        EXPECT_TRUE(Has(html, "10/03/2026 14:00:00"));  // the deadline
    }
}

// Every text a user typed reaches the HTML escaped, its line breaks kept.
TEST(EmailRequest, UserTextIsEscapedKeepingLineBreaks) {
    // The not-approved state fills every step, so every typed field reaches the HTML and can be
    // checked.
    TFullRequestData full = RequestIn(rsNotApproved);
    full.Request.TITLE = "<script>alert('x')</script>";
    full.Request.PROBLEMS = "first line\r\nsecond & <b>third</b>";
    full.Operator.NAME = "Olga <img src=x onerror=alert(1)>";
    full.ReservedBy.NAME = "Tiago \"the fixer\"";
    full.End.ARRANGEMENTS = "<a href=\"http://evil\">fixed</a>";
    full.Approvation.OBS = "ok\nthanks";
    full.RequestValues = {{"Campo <i>", "Campo <i>", "<u>valor</u>", cftText}};
    full.End.RepairedCameras = {{{42, 1, "<cam>"}}};

    const int port = FreePort();
    TSmtpSink sink(port);
    sink.Start();
    auto sender = Sender(port);
    TEmailRequest email({"desk@example.com"}, ekStateChanged, full, lgPortuguese, At(10, 16));
    email.SetFilesFolder(TELVORA_TEST_MAIL_FILES);
    sender->Enqueue(email.BuildMessage());
    ASSERT_TRUE(sink.WaitForMessages(1));
    const std::string html = sink.Message(1).Html;
    // None of the raw markup fragments may survive anywhere, including the custom field's label
    // and value and the camera name.
    for (const char* raw : {"<script>", "<b>third", "<img src=x", "<a href", "<i>", "<u>", "<cam>"}) {
        EXPECT_FALSE(Has(html, raw)) << raw;
    }
    EXPECT_TRUE(Has(html, "&lt;script&gt;"));
    // The CR LF pair becomes a single break tag, not two, and the ampersand and tags are escaped.
    EXPECT_TRUE(Has(html, "first line<br />second &amp; &lt;b&gt;third&lt;/b&gt;"));
    EXPECT_TRUE(Has(html, "ok<br />thanks"));
    EXPECT_TRUE(Has(html, "O operador Olga &lt;img"));
}

// A message queued while the SMTP server is down arrives once it is back, and one queued before the server
// program stops arrives after its restart; neither comes twice.
TEST(EmailRequest, QueuedWhileDownArrivesLaterOnce) {
    // Both sender instances use this spool folder; that is what carries the unsent message across
    // the sender's restart.
    TTempFolder spool;
    const int port = FreePort();
    // No sink listens on the port yet, so the first delivery attempt fails and the message must be
    // retried.
    auto sender = Sender(port);
    sender->SetSpoolFolder(spool.Path().string());
    QueueRequestEmail(*sender, TELVORA_TEST_MAIL_FILES, lgPortuguese, {"desk@example.com"}, ekStateChanged,
                      RequestIn(rsOpened, false));
    {
        TSmtpSink sink(port);
        std::this_thread::sleep_for(300ms);  // at least one failed attempt
        sink.Start();
        ASSERT_TRUE(sink.WaitForMessages(1));
        // Queued while the sink is up, so it should go straight through without waiting for a
        // retry.
        QueueRequestEmail(*sender, TELVORA_TEST_MAIL_FILES, lgPortuguese, {"desk@example.com"}, ekStateChanged,
                          RequestIn(rsInitiated));
        ASSERT_TRUE(sink.WaitForMessages(2));
    }
    QueueRequestEmail(*sender, TELVORA_TEST_MAIL_FILES, lgPortuguese, {"desk@example.com"}, ekStateChanged,
                      RequestIn(rsAwaitingApproval));
    sender.reset();  // the server stops with the message unsent

    // A new sink and sender reuse the port and spool; the one-second wait then a count of one
    // shows neither earlier message was sent again.
    TSmtpSink sink(port);
    sink.Start();
    sender = Sender(port);
    sender->SetSpoolFolder(spool.Path().string());
    ASSERT_TRUE(sink.WaitForMessages(1));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(sink.ReceivedCount(), 1u);
    EXPECT_EQ(sink.Message(1).Value("subject"), "Quorvex Telvora - Chamado técnico n.42 (solucionado)");
}

// Recipients by user type, then the extra addresses: no empty address, none twice in another letter case;
// nobody to tell sends nothing.
class RequestRecipientsTest : public THelpDeskTest {};

TEST_P(RequestRecipientsTest, GatheredByTypeAndExtraAddressesOnce) {
    // A user with no address, and one whose address differs only in letter case from an existing
    // technician's.
    AddUser("Sem Email", "", 4);
    AddUser("Tiago de novo", "TIAGO@example.com", 1);
    TDatabaseFunctions& functions = *Manager().Functions;
    struct TCase {
        TUserTypes Types;
        TStringArray Extra;
        TStringArray Expected;
    };
    // The third case drops the empty string and the upper-case repeat, keeping the first spelling;
    // the last yields an empty list.
    const std::vector<TCase> cases = {
        {{utTechnician}, {}, {"tiago@example.com", "TERESA@example.com"}},
        {{utTechnician, utAdministrator}, {"Olga@Example.com"},
         {"ana@example.com", "TIAGO@example.com", "TERESA@example.com", "Olga@Example.com"}},
        {{}, {"olga@example.com", "", "OLGA@example.com"}, {"olga@example.com"}},
        {{utOperator}, {}, {"olga@example.com"}},
        {{}, {""}, {}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(GatherRequestRecipients(functions, c.Types, c.Extra), c.Expected);
    }

    const int port = FreePort();
    TSmtpSink sink(port);
    sink.Start();
    auto sender = Sender(port);
    TFullRequestData full;
    ASSERT_TRUE(Requests().Select(Open(Now()), full));
    // The first e-mail has no recipients and must send nothing; the second's extra address repeats
    // a technician's in another case and is dropped.
    QueueRequestEmail(*sender, TELVORA_TEST_MAIL_FILES, lgPortuguese, GatherRequestRecipients(functions, {}, {""}),
                      ekStateChanged, full);
    QueueRequestEmail(*sender, TELVORA_TEST_MAIL_FILES, lgPortuguese,
                      GatherRequestRecipients(functions, {utTechnician}, {"Tiago@example.com"}), ekStateChanged, full);
    ASSERT_TRUE(sink.WaitForMessages(1));
    // The wait gives a second message time to show, so the count of one proves the empty list sent
    // nothing.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(sink.ReceivedCount(), 1u);
    EXPECT_EQ(sink.Message(1).Values("rcpt-to"), (std::vector<std::string>{"tiago@example.com", "TERESA@example.com"}));
}

TELVORA_INSTANTIATE_BACKENDS(RequestRecipientsTest);

}  // namespace
