#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/WorkerThread.h"
#include "core/ServerController.h"
#include "data/DatabaseFunctions.h"
#include "data/Request.h"
#include "helpdesk/EmailRequest.h"

class TSMTPThread;

// What a monitor works with: the connection, the sender its warnings are queued on, the pictures of the
// e-mails, the server's language at the time an e-mail is built, and the pause between passes.
struct TMonitorContext {
    TDatabaseConnection& Connection;
    TSMTPThread& Sender;
    std::filesystem::path FilesFolder;
    std::function<int()> Language;
    std::chrono::milliseconds Interval{std::chrono::minutes(5)};
};

// The monitors' memory in the database: which requests each one warned about and when it last cleared the
// list, so that a restart does not warn again; and the lock that lets one server instance of several on
// one database run a monitor's pass.
class TRequestMonitorMemory : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // Inside the caller's transaction; held until it ends. False while another instance holds it.
    bool Lock(int32_t monitor);
    // The warned requests; `cleared` −1 when the list was never cleared.
    std::set<int32_t> Warned(int32_t monitor, TDateTime& cleared);
    void Remember(int32_t monitor, int32_t request);
    // Sets the clearing time; with ForgetWarned the warned requests go too.
    enum class TForget { KeepWarned, ForgetWarned };
    void SetCleared(int32_t monitor, TDateTime when, TForget forget);
    // P_REQUESTS_ENDING (hours ≥ 0) or P_REQUESTS_EXCEEDED (hours −1): the request numbers.
    std::vector<int32_t> Candidates(const char* procedure, int32_t hours);
};

// A background thread that runs a pass every interval, the first one interval after Start. A failed pass
// (the database away, say) is logged and the next one runs as usual. Each pass runs in one transaction
// under the monitor's lock; its e-mails are queued once the transaction has committed, so a pass that
// fails sends nothing and remembers nothing.
class TDeadlineMonitor : public TWorkerThread {
public:
    enum TMonitorKey : int32_t { mkOverdue = 1, mkEnding = 2 };

    // Passes that ended without an error (one left to another server instance counts too), and passes that
    // failed.
    uint64_t PassesDone() const { return PassesDone_.load(); }
    uint64_t PassesFailed() const { return PassesFailed_.load(); }

protected:
    TDeadlineMonitor(const TMonitorContext& context, bool adminCopy, TMonitorKey key);

    void Execute() override;
    // A warning decided on in a pass; its e-mail is built once the pass has committed, so that the
    // transaction stays short.
    struct TWarning {
        TStringArray Recipients;
        TEmailRequestKind Kind;
        TFullRequestData Request;
    };
    // One pass inside the transaction; adds the warnings to send.
    virtual void Pass(std::vector<TWarning>& warnings) = 0;

    TMonitorContext Context_;
    const bool AdminCopy_;
    const TMonitorKey Key_;
    std::unique_ptr<TRequest> Requests_;
    std::unique_ptr<TDatabaseFunctions> Functions_;
    std::unique_ptr<TRequestMonitorMemory> Memory_;

private:
    void RunOnePass();

    std::atomic<uint64_t> PassesDone_ = 0;
    std::atomic<uint64_t> PassesFailed_ = 0;
};

// Warns of requests whose deadline is at most `hours` away: an opened request to every technician, a
// reserved one to its technician, administrators too with the copy flag. The list of warned requests is
// emptied every 60 hours, so a request still near its deadline then is warned again.
class TRequestEndingThread : public TDeadlineMonitor {
public:
    TRequestEndingThread(const TMonitorContext& context, bool adminCopy, int32_t hours);
    ~TRequestEndingThread() override;

protected:
    void Pass(std::vector<TWarning>& warnings) override;

private:
    const int32_t Hours_;
};

// Warns the administrators (with the copy flag) and the reserving technician of requests whose deadline
// has passed, once each; the list is emptied only after a break of at least 24 hours between passes.
class TRequestExceededThread : public TDeadlineMonitor {
public:
    TRequestExceededThread(const TMonitorContext& context, bool adminCopy);
    ~TRequestExceededThread() override;

protected:
    void Pass(std::vector<TWarning>& warnings) override;
};

// The two monitors as the controller holds them: both created, each started by its setting, the ending
// monitor ended first.
class TDeadlineMonitors : public TBackgroundWork {
public:
    TDeadlineMonitors(const TMonitorContext& context, const TConfigurationData& configuration, bool smtpComplete);
    ~TDeadlineMonitors() override;

    TRequestExceededThread& Overdue() { return *Overdue_; }
    TRequestEndingThread& Ending() { return *Ending_; }

private:
    std::unique_ptr<TRequestExceededThread> Overdue_;
    std::unique_ptr<TRequestEndingThread> Ending_;
};

// The controller's factory of its background work.
std::unique_ptr<TBackgroundWork> StartDeadlineMonitors(TIWServerController& controller,
                                                       const TConfigurationData& configuration);
