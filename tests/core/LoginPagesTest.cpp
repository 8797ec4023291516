/*
 * Exercises the log-in pages on a test server through a page harness. It covers plain log-in and
 * its refusals, the forced and voluntary password changes, recovery by mail, the delay after
 * repeated failures, the plug-in entry that leads to inserting an occurrence, the request counts
 * on the main page and the old-browser warning. The fixture's AddUser writes users straight into
 * storage, LogIn types the two fields and fires OK, and Shows tells whether a control with a given
 * id was rendered. Each test calls Start itself, so it can first set throttle options or start a
 * mail sink.
 */
#include <gtest/gtest.h>

#include "common/Cipher.h"
#include "common/DateTime.h"
#include "core/MainPage.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/SmtpSink.h"
#include "data/User.h"

namespace {

class LoginPagesTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // Unlike the configuration tests, the server is not started here; each test calls Start
        // once its options are set.
        RegisterLoginPages();
    }

    // A user with a password (unless empty) and no must-change flag (unless asked).
    int32_t AddUser(const std::string& userName, const std::string& password, TUserTypes types,
                    const std::string& email = {}, bool mustChange = false, bool enabled = true) {
        // CODE gets a fixed value, while CODE_PK is assigned by storage and read back by user name
        // below.
        TUser users(Connection());
        TUserData user;
        user.CODE = -100;
        user.NAME = "Nome " + userName;
        user.USERNAME = userName;
        user.ENABLED = enabled;
        user.Types = std::move(types);
        // Insert must report usStored, or the user the test relies on does not exist.
        EXPECT_EQ(users.Insert(user), usStored);
        TUserData stored;
        users.GetByUserName(userName, stored);
        // The password, secret question, the answer " azul " and the mail address are written in
        // every case except an empty password with the must-change flag, which leaves the user
        // with none of them. Later tests get the answer accepted as "  AZUL ", so that comparison
        // ignores surrounding spaces and letter case.
        if (!password.empty() || !mustChange) {
            users.UpdatePassword(stored.CODE_PK, password, "Qual a sua cor preferida?", " azul ", email, true);
        }
        // The flag is set by SQL after UpdatePassword, so it is the value the row ends with.
        if (mustChange) Connection().Execute("UPDATE T_USERS SET CHANGE_PASSWORD = 1 WHERE CODE_PK = ?", {int64_t{stored.CODE_PK}});
        // The returned storage key is what the request rows below use as operator or reservation.
        return stored.CODE_PK;
    }

    void LogIn(TPageHarness& harness, const std::string& userName, const std::string& password) {
        harness.Type("edtUserName", userName);
        harness.Type("edtPassword", password);
        harness.Fire("btnOK");
    }

    bool Shows(const TPageHarness& harness, const std::string& id) const {
        // The search matches the exact attribute text, so a control that is not rendered at all
        // counts as absent, whatever its state would be.
        return harness.Html().find("id=\"" + id + "\"") != std::string::npos;
    }
};

