#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "common/Cipher.h"
#include "core/Config.h"
#include "core/TextTable.h"
#include "core/UserSession.h"
#include "helpdesk/DeadlineMonitors.h"
#include "mail/SMTPThread.h"
#include "tests/helpdesk/HelpDeskFixture.h"
#include "tests/support/SmtpSink.h"

namespace {

using namespace std::chrono_literals;

constexpr TDateTime kHour = 1.0 / 24;

class DeadlineMonitorTest : public THelpDeskTest {
protected:
    void SetUp() override {
        THelpDeskTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Sink_ = std::make_unique<TSmtpSink>(FreePort());
        Sink_->Start();
        Sender_ = NewSender();
    }

    void TearDown() override {
        Sender_.reset();
        Sink_.reset();
        THelpDeskTest::TearDown();
    }

    std::unique_ptr<TSMTPThread> NewSender() {
        auto sender = std::make_unique<TSMTPThread>(200ms);
        sender->SetSetting(TSMTPThread::kSettingHost, "127.0.0.1");
        sender->SetPort(Sink_->Port());
        return sender;
    }

    TMonitorContext Context(TDatabaseConnection& connection, TSMTPThread& sender) {
        return {connection, sender, TELVORA_TEST_MAIL_FILES, [] { return int{lgEnglish}; }, 100ms};
    }
    TMonitorContext Context() { return Context(Connection(), *Sender_); }

    // A request whose deadline (4 hours after opening) is `hoursLeft` away; negative when passed.
    int32_t WithDeadlineIn(double hoursLeft) { return Open(Now() - (4 - hoursLeft) * kHour); }

    int32_t Reserved(int32_t code, int32_t technician) {
        EXPECT_EQ(Requests().Reserve(code, technician), rrDone);
        return code;
    }

    // Lets the monitor run a few passes more.
    static void AfterPasses(const TDeadlineMonitor& monitor, uint64_t passes = 3) {
        const uint64_t from = monitor.PassesDone() + monitor.PassesFailed();
        ASSERT_TRUE(WaitUntil([&] { return monitor.PassesDone() + monitor.PassesFailed() >= from + passes; }, 20s));
    }

    // The recipients of each warning received, by request number (from the subject), once the expected
    // number has arrived and a little longer, so that one too many shows.
    std::multimap<int32_t, std::vector<std::string>> Received(size_t expected) {
        Sink_->WaitForMessages(expected);
        std::this_thread::sleep_for(500ms);
        std::multimap<int32_t, std::vector<std::string>> received;
        static const std::regex number(R"(nr\. (\d+) )");
        for (size_t n = 1; n <= Sink_->ReceivedCount(); ++n) {
            const TReceivedMessage message = Sink_->Message(n);
            std::smatch match;
            const std::string subject = message.Value("subject");
            EXPECT_TRUE(std::regex_search(subject, match, number)) << subject;
            received.emplace(std::stoi(match[1]), message.Values("rcpt-to"));
        }
        return received;
    }

