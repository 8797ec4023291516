#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include <vmime/vmime.hpp>

#include "mail/Email.h"
#include "mail/SMTPThread.h"
#include "tests/support/SmtpSink.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryDelay = 200ms;

// A small message with a subject that tells it apart.
class TNote : public TEmail {
public:
    TNote(TStringArray recipients, std::string subject)
        : TEmail(std::move(recipients)), subject_(std::move(subject)) {
        SetFilesFolder(TELVORA_TEST_MAIL_FILES);
        FullRow(subject_, "#", false);
    }

    vmime::shared_ptr<vmime::message> BuildMessage() const override {
        auto message = TEmail::BuildMessage();
        SetSubject(*message, subject_);
        return message;
    }

private:
    std::string subject_;
};

vmime::shared_ptr<vmime::message> Note(const std::string& subject,
                                       const std::string& to = "desk@example.com") {
    return TNote({to}, subject).BuildMessage();
}

std::unique_ptr<TSMTPThread> MakeSender(int port, const std::string& userName, const std::string& password,
                                        std::chrono::milliseconds retryDelay = kRetryDelay) {
    auto sender = std::make_unique<TSMTPThread>(retryDelay);
    sender->SetSetting(TSMTPThread::kSettingHost, "127.0.0.1");
    sender->SetPort(port);
    sender->SetSetting(TSMTPThread::kSettingUserName, userName);
    sender->SetSetting(TSMTPThread::kSettingPassword, password);
    return sender;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(SMTPThread, SettingsByIndex) {
    TSMTPThread sender;
    sender.SetSetting(0, "smtp.example.com");
    sender.SetSetting(1, "secret");
    sender.SetSetting(2, "user");
    sender.SetSetting(3, "ignored");
    sender.SetPort(2525);
    EXPECT_EQ(sender.GetSetting(0), "smtp.example.com");
    EXPECT_EQ(sender.GetSetting(1), "secret");
    EXPECT_EQ(sender.GetSetting(2), "user");
    EXPECT_EQ(sender.GetSetting(3), "");
    EXPECT_EQ(sender.GetPort(), 2525);
}

// Logs in where the server offers authentication, sends without where it offers none; the envelope sender
// is the user name when it is an address, else a mailbox of this machine.
TEST(SMTPThread, DeliversWithAndWithoutAuthentication) {
    struct TCase {
        const char* Name;
        std::string SinkAuth;
        std::string UserName;
        std::string Password;
        std::string Sender;
        std::vector<std::string> AuthLog;
    };
    const std::vector<TCase> cases = {
        {"server offers AUTH",
         "alerts@example.com:s3cr et",
         "alerts@example.com",
         "s3cr et",
         "alerts@example.com",
         {"alerts@example.com s3cr et ok"}},
        {"server offers no AUTH", "", "alerts", "s3cret", "telvora@" + HostName(), {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        const int port = FreePort();
        TSmtpSink sink(port, {.Auth = testCase.SinkAuth});
        sink.Start();
        auto sender = MakeSender(port, testCase.UserName, testCase.Password);
        sender->Enqueue(Note("hello"));
        ASSERT_TRUE(sink.WaitForMessages(1));
        const auto received = sink.Message(1);
        EXPECT_EQ(received.Value("subject"), "hello");
        EXPECT_EQ(received.Value("mail-from"), testCase.Sender);
        EXPECT_EQ(received.Value("from-address"), testCase.Sender);
        EXPECT_EQ(received.Value("from-name"), "Quorvex Telvora");
        EXPECT_EQ(sink.LogLines("auth.log"), testCase.AuthLog);
    }
}

// Refused credentials are not bypassed by sending without them; credentials corrected while the thread
// runs are used at the next attempt.
TEST(SMTPThread, RefusedCredentialsHoldTheMessageUntilCorrected) {
    const int port = FreePort();
    TSmtpSink sink(port, {.Auth = "alerts:right"});
    sink.Start();
    auto sender = MakeSender(port, "alerts", "wrong");
    sender->Enqueue(Note("held"));

    ASSERT_TRUE(WaitUntil([&] { return sink.LogLines("auth.log").size() >= 3; }, 10s));
    EXPECT_EQ(sink.ReceivedCount(), 0u);
    EXPECT_EQ(sink.LogLines("auth.log").front(), "alerts wrong refused");

    sender->SetSetting(TSMTPThread::kSettingPassword, "right");
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Message(1).Value("subject"), "held");
    EXPECT_EQ(sink.LogLines("auth.log").back(), "alerts right ok");
}

TEST(SMTPThread, MessagesQueuedWhileServerIsDownGoOutNewestFirst) {
    const int port = FreePort();
    TSmtpSink sink(port);
    auto sender = MakeSender(port, "alerts@example.com", "x");
    for (const char* subject : {"first", "second", "third"}) {
        sender->Enqueue(Note(subject));
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(3 * kRetryDelay);
    sink.Start();

    ASSERT_TRUE(sink.WaitForMessages(3));
    EXPECT_EQ(sink.Message(1).Value("subject"), "third");
    EXPECT_EQ(sink.Message(2).Value("subject"), "second");
    EXPECT_EQ(sink.Message(3).Value("subject"), "first");
    std::this_thread::sleep_for(3 * kRetryDelay);
    EXPECT_EQ(sink.ReceivedCount(), 3u);
}

// A message the server refuses stays pending and is retried, then given up after the last allowed
// attempt; messages queued meanwhile still go out.
TEST(SMTPThread, RefusedMessageIsRetriedThenGivenUp) {
    const int port = FreePort();
    TSmtpSink sink(port, {.Refuse = "refused"});
    sink.Start();
    auto sender = MakeSender(port, "alerts@example.com", "x");

    sender->Enqueue(Note("bad", "refused@example.com"));
    ASSERT_TRUE(WaitUntil([&] { return sink.LogLines("refused.log").size() >= 1; }, 10s));
    sender->Enqueue(Note("good 1"));
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Message(1).Value("subject"), "good 1");

    const auto attempts = [&] { return sink.LogLines("refused.log").size(); };
    ASSERT_TRUE(WaitUntil([&] { return attempts() >= size_t{TSMTPThread::kMaxSendAttempts}; }, 15s));
    sender->Enqueue(Note("good 2"));
    ASSERT_TRUE(sink.WaitForMessages(2));
    EXPECT_EQ(sink.Message(2).Value("subject"), "good 2");

    std::this_thread::sleep_for(5 * kRetryDelay);
    EXPECT_EQ(attempts(), size_t{TSMTPThread::kMaxSendAttempts});
    EXPECT_EQ(sink.ReceivedCount(), 2u);
}

// A loopback port whose connections complete but are never answered.
class TSilentServer {
public:
    TSilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~TSilentServer() { close(fd_); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Shutting down neither waits out the retry delay nor a server that does not answer.
TEST(SMTPThread, DestructionDoesNotWaitForTheNetwork) {
    TSilentServer silent;
    struct TCase {
        const char* Name;
        int Port;
    };
    const std::vector<TCase> cases = {
        {"sleeping before a retry", FreePort()},
        {"waiting for a silent server", silent.Port()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        auto sender = MakeSender(testCase.Port, "alerts@example.com", "x", TSMTPThread::kDefaultRetryDelay);
        sender->Enqueue(Note("never sent"));
        std::this_thread::sleep_for(500ms);
        const auto start = std::chrono::steady_clock::now();
        sender.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
}

}  // namespace