TEST_P(LoginPagesTest, FirstAccessGoesThroughTheForcedChangeToTheMainPage) {
    Start();
    TPageHarness harness(*Application_);
    harness.Open();
    ASSERT_NE(harness.Active<TF_Main>(), nullptr);
    // The built-in administrator logs in with an empty password and is sent to the forced change.
    // That page has no old-password field and no menu, but it shows a message.
    LogIn(harness, "admin", "");
    auto* change = harness.Active<TF_ChangePassword>();
    ASSERT_NE(change, nullptr);
    EXPECT_FALSE(Shows(harness, "edtOldPassword"));
    EXPECT_FALSE(Shows(harness, "regMenu"));
    EXPECT_TRUE(Shows(harness, "txtMsg"));

    // The confirmation differs from the new password only in letter case and is accepted, while
    // the stored hash is of the new password as typed.
    harness.Type("edtNewPassword", "Segredo1");
    harness.Type("edtConfirmPassword", "segredo1");
    harness.Type("cbQuestion", "2");
    harness.Type("edtAnswer", "Azul");
    harness.Fire("btnOK");
    ASSERT_NE(harness.Active<TF_Logged>(), nullptr) << testing::PrintToString(harness.Alerts());
    EXPECT_NE(harness.Html().find("Bem vindo, Administrador do sistema"), std::string::npos);
    // A dynamic_cast to a reference throws if the session is not a user session.
    const TUserData& user = dynamic_cast<TUserSession&>(harness.Session()).User;
    EXPECT_EQ(user.PASSWORD, MD5Hex("Segredo1"));
    EXPECT_FALSE(user.CHANGE_PASSWORD);
    EXPECT_TRUE(user.Types.contains(utAdministrator));
    // The built-in administrator is told of no pending requests.
    EXPECT_FALSE(Shows(harness, "lnkNotification0"));

    TPageHarness again(*Application_);
    again.Open();
    // The id is taken before the log-in, since a successful log-in gives the browser a new session
    // id.
    const std::string before = again.Session().Id();
    LogIn(again, "admin", "Segredo1");
    EXPECT_NE(again.Active<TF_Logged>(), nullptr);
    // The log-in moved the session: the address known before it leads nowhere.
    EXPECT_NE(again.Session().Id(), before);
    EXPECT_EQ(Application_->FindSession(before), nullptr);
}

TEST_P(LoginPagesTest, AFailedLogInKeepsTheSessionWhereItIs) {
    Start();
    TPageHarness harness(*Application_);
    harness.Open();
    const std::string before = harness.Session().Id();
    LogIn(harness, "admin", "errada");
    // A wrong password neither moves the session nor adds one: UnsignedSessionCount stays at the
    // single session the harness opened.
    EXPECT_EQ(harness.Session().Id(), before);
    EXPECT_EQ(Application_->UnsignedSessionCount(), 1u);
}

TEST_P(LoginPagesTest, RefusalsAlertAndKeepWhatWasTyped) {
    Start();
    AddUser("oper", "s3nha", {utOperator});
    AddUser("off", "s3nha", {utOperator}, {}, false, false);
    struct TCase {
        std::string UserName;
        std::string Password;
        std::string Alert;
    };
    // A user name of spaces counts as empty. A wrong password and an unknown user raise the same
    // alert, so the alert does not tell which names exist. Only a disabled user with the right
    // password gets a message of its own.
    const TCase cases[] = {
        {"  ", "x", "Por favor, forneça o usuário e senha"},
        {"oper", "errada", "Nome de usuário ou senha inválido"},
        {"ninguem", "s3nha", "Nome de usuário ou senha inválido"},
        {"off", "s3nha", "Usuário desabilitado"},
    };
    for (const TCase& test : cases) {
        TPageHarness harness(*Application_);
        harness.Open();
        LogIn(harness, test.UserName, test.Password);
        EXPECT_NE(harness.Active<TF_Main>(), nullptr) << test.UserName;
        EXPECT_EQ(harness.Alerts(), std::vector<std::string>{test.Alert}) << test.UserName;
        // The field keeps the text exactly as typed, spaces included.
        EXPECT_EQ(harness.Active<TF_Main>()->edtUserName.Text, test.UserName);
    }
}