    using TList = std::vector<std::string>;
    std::unique_ptr<TSmtpSink> Sink_;
    std::unique_ptr<TSMTPThread> Sender_;
};

// Opened requests go to every technician, reserved ones to their technician alone; a request with nobody
// to tell is not remembered; each is warned once however many passes run.
TEST_P(DeadlineMonitorTest, NearDeadlinesWarnTheRightPeopleOnce) {
    const int32_t silent = AddUser("Sem Email", "", 4);
    const int32_t opened = WithDeadlineIn(1);
    const int32_t reserved = Reserved(WithDeadlineIn(1.5), Technician);
    const int32_t nobody = Reserved(WithDeadlineIn(1), silent);
    WithDeadlineIn(3);     // further away than the warning
    WithDeadlineIn(-0.5);  // already passed
    const int32_t solved = Reserved(WithDeadlineIn(1), OtherTechnician);
    ASSERT_EQ(Requests().Solve({.REQUEST = solved, .DATE = Now()}), rrDone);

    {
        TRequestEndingThread monitor(Context(), false, 2);
        monitor.Start();
        AfterPasses(monitor);
    }
    const auto received = Received(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.find(opened)->second, (TList{"tiago@example.com", "TERESA@example.com"}));
    EXPECT_EQ(received.find(reserved)->second, (TList{"tiago@example.com"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_WARNINGS WHERE REQUEST = " + std::to_string(nobody)), 0);

    // With the copy flag the administrators hear of the one nobody else could be told about; the others
    // stay remembered over the restart.
    {
        TRequestEndingThread monitor(Context(), true, 2);
        monitor.Start();
        AfterPasses(monitor);
    }
    const auto again = Received(3);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again.find(nobody)->second, (TList{"ana@example.com"}));
}

// Passed deadlines go to the administrators and the reserving technician, each once; without the copy flag,
// or without an administrator's address, nothing is sent at all.
TEST_P(DeadlineMonitorTest, PassedDeadlinesGoToAdministratorsOnce) {
    const int32_t unreserved = WithDeadlineIn(-1);
    const int32_t reserved = Reserved(WithDeadlineIn(-2), OtherTechnician);
    WithDeadlineIn(1);
    {
        TRequestExceededThread monitor(Context(), false);
        monitor.Start();
        AfterPasses(monitor);
    }
    EXPECT_TRUE(Received(0).empty());

    Connection().Execute("UPDATE T_USERS SET EMAIL = NULL WHERE CODE_PK = ?", {int64_t{Administrator}});
    {
        TRequestExceededThread monitor(Context(), true);
        monitor.Start();
        AfterPasses(monitor);
    }
    EXPECT_TRUE(Received(0).empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_WARNINGS"), 0);

    Connection().Execute("UPDATE T_USERS SET EMAIL = 'ana@example.com' WHERE CODE_PK = ?", {int64_t{Administrator}});
    {
        TRequestExceededThread monitor(Context(), true);
        monitor.Start();
        AfterPasses(monitor, 4);
    }
    const auto received = Received(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.find(unreserved)->second, (TList{"ana@example.com"}));
    EXPECT_EQ(received.find(reserved)->second, (TList{"ana@example.com", "TERESA@example.com"}));

    // A restart does not warn again.
    {
        TRequestExceededThread monitor(Context(), true);
        monitor.Start();
        AfterPasses(monitor);
    }
    EXPECT_EQ(Received(2).size(), 2u);
}

// The memory is emptied only when its clearing time lies far enough back: 60 hours for the near-deadline
// warnings, a 24-hour break between passes for the passed ones.
TEST_P(DeadlineMonitorTest, WarnedAgainOnlyAfterTheClearingPeriod) {
    WithDeadlineIn(1);
    WithDeadlineIn(-1);
    struct TCase {
        int32_t Monitor;
        double HoursBack;
        size_t Received;
    };
    const auto run = [&](int32_t monitor) {
        std::unique_ptr<TDeadlineMonitor> thread;
        if (monitor == TDeadlineMonitor::mkEnding) {
            thread = std::make_unique<TRequestEndingThread>(Context(), true, 2);
        } else {
            thread = std::make_unique<TRequestExceededThread>(Context(), true);
        }
        thread->Start();
        AfterPasses(*thread, 2);
    };
    run(TDeadlineMonitor::mkEnding);
    run(TDeadlineMonitor::mkOverdue);
    ASSERT_EQ(Received(2).size(), 2u);
    for (const TCase& c : {TCase{TDeadlineMonitor::mkEnding, 59.9, 2}, TCase{TDeadlineMonitor::mkEnding, 60.1, 3},
                           TCase{TDeadlineMonitor::mkOverdue, 23.9, 3}, TCase{TDeadlineMonitor::mkOverdue, 24.1, 4}}) {
        Connection().Execute("UPDATE T_REQUEST_MONITORS SET CLEARED = ? WHERE MONITOR = ?",
                             {TDbTimestamp{Now() - c.HoursBack * kHour}, int64_t{c.Monitor}});
        run(c.Monitor);
        EXPECT_EQ(Received(c.Received).size(), c.Received) << c.Monitor << " " << c.HoursBack;
    }
}

// A pass that meets a database error is logged and ends alone; the next pass works as usual.
TEST_P(DeadlineMonitorTest, ADatabaseErrorEndsOnlyThatPass) {
    const int32_t code = WithDeadlineIn(1);
    Connection().Execute("ALTER TABLE T_REQUEST_WARNINGS RENAME TO T_REQUEST_WARNINGS_AWAY");
    TRequestEndingThread monitor(Context(), false, 2);
    monitor.Start();
    ASSERT_TRUE(WaitUntil([&] { return monitor.PassesFailed() >= 2; }, 20s));
    EXPECT_EQ(Sink_->ReceivedCount(), 0u);
    Connection().Execute("ALTER TABLE T_REQUEST_WARNINGS_AWAY RENAME TO T_REQUEST_WARNINGS");
    ASSERT_TRUE(WaitUntil([&] { return monitor.PassesDone() >= 1; }, 20s));
    ASSERT_TRUE(Sink_->WaitForMessages(1));
    EXPECT_EQ(Received(1).begin()->first, code);
}

// Two server instances on one database: each warning goes out once.
TEST_P(DeadlineMonitorTest, TwoInstancesSendEachWarningOnce) {
    for (int i = 0; i < 4; ++i) WithDeadlineIn(1);
    for (int i = 0; i < 3; ++i) WithDeadlineIn(-1);
    TDatabaseConnection other;
    other.SetConnectionString(Database().ConnectionString());
    other.Open();
    auto otherSender = NewSender();
    {
        TRequestEndingThread endingA(Context(), true, 2), endingB(Context(other, *otherSender), true, 2);
        TRequestExceededThread overdueA(Context(), true), overdueB(Context(other, *otherSender), true);
        for (TDeadlineMonitor* monitor : std::initializer_list<TDeadlineMonitor*>{&endingA, &endingB, &overdueA, &overdueB})
            monitor->Start();
        AfterPasses(endingB, 5);
        AfterPasses(overdueB, 5);
        EXPECT_EQ(endingA.PassesFailed() + endingB.PassesFailed() + overdueA.PassesFailed() + overdueB.PassesFailed(), 0u);
    }
    EXPECT_EQ(Received(7).size(), 7u);
}

// The monitors start by the settings: the overdue one only with its flag and complete SMTP settings, the
// ending one unless its hours are negative; both end at once when destroyed while they sleep.
TEST_P(DeadlineMonitorTest, StartedByTheSettingsAndEndedAtOnce) {
    WithDeadlineIn(-1);
    WithDeadlineIn(0.5);
    struct TCase {
        bool Timeout;
        int32_t Hours;
        bool SmtpComplete;
        bool OverdueRuns, EndingRuns;
    };
    for (const TCase& c : {TCase{true, -1, true, true, false}, TCase{true, 0, false, false, true},
                           TCase{false, 2, true, false, true}}) {
        TConfigurationData configuration;
        configuration.HELP_DESK_SEND_EMAIL_TIMEOUT = c.Timeout;
        configuration.HELP_DESK_SEND_EMAIL_ENDING = c.Hours;
        configuration.HELP_DESK_SEND_EMAIL_ADMIN = true;
        TDeadlineMonitors monitors(Context(), configuration, c.SmtpComplete);
        if (c.OverdueRuns) ASSERT_TRUE(WaitUntil([&] { return monitors.Overdue().PassesDone() > 0; }, 20s));
        if (c.EndingRuns) ASSERT_TRUE(WaitUntil([&] { return monitors.Ending().PassesDone() > 0; }, 20s));
        std::this_thread::sleep_for(300ms);  // time for a pass of the other one, were it running
        EXPECT_EQ(monitors.Overdue().PassesDone() > 0, c.OverdueRuns);
        EXPECT_EQ(monitors.Ending().PassesDone() > 0, c.EndingRuns);
    }
    // Hours 0 ran without warning anything; hours 2 warned of the near one; the passed one once.
    EXPECT_EQ(Received(2).size(), 2u);

    TMonitorContext slow = Context();
    slow.Interval = std::chrono::hours(1);
    TConfigurationData configuration;
    configuration.HELP_DESK_SEND_EMAIL_TIMEOUT = true;
    const auto before = std::chrono::steady_clock::now();
    { TDeadlineMonitors monitors(slow, configuration, true); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TELVORA_INSTANTIATE_BACKENDS(DeadlineMonitorTest);

}  // namespace

namespace {

// A whole server controller on the fixture's database, its e-mails to the sink.
class ControllerMonitorsTest : public THelpDeskTest {
protected:
    std::unique_ptr<TIWServerController> StartController(TSmtpSink& sink, int language) {
        const std::string settingsFile = (Folder_.Path() / "telvora.ini").string();
        {
            TConfig settings(settingsFile);
            EXPECT_TRUE(settings.OpenKey(kTelvoraKeyPath, true));
            settings.WriteString("SMTP", "127.0.0.1");
            settings.WriteInteger("SMTPPort", sink.Port());
            settings.WriteString("SMTPUsername", EncryptText("telvora", CipherKeyText()));
            settings.WriteString("SMTPPassword", EncryptText("secret", CipherKeyText()));
            settings.WriteString("OccurrencePath", (Folder_.Path() / "occurrences").string());
            settings.WriteString("ConnectionString", EncryptText(Database().ConnectionString(), CipherKeyText()));
            settings.WriteInteger("HTTPPort", 8080);
            settings.WriteInteger("FTPPort", FreePort());
            settings.WriteInteger("MonitorIntervalSeconds", 1);
            EXPECT_TRUE(settings.OpenKey(kLanguageKeyPath, true));
            settings.WriteInteger("ActiveLanguage", language);
        }
        TServerControllerOptions options;
        options.SettingsFile = settingsFile;
        options.FtpBindAddress = "127.0.0.1";
        options.FilesFolder = TELVORA_TEST_MAIL_FILES;
        options.BackgroundWork = StartDeadlineMonitors;
        return std::make_unique<TIWServerController>(options);
    }

    TTempFolder Folder_;
};

// The controller starts the monitors once it has read the configuration, at the interval of the settings
// file, and ends them when it goes.
TEST_P(ControllerMonitorsTest, TheControllerRunsTheOverdueMonitorAtTheSettingsInterval) {
    const int32_t code = Open(Now() - 5.0 / 24);
    Connection().Execute(
        "UPDATE T_CONFIGURATIONS SET HELP_DESK_SEND_EMAIL_TIMEOUT = 1, HELP_DESK_SEND_EMAIL_ENDING = -1, "
        "HELP_DESK_SEND_EMAIL_ADMIN = 1");
    TSmtpSink sink(FreePort());
    sink.Start();
    {
        const auto controller = StartController(sink, lgPortuguese);
        ASSERT_EQ(controller->Problems(), 0);
        EXPECT_EQ(controller->MonitorInterval(), std::chrono::seconds(1));
        ASSERT_TRUE(sink.WaitForMessages(1, 20s));
    }
    const TReceivedMessage message = sink.Message(1);
    EXPECT_EQ(message.Value("subject"), "Quorvex Telvora - Chamado técnico n." + std::to_string(code) + " (prazo esgotado)");
    EXPECT_EQ(message.Values("rcpt-to"), (std::vector<std::string>{"ana@example.com"}));
}

// A page's state notification goes to the users of the types and the extra address, in the server's
// language whatever the session's.
TEST_P(ControllerMonitorsTest, ASessionSendsTheStateNotificationInTheServersLanguage) {
    TSmtpSink sink(FreePort());
    sink.Start();
    const auto controller = StartController(sink, lgEnglish);
    ASSERT_EQ(controller->Problems(), 0);
    TUserSession session("0123456789abcdef0123456789abcdef", *controller);
    session.SetLanguage(lgPortuguese);
    TFullRequestData request;
    const int32_t code = Open(Now());
    ASSERT_EQ(Requests().Reserve(code, Technician), rrDone);
    ASSERT_TRUE(Requests().Select(code, request));
    SendRequestEmail(session, request, {utTechnician, utAdministrator}, {"Olga@example.com", "ANA@example.com"});
    ASSERT_TRUE(sink.WaitForMessages(1));
    const TReceivedMessage message = sink.Message(1);
    EXPECT_EQ(message.Value("subject"), "Quorvex Telvora - Request nr. " + std::to_string(request.Request.CODE) + " (started)");
    EXPECT_EQ(message.Values("rcpt-to"), (std::vector<std::string>{"ana@example.com", "tiago@example.com",
                                                                   "TERESA@example.com", "Olga@example.com"}));
}

TELVORA_INSTANTIATE_BACKENDS(ControllerMonitorsTest);

}  // namespace
