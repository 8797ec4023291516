/*
 * Sends mail from one worker thread. Enqueue, on the caller's thread, checks the recipients, fills
 * in the sender address, renders the message to 7-bit wire text and, when a spool folder is set,
 * writes it to a file; then it appends the item to queue_. Execute waits on wake_, moves queue_
 * into a pending list that only the worker touches, and calls SendDue. SendDue opens one
 * connection per batch through Connect and sends the due items in order. It removes an item's
 * spool file once the item is sent or given up, and on a connection failure it postpones the due
 * items without counting an attempt. settingsLock_ guards the settings, which are copied once per
 * batch; queueLock_ guards queue_, the wake flag and the spool folder; terminated_ is also polled
 * by the socket timeout handlers.
 */
#include "mail/SMTPThread.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include <vmime/net/smtp/SMTPConnection.hpp>
#include <vmime/net/smtp/SMTPTransport.hpp>
#include <vmime/net/tls/TLSProperties.hpp>
#include <vmime/security/cert/defaultCertificateVerifier.hpp>
#include <vmime/vmime.hpp>

#include "common/Files.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "common/WorkerThread.h"
#include "mail/MailPlatform.h"

namespace fs = std::filesystem;

namespace {

using TTransportPtr = vmime::shared_ptr<vmime::net::transport>;

constexpr std::string_view kLogArea = "mail";

// A server that stops answering gives up the batch after this long without traffic.
constexpr std::chrono::seconds kInactivityLimit{60};

// A spool file: this first line, one "Rcpt: address" line per recipient, an empty line, the message.
constexpr std::string_view kSpoolMagic = "Telvora-Spool: 1\n";
// ParseSpoolText reads recipient lines only while a line starts with exactly this prefix; the
// first line without it must be the empty separator.
constexpr std::string_view kSpoolRecipient = "Rcpt: ";
// SetSpoolFolder queues only files that end in this, so a file renamed to .bad is never read
// again.
constexpr std::string_view kSpoolExtension = ".mail";

// VMime polls the handler while it waits on the socket: termination cancels a hung connection at once.
class TCancellableTimeout : public vmime::net::timeoutHandler {
public:
    // Starts the clock at construction; a default time_point would read as long past and time out
    // at once.
    explicit TCancellableTimeout(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {
        resetTimeOut();
    }

    // Each reset by VMime starts a new 60-second window: reset at t, checked at t+59 s gives
    // false, at t+60 s gives true. The cancel flag ends the wait at the next poll, whatever the
    // clock says.
    bool isTimeOut() override {
        return cancelled_ || std::chrono::steady_clock::now() - start_ >= kInactivityLimit;
    }
    void resetTimeOut() override { start_ = std::chrono::steady_clock::now(); }
    // Returning false tells VMime not to keep waiting, so the operation ends in an exception that
    // the caller handles as a failed send or connection.
    bool handleTimeOut() override { return false; }

private:
    // A reference to the owner's flag, so the handler must not outlive the TSMTPThread that owns
    // terminated_.
    const std::atomic<bool>& cancelled_;
    std::chrono::steady_clock::time_point start_;
};

class TCancellableTimeoutFactory : public vmime::net::timeoutHandlerFactory {
public:
    explicit TCancellableTimeoutFactory(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}