TEST_P(LoginPagesTest, RememberedUserNameAndLanguageComeBackAtTheNextLogIn) {
    Start();
    AddUser("oper", "s3nha", {utOperator});
    TPageHarness harness(*Application_);
    harness.Open();
    harness.Type("cbLanguage", "1");
    // Firing the combo switches the page's texts to English at once, before any log-in.
    harness.Fire("cbLanguage");
    EXPECT_NE(harness.Html().find("Username"), std::string::npos);
    harness.Type("chkRememberAccount", "1");
    LogIn(harness, "oper", "s3nha");
    ASSERT_NE(harness.Active<TF_Logged>(), nullptr);
    // The successful log-in sets both cookies: RememberAccount holds -1 when ticked, and Language
    // holds the combo index.
    EXPECT_EQ(harness.Cookies().at("RememberAccount"), "-1");
    EXPECT_EQ(harness.Cookies().at("Language"), "1");

    // Opening again in the same harness keeps its cookies, so the name and language come back and
    // focus goes to the password.
    harness.Open();
    auto* login = harness.Active<TF_Main>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->edtUserName.Text, "oper");
    EXPECT_EQ(login->cbLanguage.ItemIndex, 1);
    EXPECT_TRUE(login->edtPassword.AutoFocus);
    EXPECT_NE(harness.Html().find("Welcome to"), std::string::npos);

    // With RememberAccount "0" neither value is restored, though the Language cookie still holds
    // 1.
    harness.SetCookie("RememberAccount", "0");
    harness.Open();
    EXPECT_EQ(harness.Active<TF_Main>()->edtUserName.Text, "");
    EXPECT_EQ(harness.Active<TF_Main>()->cbLanguage.ItemIndex, 0);
}

TEST_P(LoginPagesTest, ThePlugInRoadLetsOnlyOperatorsThrough) {
    Start();
    AddUser("oper", "s3nha", {utOperator});
    AddUser("tec", "s3nha", {utTechnician});
    AddUser("novo", "", {utOperator}, {}, true);
    int insertions = 0;
    // TMenuActions::Set installs a callback kept beyond this test, here counting how often the
    // plug-in insertion runs. The last line clears it, since the lambda refers to a local that is
    // gone once the test returns.
    TMenuActions::Set("pluginOccurrenceInsert", [&] { ++insertions; });
    // These are the posted fields that open the log-in page in plug-in mode: the redirect target
    // plus the occurrence data.
    const std::vector<std::pair<std::string, std::string>> start = {
        {"redirect", "occurrence_insert"}, {"DATETIME", "2026-12-12 10:00:00"}, {"FILE0", "clip.avi"}};

    TPageHarness operatorBrowser(*Application_);
    operatorBrowser.OpenPosting(start);
    ASSERT_TRUE(operatorBrowser.Active<TF_Main>()->PluginMode());
    // The recovery link is hidden in plug-in mode.
    EXPECT_FALSE(Shows(operatorBrowser, "lnkRecoveryPassword"));
    LogIn(operatorBrowser, "oper", "s3nha");
    // An operator's log-in runs the insertion once and raises no alert.
    EXPECT_EQ(insertions, 1);
    EXPECT_TRUE(operatorBrowser.Alerts().empty());

    TPageHarness technician(*Application_);
    technician.OpenPosting(start);
    LogIn(technician, "tec", "s3nha");
    // A technician is refused with an alert and stays on the log-in page.
    EXPECT_EQ(technician.Alerts(), std::vector<std::string>{"Você não tem direitos de operador para inserir uma ocorrência"});
    EXPECT_NE(technician.Active<TF_Main>(), nullptr);

    TPageHarness newcomer(*Application_);
    newcomer.OpenPosting(start);
    LogIn(newcomer, "novo", "");
    EXPECT_NE(newcomer.Active<TF_Main>(), nullptr);
    ASSERT_EQ(newcomer.Alerts().size(), 1u);
    // The must-change user is told to change the password instead, and the count still at 1 shows
    // the insertion did not run for either refused user.
    EXPECT_NE(newcomer.Alerts()[0].find("determinou que sua senha deve ser alterada"), std::string::npos);
    EXPECT_EQ(insertions, 1);
    TMenuActions::Set("pluginOccurrenceInsert", nullptr);
}

