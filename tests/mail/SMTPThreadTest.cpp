#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include <vmime/vmime.hpp>

#include "mail/Email.h"
#include "mail/SMTPThread.h"
#include "tests/support/SmtpSink.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryDelay = 200ms;
// Longer than any test waits: a message held back this long shows as a timeout.
constexpr std::chrono::milliseconds kNeverAgain = std::chrono::hours(1);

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

std::vector<std::string> Subjects(const TSmtpSink& sink) {
    std::vector<std::string> subjects;
    for (size_t number = 1; number <= sink.ReceivedCount(); ++number) {
        subjects.push_back(sink.Message(number).Value("subject"));
    }
    return subjects;
}

size_t SpoolFiles(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().extension() == ".mail" ? 1 : 0;
    }
    return count;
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
    EXPECT_FALSE(sender.GetAllowPlainAuth());
}

// Logs in over STARTTLS where the server offers it, in clear only where that is allowed, and sends without
// authentication where the server offers none; the envelope sender is the user name when it is an address,
// else a mailbox of this machine.
TEST(SMTPThread, DeliversWithAndWithoutAuthentication) {
    struct TCase {
        const char* Name;
        TSinkOptions Sink;
        bool AllowPlainAuth;
        std::string UserName;
        std::string Sender;
        std::vector<std::string> AuthLog;
        std::string Transport;
    };
    const std::string user = "alerts@example.com";
    const std::vector<TCase> cases = {
        {"AUTH after STARTTLS", {.Auth = user + ":s3cr et", .Tls = true}, false, user, user,
         {user + " s3cr et ok"}, "tls"},
        {"AUTH in clear, allowed", {.Auth = user + ":s3cr et"}, true, user, user, {user + " s3cr et ok"}, "plain"},
        {"no AUTH, no TLS", {}, false, "alerts", "telvora@" + HostName(), {}, "plain"},
        {"no credentials, STARTTLS", {.Tls = true}, false, "", "telvora@" + HostName(), {}, "tls"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        const int port = FreePort();
        TSmtpSink sink(port, testCase.Sink);
        sink.Start();
        auto sender = MakeSender(port, testCase.UserName, "s3cr et");
        sender->SetAllowPlainAuth(testCase.AllowPlainAuth);
        sender->SetTrustedCertificates(sink.CertificateFile());
        sender->Enqueue(Note("hello"));
        ASSERT_TRUE(sink.WaitForMessages(1));
        const auto received = sink.Message(1);
        EXPECT_EQ(received.Value("subject"), "hello");
        EXPECT_EQ(received.Value("mail-from"), testCase.Sender);
        EXPECT_EQ(received.Value("from-address"), testCase.Sender);
        EXPECT_EQ(received.Value("from-name"), "Quorvex Telvora");
        EXPECT_EQ(sink.LogLines("auth.log"), testCase.AuthLog);
        EXPECT_EQ(sink.LogLines("tls.log"), std::vector<std::string>{testCase.Transport});
    }
}

// The credentials never reach a server that could read them in clear: not one without STARTTLS (unless
// allowed), not one whose certificate is not trusted, not one that refuses them (no retry without them).
// The message waits and goes out once the setting is put right.
TEST(SMTPThread, CredentialsAreHeldBackUntilTheSettingsArePutRight) {
    struct TCase {
        const char* Name;
        TSinkOptions Sink;
        bool TrustSink;
        std::string Password;
        size_t AuthAttempts;  // what the sink sees while the message is held
        std::function<void(TSMTPThread&, const TSmtpSink&)> PutRight;
    };
    const std::vector<TCase> cases = {
        {"no STARTTLS", {.Auth = "alerts:right"}, false, "right", 0,
         [](TSMTPThread& sender, const TSmtpSink&) { sender.SetAllowPlainAuth(true); }},
        {"untrusted certificate", {.Auth = "alerts:right", .Tls = true}, false, "right", 0,
         [](TSMTPThread& sender, const TSmtpSink& sink) { sender.SetTrustedCertificates(sink.CertificateFile()); }},
        {"refused credentials", {.Auth = "alerts:right", .Tls = true}, true, "wrong", 1,
         [](TSMTPThread& sender, const TSmtpSink&) { sender.SetSetting(TSMTPThread::kSettingPassword, "right"); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        const int port = FreePort();
        TSmtpSink sink(port, testCase.Sink);
        sink.Start();
        auto sender = MakeSender(port, "alerts", testCase.Password);
        if (testCase.TrustSink) {
            sender->SetTrustedCertificates(sink.CertificateFile());
        }
        sender->Enqueue(Note("held"));

        // Past the first round of connections: no round greets the server more than four times.
        ASSERT_TRUE(WaitUntil([&] { return sink.LogLines("ehlo.log").size() >= 5; }, 15s));
        EXPECT_EQ(sink.ReceivedCount(), 0u);
        const auto attempts = sink.LogLines("auth.log");
        if (testCase.AuthAttempts == 0) {
            EXPECT_TRUE(attempts.empty()) << attempts.front();
        } else {
            ASSERT_GE(attempts.size(), testCase.AuthAttempts);
            EXPECT_EQ(attempts.front(), "alerts wrong refused");
        }

        testCase.PutRight(*sender, sink);
        ASSERT_TRUE(sink.WaitForMessages(1));
        EXPECT_EQ(sink.Message(1).Value("subject"), "held");
        EXPECT_EQ(sink.LogLines("auth.log").back(), "alerts right ok");
    }
}

TEST(SMTPThread, MessagesQueuedWhileTheServerIsDownGoOutOldestFirst) {
    const int port = FreePort();
    TSmtpSink sink(port);
    auto sender = MakeSender(port, "alerts@example.com", "x");
    for (const char* subject : {"first", "second", "third"}) {
        sender->Enqueue(Note(subject));
    }
    sink.Start();
    ASSERT_TRUE(sink.WaitForMessages(3));
    sender->Enqueue(Note("fourth"));
    ASSERT_TRUE(sink.WaitForMessages(4));
    // In queue order, each once.
    EXPECT_EQ(Subjects(sink), (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

// A refused recipient holds back neither the messages queued after it nor those before it: the refused
// message waits for its own retry (here, longer than the test) while the others go out.
TEST(SMTPThread, ARefusedMessageFailsAlone) {
    const int port = FreePort();
    TSmtpSink sink(port, {.Refuse = "poison"});
    sink.Start();
    auto sender = MakeSender(port, "alerts@example.com", "x", kNeverAgain);
    sender->Enqueue(Note("before"));
    sender->Enqueue(Note("bad", "poison@example.com"));
    sender->Enqueue(Note("after 1"));
    ASSERT_TRUE(WaitUntil([&] { return sink.LogLines("refused.log").size() >= 1; }, 15s));
    sender->Enqueue(Note("after 2"));
    ASSERT_TRUE(sink.WaitForMessages(3));
    EXPECT_EQ(Subjects(sink), (std::vector<std::string>{"before", "after 1", "after 2"}));
}

// A refused message is tried kMaxSendAttempts times and then given up; its spool file goes with it.
TEST(SMTPThread, ARefusedMessageIsGivenUpAfterTheLastAttempt) {
    TTempFolder spool;
    const int port = FreePort();
    TSmtpSink sink(port, {.Refuse = "poison"});
    sink.Start();
    auto sender = MakeSender(port, "alerts@example.com", "x");
    sender->SetSpoolFolder(spool.Path().string());
    sender->Enqueue(Note("bad", "poison@example.com"));
    sender->Enqueue(Note("good"));

    ASSERT_TRUE(sink.WaitForMessages(1));
    ASSERT_TRUE(WaitUntil([&] { return SpoolFiles(spool.Path()) == 0; }, 30s));
    EXPECT_EQ(sink.LogLines("refused.log").size(), size_t{TSMTPThread::kMaxSendAttempts});
    EXPECT_EQ(Subjects(sink), std::vector<std::string>{"good"});
}

// Messages still waiting when the sender stops are sent by the next one on the same spool; what cannot be
// read there is set aside, and a write cut short is removed.
TEST(SMTPThread, TheSpoolKeepsMessagesOverARestart) {
    TTempFolder spool;
    const int port = FreePort();
    {
        auto sender = MakeSender(port, "alerts@example.com", "x", kNeverAgain);
        sender->SetSpoolFolder(spool.Path().string());
        sender->Enqueue(Note("queued first"));
        sender->Enqueue(Note("queued second", "other@example.com"));
        EXPECT_EQ(SpoolFiles(spool.Path()), 2u);
    }
    std::ofstream(spool.Path() / "00000000000000000000-000000.mail") << "not a spooled message";
    std::ofstream(spool.Path() / ".00000000000000000001-000000.mail.Ab12Cd") << "Telvora-Spool: 1\nRcpt: x";

    TSmtpSink sink(port);
    sink.Start();
    auto sender = MakeSender(port, "alerts@example.com", "x");
    sender->SetSpoolFolder(spool.Path().string());
    ASSERT_TRUE(sink.WaitForMessages(2));
    EXPECT_EQ(Subjects(sink), (std::vector<std::string>{"queued first", "queued second"}));
    EXPECT_EQ(sink.Message(2).Values("rcpt-to"), std::vector<std::string>{"other@example.com"});
    ASSERT_TRUE(WaitUntil([&] { return SpoolFiles(spool.Path()) == 0; }, 15s));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(spool.Path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"00000000000000000000-000000.mail.bad"});
}

// Addresses that are not valid never reach the server: the others of the message still get it.
TEST(SMTPThread, InvalidRecipientsAreLeftOut) {
    const int port = FreePort();
    TSmtpSink sink(port);
    sink.Start();
    auto sender = MakeSender(port, "alerts@example.com", "x");
    sender->Enqueue(TNote({"poison@x.test,", "desk@example.com", "a b@example.com"}, "mixed").BuildMessage());
    sender->Enqueue(TNote({"poison@x.test,"}, "nobody").BuildMessage());
    sender->Enqueue(Note("after"));
    ASSERT_TRUE(sink.WaitForMessages(2));
    EXPECT_EQ(Subjects(sink), (std::vector<std::string>{"mixed", "after"}));
    EXPECT_EQ(sink.Message(1).Values("rcpt-to"), std::vector<std::string>{"desk@example.com"});
    EXPECT_EQ(sink.Message(1).Values("to"), std::vector<std::string>{"desk@example.com"});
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

    // Waits for a client to connect; with hangUp the connection is taken and closed at once, so that the
    // client fails and sleeps before its next attempt.
    bool WaitForClient(bool hangUp) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 15000) != 1) {
            return false;
        }
        if (hangUp) {
            close(accept(fd_, nullptr, nullptr));
        }
        return true;
    }

private:
    int fd_;
    int port_ = 0;
};

// Shutting down neither waits out the retry delay nor a server that does not answer.
TEST(SMTPThread, DestructionDoesNotWaitForTheNetwork) {
    for (const bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "sleeping before a retry" : "waiting for a silent server");
        TSilentServer server;
        auto sender = MakeSender(server.Port(), "alerts@example.com", "x", kNeverAgain);
        sender->Enqueue(Note("never sent"));
        ASSERT_TRUE(server.WaitForClient(hangUp));
        // Either wait would last an hour (the retry delay) or a minute (the silence limit).
        auto stopped = std::async(std::launch::async, [&] { sender.reset(); });
        EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
    }
}

}  // namespace