    // Each connection gets its own handler with its own start time, while all of them share the
    // one cancel flag.
    vmime::shared_ptr<vmime::net::timeoutHandler> create() override {
        return vmime::make_shared<TCancellableTimeout>(cancelled_);
    }

private:
    const std::atomic<bool>& cancelled_;
};

// The credentials were kept back: the server would have received them unencrypted.
class TPlainAuthRefused : public std::runtime_error {
public:
    // Thrown by Connect after the probe connection; SendDue catches it like any connection
    // failure, so the messages are postponed rather than charged an attempt.
    TPlainAuthRefused()
        : std::runtime_error(
              "the SMTP server offers no STARTTLS, and the credentials are not sent unencrypted unless "
              "SMTPAllowPlainAuth is 1") {}
};

std::string HostName() {
    // The buffer is zero-filled and gethostname is given one byte less than its size, so the last
    // byte stays a terminator even if the name is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// SMTP needs a sender address while the messages carry only a display name.
std::string EnvelopeSender(const std::string& userName) {
    // A user name that contains '@' is used as the envelope address itself; otherwise the fixed
    // local part is joined to HostName(), which falls back to localhost.
    if (userName.find('@') != std::string::npos) {
        return userName;
    }
    return "telvora@" + HostName();
}

// The default Port of 0 fails here, so an unset port makes SendDue postpone the mail instead of
// connecting.
bool ValidPort(int32_t port) {
    return port >= 1 && port <= 65535;
}

// The certificates of a PEM file, each imported on its own (VMime reads one per call).
vmime::shared_ptr<vmime::security::cert::defaultCertificateVerifier> LoadVerifier(const std::string& pemFile) {
    std::vector<vmime::shared_ptr<vmime::security::cert::X509Certificate>> certificates;
    std::ifstream in(pemFile, std::ios::binary);
    // A missing or unreadable file gives empty text, so no certificates are found and the warning
    // below is logged.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    // Each search resumes at the previous END marker, so a block is never read twice; each block
    // keeps both markers, as import expects.
    for (size_t begin = text.find(kBegin); begin != std::string::npos; begin = text.find(kBegin, begin)) {
        const size_t end = text.find(kEnd, begin);
        // A BEGIN marker with no END after it ends the scan, and that trailing fragment is
        // ignored.
        if (end == std::string::npos) {
            break;
        }
        const std::string block = text.substr(begin, end + kEnd.size() - begin);
        // A bad certificate is skipped and logged rather than failing the whole file; a null
        // result from import is skipped without a log.
        try {
            if (auto certificate = vmime::security::cert::X509Certificate::import(
                    reinterpret_cast<const vmime::byte_t*>(block.data()), block.size())) {
                certificates.push_back(certificate);
            }
        } catch (const std::exception& error) {
            Log(TLogLevel::Warning, kLogArea, "skipping an unreadable certificate in " + pemFile + ": " + error.what());
        }
        begin = end;
    }
    if (certificates.empty()) {
        Log(TLogLevel::Warning, kLogArea, "no trusted certificates in " + pemFile + ": STARTTLS cannot succeed");
    }
    auto verifier = vmime::make_shared<vmime::security::cert::defaultCertificateVerifier>();
    verifier->setX509RootCAs(certificates);
    // A self-signed server certificate is trusted when the file holds that very certificate.
    verifier->setX509TrustedCerts(certificates);
    return verifier;
}

struct TConnectOptions {
    // Authenticate sends the credentials; TlsRequired makes connect fail when STARTTLS cannot be
    // used.
    bool Authenticate = false;
    bool TlsRequired = false;
};

TTransportPtr MakeTransport(const TSMTPThread::TSettings& settings, TConnectOptions options,
                            const vmime::shared_ptr<vmime::security::cert::certificateVerifier>& verifier,
                            const std::atomic<bool>& cancelled) {
    // A new session for every transport, so the probe in Connect does not reuse any state from the
    // failed first attempt.
    auto session = vmime::net::session::create();
    session->setTLSProperties(vmime::make_shared<vmime::net::tls::TLSProperties>());
    auto transport = session->getTransport("smtp");
    transport->setProperty("server.address", settings.Host);
    transport->setProperty("server.port", settings.Port);
    // STARTTLS whenever the server offers it.
    transport->setProperty("connection.tls", true);
    // With this on, a server without STARTTLS makes connect throw a command_error naming STARTTLS,
    // which Connect catches.
    transport->setProperty("connection.tls.required", options.TlsRequired);
    transport->setProperty("options.need-authentication", options.Authenticate);
    if (options.Authenticate) {
        transport->setProperty("auth.username", settings.UserName);
        transport->setProperty("auth.password", settings.Password);
    }
    transport->setCertificateVerifier(verifier);
    // The handlers poll the owner's terminated_, which lets the destructor break off a connection
    // that hangs.
    transport->setTimeoutHandlerFactory(vmime::make_shared<TCancellableTimeoutFactory>(cancelled));
    return transport;
}

// Yields null when the transport is not VMime's SMTP transport; Connect then skips the AUTH check
// and returns the transport as it is.
vmime::shared_ptr<vmime::net::smtp::SMTPConnection> ConnectionOf(const TTransportPtr& transport) {
    const auto smtp = vmime::dynamicCast<vmime::net::smtp::SMTPTransport>(transport);
    return smtp ? smtp->getConnection() : nullptr;
}

// Used on paths where the transport is being dropped, so a failure is only logged at debug level;
// a null or unconnected transport is left alone.
void Disconnect(const TTransportPtr& transport) {
    try {
        if (transport && transport->isConnected()) {
            transport->disconnect();
        }
    } catch (const std::exception& error) {
        Log(TLogLevel::Debug, kLogArea, std::string("disconnecting: ") + error.what());
    }
}

// Compares only the start of the failed command after TrimView, so "AUTH PLAIN" counts as "AUTH".
bool IsCommandError(const vmime::exceptions::command_error& error, std::string_view command) {
    return SameText(TrimView(error.command()).substr(0, command.size()), command);
}

// Logs in with the credentials when there are any, over STARTTLS unless plain authentication is allowed.
// VMime refuses to go on when authentication is asked and the server offers none, so such a server gets
// the messages without authentication; a server that offers authentication and refuses the credentials,
// or offers it only unencrypted while that is not allowed, is a failure.
TTransportPtr Connect(const TSMTPThread::TSettings& settings, const std::atomic<bool>& cancelled) {
    // The PEM file is read on every Connect, that is once per batch, so a changed file takes
    // effect at the next batch.
    const auto verifier = LoadVerifier(settings.TrustedCertificates);
    // Only the user name decides this: a password with an empty user name is never sent.
    const bool haveCredentials = !settings.UserName.empty();
    if (haveCredentials) {
        // With AllowPlainAuth off the options are {true, true}: authenticate, and only over
        // STARTTLS.
        auto transport = MakeTransport(settings, {true, !settings.AllowPlainAuth}, verifier, cancelled);
        try {
            transport->connect();
            return transport;
        } catch (const vmime::exceptions::authentication_error& error) {
            Log(TLogLevel::Debug, kLogArea, std::string("authentication: ") + error.what());
        } catch (const vmime::exceptions::authentication_exception& error) {
            Log(TLogLevel::Debug, kLogArea, std::string("authentication: ") + error.what());
        } catch (const vmime::exceptions::command_error& error) {
            // No STARTTLS (while it is required) or no AUTH: find out below what the server offers.
            if (!IsCommandError(error, "AUTH") && !IsCommandError(error, "STARTTLS")) {
                // Any other command failure ends the connection attempt, and SendDue postpones the
                // due mail.
                throw;
            }
            Log(TLogLevel::Debug, kLogArea, std::string("connecting: ") + error.what());
        }
        // The first connection is closed before the probe, so the two never stay open together.
        Disconnect(transport);
    }
    // The probe sends no credentials and does not require TLS, though STARTTLS is still used when
    // offered.
    auto transport = MakeTransport(settings, {false, false}, verifier, cancelled);
    transport->connect();
    const auto connection = ConnectionOf(transport);
    // A server that offers AUTH on the probe should have accepted the first attempt, so its
    // messages are not sent without authentication. Unsecured with plain auth not allowed gives
    // TPlainAuthRefused; otherwise the credentials were refused. A server without AUTH, or any
    // server when there are no credentials, gets the mail over this probe connection.
    if (haveCredentials && connection && connection->hasExtension("AUTH")) {
        const bool secured = connection->isSecuredConnection();
        Disconnect(transport);
        if (!secured && !settings.AllowPlainAuth) {
            throw TPlainAuthRefused();
        }
        throw vmime::exceptions::authentication_error("the server refused the credentials");
    }
    return transport;
}

// The message names only the display name of the sender; put the envelope address beside it.
void CompleteSender(vmime::message& message, const std::string& address) {
    auto from = message.getHeader()->From();
    const auto current = from->getValue<vmime::mailbox>();
    // A From that already has an address is kept as it is.
    if (current && !current->getEmail().isEmpty()) {
        return;
    }
    // When From holds no single mailbox, the name is empty and only the address is set.
    const vmime::text name = current ? current->getName() : vmime::text();
    from->setValue(vmime::mailbox(name, vmime::emailAddress(address)));
}

// Leaves out the recipients the server would refuse for their form, from the header and the envelope; the
// envelope gets every remaining address of To, Cc and Bcc.
std::vector<std::string> ValidRecipients(vmime::message& message) {
    auto header = message.getHeader();
    std::vector<std::string> valid;
    for (const char* fieldName : {vmime::fields::TO, vmime::fields::CC, vmime::fields::BCC}) {
        if (!header->hasField(fieldName)) {
            continue;
        }
        const auto field = header->getField(fieldName);
        const auto addresses = field->getValue<vmime::addressList>();
        if (!addresses) {
            continue;
        }
        vmime::addressList kept;
        bool changed = false;
        // toMailboxList flattens groups, so a field that gets rewritten holds plain mailboxes
        // afterwards. An address listed in more than one field is added to valid once per field.
        for (const auto& mailbox : addresses->toMailboxList()->getMailboxList()) {
            const std::string address = mailbox->getEmail().toString();
            if (IsValidEmailAddress(address)) {
                valid.push_back(address);
                kept.appendAddress(mailbox);
            } else {
                changed = true;
                Log(TLogLevel::Warning, kLogArea, "leaving out the invalid recipient address \"" + address + "\"");
            }
        }
        // The field is replaced only when an address was dropped; otherwise the header is left
        // untouched.
        if (changed) {
            field->setValue(kept);
        }
    }
    return valid;
}

// The message as it goes over the wire: plain 7-bit MIME rather than what the transport would make, since,
// offered SMTPUTF8, VMime writes headers as raw UTF-8 and loses the blank after an accented word of the
// subject. Blind copies stay in the envelope only.
std::string Generate(vmime::message& message) {
    auto header = message.getHeader();
    // This changes the caller's message, so ValidRecipients must run first to keep the Bcc
    // addresses in the envelope.
    if (header->hasField(vmime::fields::BCC)) {
        header->removeField(header->findField(vmime::fields::BCC));
    }
    vmime::generationContext context;
    // Off, non-ASCII header text is written as encoded words instead of raw UTF-8.
    context.setInternationalizedEmailSupport(false);
    vmime::string data;
    vmime::utility::outputStreamStringAdapter out(data);
    message.generate(context, out);
    // Flushes before returning so that all the generated text is in data.
    out.flush();
    return data;
}

// With recipients {"a@x", "b@y"}: the magic line, "Rcpt: a@x\n", "Rcpt: b@y\n", "\n", then the
// data unchanged.
std::string SpoolText(const std::vector<std::string>& recipients, const std::string& data) {
    std::string text(kSpoolMagic);
    for (const std::string& recipient : recipients) {
        text.append(kSpoolRecipient).append(recipient).append("\n");
    }
    return text.append("\n").append(data);
}

// The reverse of SpoolText. It yields nothing when the magic line is missing, a recipient line has
// no newline, there is no recipient, or the blank separator is missing.
std::optional<std::pair<std::vector<std::string>, std::string>> ParseSpoolText(std::string_view text) {
    if (!text.starts_with(kSpoolMagic)) {
        return std::nullopt;
    }
    text.remove_prefix(kSpoolMagic.size());
    std::vector<std::string> recipients;
    while (text.starts_with(kSpoolRecipient)) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        // Keeps the text between the prefix and the newline, so "Rcpt: a@x\n" gives "a@x".
        recipients.emplace_back(text.substr(kSpoolRecipient.size(), end - kSpoolRecipient.size()));
        text.remove_prefix(end + 1);
    }
    if (recipients.empty() || !text.starts_with('\n')) {
        return std::nullopt;
    }
    // Only the one separator is removed; everything after it, blank lines included, is the
    // message.
    text.remove_prefix(1);
    return std::pair{std::move(recipients), std::string(text)};
}

// Spool file names sort in the order the messages were queued.
std::string NewSpoolName(std::atomic<uint64_t>& counter) {
    // The microseconds are zero-padded to 20 digits, so text order matches time order; the
    // counter, taken modulo 1000000, keeps apart names made in the same microsecond. For example,
    // 1700 µs and counter 42 give "00000000000000001700-000042.mail", 32 characters, well within
    // the 64-byte buffer.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char name[64];
    std::snprintf(name, sizeof name, "%020lld-%06llu", static_cast<long long>(now),
                  static_cast<unsigned long long>(counter++ % 1000000));
    return name + std::string(kSpoolExtension);
}

// An unreadable file gives an empty string, which ParseSpoolText rejects, so the file is renamed
// to .bad.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The platform handler is installed before the thread starts, so any VMime object made later finds
// it.
TSMTPThread::TSMTPThread(std::chrono::milliseconds retryDelay) : retryDelay_(retryDelay) {
    EnsureMailPlatform();
    thread_ = std::thread(&TSMTPThread::Execute, this);
}

// Both flags are set under queueLock_, so Execute cannot miss them between checking its wait
// predicate and going to sleep.
TSMTPThread::~TSMTPThread() {
    {
        std::lock_guard lock(queueLock_);
        terminated_ = true;
        wakeSignalled_ = true;
    }
    wake_.notify_all();
    // SendDue checks terminated_ before each message, and the timeout handlers abort a socket
    // wait, so join does not sit through a hung connection.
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

// SendDue works from a copy of the settings, so a change affects the next batch, not one already
// running.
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

// The port is not checked here; ValidPort rejects a bad value when a batch starts.
void TSMTPThread::SetPort(int32_t port) {
    std::lock_guard lock(settingsLock_);
    settings_.Port = port;
}

bool TSMTPThread::GetAllowPlainAuth() const {
    std::lock_guard lock(settingsLock_);
    return settings_.AllowPlainAuth;
}

void TSMTPThread::SetAllowPlainAuth(bool allow) {
    std::lock_guard lock(settingsLock_);
    settings_.AllowPlainAuth = allow;
}

void TSMTPThread::SetTrustedCertificates(const std::string& pemFile) {
    std::lock_guard lock(settingsLock_);
    settings_.TrustedCertificates = pemFile;
}

// One snapshot taken under the lock, so the host, port and credentials of a batch all come from
// the same moment.
TSMTPThread::TSettings TSMTPThread::CopySettings() const {
    std::lock_guard lock(settingsLock_);
    return settings_;
}

void TSMTPThread::SetSpoolFolder(const std::string& folder) {
    std::error_code error;
    // A failure is logged but the scan is still tried; it then fails too, and the folder is still
    // set.
    fs::create_directories(folder, error);
    if (error) {
        Log(TLogLevel::Error, kLogArea, "cannot create the mail spool " + folder + ": " + error.message());
    }
    std::vector<fs::path> files;
    // The loop stops at the first directory error, and the files found up to then are still
    // queued.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            // A write cut short by a crash: that message was never queued.
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        } else if (name.ends_with(kSpoolExtension)) {
            files.push_back(it->path());
        }
    }
    if (error) {
        Log(TLogLevel::Error, kLogArea, "cannot read the mail spool " + folder + ": " + error.message());
    }
    // NewSpoolName makes names that sort by queue time, so the leftovers are queued again oldest
    // first.
    std::sort(files.begin(), files.end());