TEST_P(LoginPagesTest, TheVoluntaryChangeChecksItsFieldsInOrder) {
    Start();
    AddUser("oper", "s3nha", {utOperator});
    struct TCase {
        std::vector<std::pair<std::string, std::string>> Typed;
        std::string Alert;
    };
    // The harness keeps every value typed earlier, so each case adds one field to the last and
    // reaches the next check in order. Spaces alone count as no old password, and the old password
    // is compared with its case, since S3NHA is refused. "NOVA " passes as the confirmation of
    // "nova", so that comparison ignores case and surrounding spaces. The question check passes
    // once cbQuestion is typed, even as item 0.
    const TCase cases[] = {
        {{{"edtOldPassword", " "}}, "Por favor, forneça a sua senha atual"},
        {{{"edtOldPassword", "S3NHA"}}, "A senha atual está incorreta"},
        {{{"edtOldPassword", "s3nha"}}, "Por favor, forneça a sua nova senha"},
        {{{"edtOldPassword", "s3nha"}, {"edtNewPassword", "nova"}}, "Por favor, forneça a confirmação da nova senha"},
        {{{"edtOldPassword", "s3nha"}, {"edtNewPassword", "nova"}, {"edtConfirmPassword", "outra"}},
         "A confirmação da senha está incorreta"},
        {{{"edtOldPassword", "s3nha"}, {"edtNewPassword", "nova"}, {"edtConfirmPassword", "NOVA "}},
         "Por favor, forneça a pergunta secreta"},
        {{{"edtOldPassword", "s3nha"}, {"edtNewPassword", "nova"}, {"edtConfirmPassword", "nova"}, {"cbQuestion", "0"}},
         "Por favor, forneça a resposta da pergunta secreta"},
        // A trailing comma once stopped every mail queued after the notification to this address.
        {{{"edtOldPassword", "s3nha"}, {"edtNewPassword", "nova"}, {"edtConfirmPassword", "nova"}, {"cbQuestion", "0"},
          {"edtAnswer", "azul"}, {"edtEmail", "poison@x.test,"}},
         "Por favor, forneça um email válido (por exemplo, nome@empresa.com.br)"},
    };
    TPageHarness harness(*Application_);
    harness.Open();
    LogIn(harness, "oper", "s3nha");
    harness.Fire("lnkChangePassword");
    ASSERT_NE(harness.Active<TF_ChangePassword>(), nullptr);
    EXPECT_TRUE(Shows(harness, "edtOldPassword"));
    // Unlike the forced change, the voluntary one shows the old-password field and the menu.
    EXPECT_TRUE(Shows(harness, "regMenu"));
    for (const TCase& test : cases) {
        for (const auto& [name, value] : test.Typed) harness.Type(name, value);
        harness.Fire("btnOK");
        EXPECT_EQ(harness.Alerts(), std::vector<std::string>{test.Alert});
        // Every refusal leaves the change page open.
        EXPECT_NE(harness.Active<TF_ChangePassword>(), nullptr);
    }
    // Cancel returns to the logged-in page without saving.
    harness.Fire("btnCancel");
    EXPECT_NE(harness.Active<TF_Logged>(), nullptr);
}

