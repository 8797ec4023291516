#include "mail/SMTPThread.h"

#include <unistd.h>

#include <climits>
#include <exception>
#include <utility>

#include <vmime/net/smtp/SMTPConnection.hpp>
#include <vmime/net/smtp/SMTPTransport.hpp>
#include <vmime/vmime.hpp>

#include "mail/MailPlatform.h"

namespace {

using TTransportPtr = vmime::shared_ptr<vmime::net::transport>;

// A server that stops answering gives up the batch after this long without traffic.
constexpr std::chrono::seconds kInactivityLimit{60};

// VMime polls the handler while it waits on the socket: termination cancels a hung connection at once.
class TCancellableTimeout : public vmime::net::timeoutHandler {
public:
    explicit TCancellableTimeout(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {
        resetTimeOut();
    }

    bool isTimeOut() override {
        return cancelled_ || std::chrono::steady_clock::now() - start_ >= kInactivityLimit;
    }
    void resetTimeOut() override { start_ = std::chrono::steady_clock::now(); }
    bool handleTimeOut() override { return false; }

private:
    const std::atomic<bool>& cancelled_;
    std::chrono::steady_clock::time_point start_;
};

class TCancellableTimeoutFactory : public vmime::net::timeoutHandlerFactory {
public:
    explicit TCancellableTimeoutFactory(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}