    std::vector<TPending> left;
    for (const fs::path& file : files) {
        auto parsed = ParseSpoolText(ReadWholeFile(file));
        if (!parsed) {
            Log(TLogLevel::Error, kLogArea, "set aside the unreadable spool file " + file.string() + " as .bad");
            std::error_code ignored;
            fs::rename(file, file.string() + ".bad", ignored);
            continue;
        }
        // Each leftover keeps its existing file name, so Forget removes that file later; the
        // attempt count starts again at zero, and the default NotBefore makes it due at once.
        left.push_back(TPending{std::move(parsed->second), std::move(parsed->first), file.filename().string()});
    }
    if (!left.empty()) {
        Log(TLogLevel::Info, kLogArea, std::to_string(left.size()) + " e-mail(s) left from the last run queued again");
    }
    {
        std::lock_guard lock(queueLock_);
        // Messages queued before this call were not written to any spool file.
        spoolFolder_ = folder;
        // The leftovers go before anything Enqueue has already added to queue_.
        queue_.insert(queue_.begin(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
        wakeSignalled_ = true;
    }
    wake_.notify_one();
}

void TSMTPThread::Enqueue(vmime::shared_ptr<vmime::message> message) {
    if (!message) {
        return;
    }
    // All the building happens on the caller's thread, outside the locks, so the worker only sends
    // finished text.
    TPending item;
    try {
        // Must come before Generate, which removes Bcc from the header.
        item.Recipients = ValidRecipients(*message);
        if (item.Recipients.empty()) {
            Log(TLogLevel::Warning, kLogArea, "dropped an e-mail without a valid recipient");
            return;
        }
        // The sender address comes from the user name at queue time, so changing the user name
        // later does not change the From of mail already queued.
        CompleteSender(*message, EnvelopeSender(GetSetting(kSettingUserName)));
        item.Data = Generate(*message);
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kLogArea, std::string("cannot build an e-mail for sending: ") + error.what());
        return;
    }

    std::string folder;
    {
        std::lock_guard lock(queueLock_);
        folder = spoolFolder_;
    }
    if (!folder.empty()) {
        // The file is written outside queueLock_, so slow disk I/O never holds up the worker's
        // access to the queue.
        const std::string name = NewSpoolName(spoolCounter_);
        try {
            WriteFileAtomically(folder, name, SpoolText(item.Recipients, item.Data));
            // SpoolFile is set only after the write succeeded, so Forget never deletes a name that
            // was not written.
            item.SpoolFile = name;
        } catch (const std::exception& error) {
            // Sent all the same, only not kept over a restart.
            Log(TLogLevel::Error, kLogArea, "cannot write the e-mail to the spool " + folder + ": " + error.what());
        }
    }
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(std::move(item));
        wakeSignalled_ = true;
    }
    wake_.notify_one();
}

void TSMTPThread::Forget(const TPending& item) {
    // An item that was never spooled has no file to remove.
    if (item.SpoolFile.empty()) {
        return;
    }
    std::string folder;
    {
        std::lock_guard lock(queueLock_);
        folder = spoolFolder_;
    }
    std::error_code error;
    fs::remove(fs::path(folder) / item.SpoolFile, error);
    if (error) {
        Log(TLogLevel::Error, kLogArea, "cannot remove the spool file " + item.SpoolFile + ": " + error.message());
    }
}

void TSMTPThread::Execute() {
    // Only this thread touches pending, so it needs no lock.
    std::vector<TPending> pending;
    while (true) {
        {
            std::unique_lock lock(queueLock_);
            const auto ready = [this] { return wakeSignalled_; };
            // With nothing pending the thread sleeps until signalled; otherwise it also wakes at
            // the earliest NotBefore, where wait_until returns even though the flag is false.
            if (pending.empty()) {
                wake_.wait(lock, ready);
            } else {
                const auto next = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
                    return a.NotBefore < b.NotBefore;
                });
                wake_.wait_until(lock, next->NotBefore, ready);
            }
            // Whatever is still pending is dropped here; its spool files remain for the next run.
            if (terminated_) {
                return;
            }
            for (auto& item : queue_) {
                pending.push_back(std::move(item));
            }
            queue_.clear();
            // The flag is cleared under the same lock that took the items, so a signal arriving
            // after this is not lost.
            wakeSignalled_ = false;
        }
        RunPass(kLogArea, [&] { SendDue(pending); });
    }
}