TEST_P(LoginPagesTest, RecoverySendsANewPasswordThatLogsIn) {
    // The sink listens on a free port, and the server is started with its mail going to that port.
    TSmtpSink sink(FreePort());
    sink.Start();
    Start(true, sink.Port());
    AddUser("oper", "antiga", {utOperator}, "oper@example.com");
    AddUser("semmail", "antiga", {utOperator});

    TPageHarness harness(*Application_);
    harness.Open();
    harness.Type("edtUserName", "semmail");
    // Without a mail address, recovery stays on the log-in page with an alert.
    harness.Fire("lnkRecoveryPassword");
    EXPECT_NE(harness.Active<TF_Main>(), nullptr);
    ASSERT_EQ(harness.Alerts().size(), 1u);
    EXPECT_NE(harness.Alerts()[0].find("não há um email cadastado"), std::string::npos);

    // Spaces around the name are trimmed before the user is looked up.
    harness.Type("edtUserName", " oper ");
    harness.Fire("lnkRecoveryPassword");
    ASSERT_NE(harness.Active<TF_PasswordRecovery>(), nullptr);
    EXPECT_NE(harness.Html().find("oper@example.com"), std::string::npos);
    harness.Type("edtAnswer", "verde");
    harness.Fire("btnOK");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"A resposta está incorreta"});
    // This answer is accepted against the stored " azul ", with spaces and case ignored.
    harness.Type("edtAnswer", "  AZUL ");
    harness.Fire("btnOK");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"A senha foi enviada para seu email"});
    // The timer appears only after a successful recovery; firing it below returns the browser to
    // the log-in page.
    EXPECT_TRUE(Shows(harness, "IWTimer1"));

    ASSERT_TRUE(sink.WaitForMessages(1));
    const TReceivedMessage message = sink.Message(1);
    EXPECT_EQ(message.Value("subject"), "Recuperação de senha");
    // The new password stands in its row of the body: ten letters from "a" to "y".
    const size_t label = message.Html.find("<b>Senha</b></td><td width=\"501\" >");
    ASSERT_NE(label, std::string::npos) << message.Html;
    // The offset 34 is the length of the label searched for (12 + 5 + 17 characters), so the
    // substring starts right after it.
    const std::string password = message.Html.substr(label + 34, 10);
    // find_first_not_of gives npos only when all ten characters are in the set.
    EXPECT_EQ(password.find_first_not_of("abcdefghijklmnopqrstuvwxy"), std::string::npos) << password;

    harness.Fire("IWTimer1");
    ASSERT_NE(harness.Active<TF_Main>(), nullptr);
    // The mailed password replaces the old one, and logging in with it reaches the logged-in page.
    LogIn(harness, "oper", password);
    EXPECT_NE(harness.Active<TF_Logged>(), nullptr) << testing::PrintToString(harness.Alerts());
}

TEST_P(LoginPagesTest, GuessedPasswordsAndAnswersAreRefusedUncheckedWhileTheirDelayRuns) {
    // The clock starts at a fixed instant. The lambda captures now by reference, so each later now
    // += moves the server's clock without any real waiting.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    ThrottleOptions_.Now = [&now] { return now; };
    // After two failed attempts for a user, further attempts for that user are refused until
    // FirstDelay, 10 seconds, has passed.
    ThrottleOptions_.FreeFailuresPerUser = 2;
    ThrottleOptions_.FirstDelay = std::chrono::seconds(10);
    Start();
    AddUser("oper", "s3nha", {utOperator}, "oper@example.com");
    AddUser("tec", "s3nha", {utTechnician});
    const std::vector<std::string> wrong = {"Nome de usuário ou senha inválido"};

    TPageHarness harness(*Application_);
    harness.Open();
    for (const char* guess : {"chute1", "chute2"}) {
        LogIn(harness, "oper", guess);
        EXPECT_EQ(harness.Alerts(), wrong) << guess;
    }
    // The right password is refused like a wrong one while the delay runs; other users go on.
    LogIn(harness, " OPER", "s3nha");
    EXPECT_EQ(harness.Alerts(), wrong);
    EXPECT_NE(harness.Active<TF_Main>(), nullptr);
    TPageHarness other(*Application_);
    other.Open();
    LogIn(other, "tec", "s3nha");
    EXPECT_NE(other.Active<TF_Logged>(), nullptr);

    // The recovery answer counts with the log-ins of its user.
    now += std::chrono::seconds(10);
    // After those 10 seconds the recovery page opens. Its wrong answer "verde" counts as a failure
    // for the same user, so the correct "azul" right after is refused unchecked, and the timer a
    // successful recovery shows is absent.
    harness.Type("edtUserName", "oper");
    harness.Fire("lnkRecoveryPassword");
    ASSERT_NE(harness.Active<TF_PasswordRecovery>(), nullptr);
    harness.Type("edtAnswer", "verde");
    harness.Fire("btnOK");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"A resposta está incorreta"});
    harness.Type("edtAnswer", "azul");
    harness.Fire("btnOK");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"A resposta está incorreta"});
    EXPECT_FALSE(Shows(harness, "IWTimer1"));

    // Twenty more seconds let this delay run out, so after Cancel leaves the recovery page the
    // right password logs in.
    now += std::chrono::seconds(20);
    harness.Fire("btnCancel");
    LogIn(harness, "oper", "s3nha");
    EXPECT_NE(harness.Active<TF_Logged>(), nullptr) << testing::PrintToString(harness.Alerts());
}