    vmime::shared_ptr<vmime::net::timeoutHandler> create() override {
        return vmime::make_shared<TCancellableTimeout>(cancelled_);
    }

private:
    const std::atomic<bool>& cancelled_;
};

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// SMTP needs a sender address while the messages carry only a display name.
std::string EnvelopeSender(const std::string& userName) {
    if (userName.find('@') != std::string::npos) {
        return userName;
    }
    return "telvora@" + HostName();
}

TTransportPtr MakeTransport(const std::string& host, int32_t port, const std::string& userName,
                            const std::string& password, bool authenticate,
                            const std::atomic<bool>& cancelled) {
    auto transport = vmime::net::session::create()->getTransport("smtp");
    transport->setProperty("server.address", host);
    transport->setProperty("server.port", port);
    transport->setProperty("connection.tls", false);
    transport->setProperty("options.need-authentication", authenticate);
    if (authenticate) {
        transport->setProperty("auth.username", userName);
        transport->setProperty("auth.password", password);
    }
    transport->setTimeoutHandlerFactory(vmime::make_shared<TCancellableTimeoutFactory>(cancelled));
    return transport;
}

bool OffersAuthentication(const TTransportPtr& transport) {
    const auto smtp = vmime::dynamicCast<vmime::net::smtp::SMTPTransport>(transport);
    return smtp && smtp->getConnection() && smtp->getConnection()->hasExtension("AUTH");
}

void Disconnect(const TTransportPtr& transport) {
    try {
        if (transport->isConnected()) {
            transport->disconnect();
        }
    } catch (const std::exception&) {
        // The connection is dropped either way.
    }
}

// Logs in with the credentials when there are any. VMime refuses to go on when authentication is asked and
// the server offers none, so such a server gets the message without authentication; a server that offers
// authentication and refuses the credentials is a failure.
TTransportPtr Connect(const std::string& host, int32_t port, const std::string& userName,
                      const std::string& password, const std::atomic<bool>& cancelled) {
    const bool haveCredentials = !userName.empty();
    if (haveCredentials) {
        auto transport = MakeTransport(host, port, userName, password, true, cancelled);
        try {
            transport->connect();
            return transport;
        } catch (const vmime::exceptions::authentication_error&) {
            // Each of these leads to the attempt without authentication below.
        } catch (const vmime::exceptions::authentication_exception&) {
        } catch (const vmime::exceptions::command_error& error) {
            if (error.command() != "AUTH") {
                throw;
            }
        }
        Disconnect(transport);
    }
    auto transport = MakeTransport(host, port, userName, password, false, cancelled);
    transport->connect();
    if (haveCredentials && OffersAuthentication(transport)) {
        Disconnect(transport);
        throw vmime::exceptions::authentication_error("the server refused the credentials");
    }
    return transport;
}

// The message names only the display name of the sender; put the envelope address beside it.
void CompleteSender(vmime::message& message, const std::string& address) {
    auto from = message.getHeader()->From();
    const auto current = from->getValue<vmime::mailbox>();
    if (current && !current->getEmail().isEmpty()) {
        return;
    }
    const vmime::text name = current ? current->getName() : vmime::text();
    from->setValue(vmime::mailbox(name, vmime::emailAddress(address)));
}

void AppendRecipients(vmime::header& header, const std::string& fieldName, vmime::mailboxList& recipients) {
    if (!header.hasField(fieldName)) {
        return;
    }
    const auto addresses = header.getField(fieldName)->getValue<vmime::addressList>();
    if (!addresses) {
        return;
    }
    const auto mailboxes = addresses->toMailboxList();
    for (const auto& mailbox : mailboxes->getMailboxList()) {
        recipients.appendMailbox(mailbox);
    }
}

// The message is generated here as plain 7-bit MIME rather than by the transport: offered SMTPUTF8, VMime
// writes headers as raw UTF-8 and loses the blank after an accented word of the subject.
void SendMessage(const TTransportPtr& transport, vmime::message& message, const std::string& senderAddress) {
    CompleteSender(message, senderAddress);
    auto header = message.getHeader();
    vmime::mailboxList recipients;
    for (const char* fieldName : {vmime::fields::TO, vmime::fields::CC, vmime::fields::BCC}) {
        AppendRecipients(*header, fieldName, recipients);
    }
    if (header->hasField(vmime::fields::BCC)) {
        header->removeField(header->findField(vmime::fields::BCC));
    }

    vmime::generationContext context;
    context.setInternationalizedEmailSupport(false);
    vmime::string data;
    vmime::utility::outputStreamStringAdapter out(data);
    message.generate(context, out);
    out.flush();

    vmime::utility::inputStreamStringAdapter in(data);
    const vmime::mailbox expeditor{vmime::emailAddress(senderAddress)};
    transport->send(expeditor, recipients, in, data.length());
}

}  // namespace

TSMTPThread::TSMTPThread(std::chrono::milliseconds retryDelay) : retryDelay_(retryDelay) {
    EnsureMailPlatform();
    thread_ = std::thread(&TSMTPThread::Execute, this);
}

TSMTPThread::~TSMTPThread() {
    {
        std::lock_guard lock(queueLock_);
        terminated_ = true;
        wakeSignalled_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::string TSMTPThread::GetSetting(int index) const {
    std::lock_guard lock(settingsLock_);
    switch (index) {
        case kSettingHost:
            return settings_.Host;
        case kSettingPassword:
            return settings_.Password;
        case kSettingUserName:
            return settings_.UserName;
        default:
            return {};
    }
}

void TSMTPThread::SetSetting(int index, const std::string& text) {
    std::lock_guard lock(settingsLock_);
    switch (index) {
        case kSettingHost:
            settings_.Host = text;
            break;
        case kSettingPassword:
            settings_.Password = text;
            break;
        case kSettingUserName:
            settings_.UserName = text;
            break;
        default:
            break;
    }
}

int32_t TSMTPThread::GetPort() const {
    std::lock_guard lock(settingsLock_);
    return settings_.Port;
}

void TSMTPThread::SetPort(int32_t port) {
    std::lock_guard lock(settingsLock_);
    settings_.Port = port;
}

void TSMTPThread::Enqueue(vmime::shared_ptr<vmime::message> message) {
    if (!message) {
        return;
    }
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(std::move(message));
        wakeSignalled_ = true;
    }
    wake_.notify_one();
}

TSMTPThread::TSettings TSMTPThread::CopySettings() const {
    std::lock_guard lock(settingsLock_);
    return settings_;
}

void TSMTPThread::Execute() {
    std::vector<TPending> pending;
    while (true) {
        {
            std::unique_lock lock(queueLock_);
            wake_.wait(lock, [this] { return wakeSignalled_; });
            if (terminated_) {
                return;
            }
            for (auto& message : queue_) {
                pending.push_back(TPending{std::move(message), 0});
            }
            queue_.clear();
            wakeSignalled_ = false;
        }
        if (pending.empty() || SendPending(pending)) {
            continue;
        }
        std::unique_lock lock(queueLock_);
        if (wake_.wait_for(lock, retryDelay_, [this] { return terminated_.load(); })) {
            return;
        }
        wakeSignalled_ = true;
    }
}

bool TSMTPThread::SendPending(std::vector<TPending>& pending) {
    const TSettings settings = CopySettings();
    TTransportPtr transport;
    try {
        transport = Connect(settings.Host, settings.Port, settings.UserName, settings.Password, terminated_);
    } catch (const std::exception&) {
        return false;
    }

    const std::string sender = EnvelopeSender(settings.UserName);
    // Newest first; a message leaves the list once sent or once it has failed too often.
    while (!pending.empty() && !terminated_) {
        TPending& item = pending.back();
        try {
            SendMessage(transport, *item.Message, sender);
            pending.pop_back();
        } catch (const std::exception&) {
            if (++item.FailedAttempts >= kMaxSendAttempts) {
                pending.pop_back();
            }
            Disconnect(transport);
            return false;
        }
    }

    try {
        transport->disconnect();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