void TSMTPThread::SendDue(std::vector<TPending>& pending) {
    // now is taken once, so an item whose time comes during the batch waits for the next pass.
    const auto now = std::chrono::steady_clock::now();
    const auto isDue = [&](const TPending& item) { return item.NotBefore <= now; };
    // Only due items are touched, and their attempt counts stay as they are.
    const auto postponeDue = [&] {
        for (TPending& item : pending) {
            if (isDue(item)) {
                item.NotBefore = now + retryDelay_;
                item.WaitsForServer = true;
            }
        }
    };
    // Nothing is due, so no connection is opened.
    if (std::none_of(pending.begin(), pending.end(), isDue)) {
        return;
    }
    const TSettings settings = CopySettings();
    if (settings.Host.empty() || !ValidPort(settings.Port)) {
        Log(TLogLevel::Warning, kLogArea, "no valid SMTP server in the settings; the e-mails wait");
        postponeDue();
        return;
    }

    const std::string sender = EnvelopeSender(settings.UserName);
    TTransportPtr transport;
    // index advances only when an item stays in the list; after an erase, the next item moves into
    // the same index.
    for (size_t index = 0; index < pending.size() && !terminated_;) {
        TPending& item = pending[index];
        // Something is due, so the server is tried: what waited only for it goes too, in its place in the queue.
        if (!isDue(item) && !item.WaitsForServer) {
            ++index;
            continue;
        }
        // The connection is opened lazily at the first item to send, and opened again after a
        // failure reset it.
        if (!transport) {
            try {
                transport = Connect(settings, terminated_);
            } catch (const std::exception& error) {
                // The server is the problem, not the message: every message waits without losing an attempt.
                Log(TLogLevel::Warning, kLogArea,
                    "cannot reach the SMTP server " + settings.Host + ":" + std::to_string(settings.Port) + ": " +
                        error.what());
                // The transport is null here, so there is nothing to disconnect.
                postponeDue();
                return;
            }
        }
        try {
            // The envelope is rebuilt from the stored addresses, so Bcc recipients still get the
            // message although its header no longer names them.
            vmime::mailboxList recipients;
            for (const std::string& address : item.Recipients) {
                recipients.appendMailbox(vmime::make_shared<vmime::mailbox>(vmime::emailAddress(address)));
            }
            vmime::utility::inputStreamStringAdapter in(item.Data);
            transport->send(vmime::mailbox(vmime::emailAddress(sender)), recipients, in, item.Data.length());
            // Forget must run before the erase, because item refers into pending.
            Forget(item);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
        } catch (const std::exception& error) {
            // After a refusal the state of the conversation is unknown: the next message gets a new connection.
            Disconnect(transport);
            transport.reset();
            std::string to;
            for (const std::string& address : item.Recipients) {
                to += (to.empty() ? "" : ", ") + address;
            }
            // Cleared so the item now waits out its own retry delay instead of going with the next
            // working connection.
            item.WaitsForServer = false;
            // With kMaxSendAttempts at 5, failures 1 to 4 are retried and the fifth one gives the
            // message up.
            if (++item.FailedAttempts >= kMaxSendAttempts) {
                Log(TLogLevel::Error, kLogArea,
                    "gave up an e-mail to " + to + " after " + std::to_string(item.FailedAttempts) +
                        " attempts: " + error.what());
                Forget(item);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                Log(TLogLevel::Warning, kLogArea,
                    "an e-mail to " + to + " failed (attempt " + std::to_string(item.FailedAttempts) + " of " +
                        std::to_string(kMaxSendAttempts) + "), tried again later: " + error.what());
                // Counted from the batch's now, so the item is next due one retryDelay_ after this
                // pass began.
                item.NotBefore = now + retryDelay_;
                ++index;
            }
        }
    }
    // Closes the connection still open after the last send; a null transport is a no-op.
    Disconnect(transport);
}