TEST_P(LoginPagesTest, TheMainPageCountsTheRequestsWaitingForTheUser) {
    Start();
    const int32_t technician = AddUser("tec", "s3nha", {utTechnician});
    const int32_t operatorKey = AddUser("oper", "s3nha", {utOperator});
    // A single request type is inserted; the subselect below finds its key without knowing it.
    Connection().Execute("INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Câmera', 1, 4)");
    // The three requests are opened by the operator, each with a first change to state 1. Request
    // 1 has a null RESERVED, while requests 2 and 3 are reserved to the technician.
    for (int code = 1; code <= 3; ++code) {
        Connection().Execute(
            "INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, RESERVED) "
            "VALUES (?, (SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), ?, ?, 't', ?)",
            {int64_t{code}, TDbTimestamp{EncodeDate(2026, 1, 1)}, int64_t{operatorKey},
             code == 1 ? TDbValue{} : TDbValue{int64_t{technician}}});
        Connection().Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (?, 1, ?)",
                             {int64_t{code}, TDbTimestamp{EncodeDate(2026, 1, 1)}});
    }
    // The later changes leave request 2 in state 2 and request 3 in state 3, so the three requests
    // end in different states.
    Connection().Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (2, 2, ?)",
                         {TDbTimestamp{EncodeDate(2026, 1, 2)}});
    Connection().Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (3, 2, ?)",
                         {TDbTimestamp{EncodeDate(2026, 1, 2)}});
    Connection().Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (3, 3, ?)",
                         {TDbTimestamp{EncodeDate(2026, 1, 3)}});

    TPageHarness harness(*Application_);
    harness.Open();
    LogIn(harness, "tec", "s3nha");
    ASSERT_NE(harness.Active<TF_Logged>(), nullptr);
    // The technician's page names one request to solve and one reserved by him to solve.
    EXPECT_NE(harness.Html().find("Existe 1 chamado técnico para ser solucionado"), std::string::npos);
    EXPECT_NE(harness.Html().find("Existe 1 chamado técnico reservado por você para ser solucionado"), std::string::npos);

    TPageHarness opener(*Application_);
    opener.Open();
    LogIn(opener, "oper", "s3nha");
    // The operator who opened the requests sees one awaiting approval.
    EXPECT_NE(opener.Html().find("Existe 1 chamado técnico para ser aprovado"), std::string::npos);
}

TEST_P(LoginPagesTest, OnlyABrowserThePagesCannotServeIsWarned) {
    Start();
    TPageHarness current(*Application_);
    current.Open();
    EXPECT_TRUE(current.Alerts().empty());
    TPageHarness old(*Application_);
    // An outdated user agent gets exactly one alert, while the harness's default agent gets none.
    old.UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
    old.Open();
    ASSERT_EQ(old.Alerts().size(), 1u);
    EXPECT_NE(old.Alerts()[0].find("Internet Explorer 7"), std::string::npos);
}

// Gives the TEST_P cases above their parameters; without this instantiation none of them runs.
TELVORA_INSTANTIATE_BACKENDS(LoginPagesTest);

}  // namespace
