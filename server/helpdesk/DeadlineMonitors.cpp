/*
 * Runs the help desk's two deadline monitors. Each one wakes every interval and takes its database
 * lock inside a transaction. It then checks the requests a stored procedure returns against the
 * requests it already warned about, records the new warnings and commits. Only after the commit
 * does it queue the e-mails on the SMTP sender. TRequestMonitorMemory wraps the procedures that
 * keep each monitor key's lock, warned set and clearing time, and StartDeadlineMonitors starts
 * each monitor according to the configuration and to whether the SMTP settings are complete.
 */
#include "helpdesk/DeadlineMonitors.h"

#include <cmath>

#include "common/Log.h"
#include "core/TextTable.h"
#include "data/RecordHelpers.h"
#include "mail/SMTPThread.h"

namespace {

constexpr const char* kArea = "deadlines";

// Whole hours of the distance between two moments, the fraction cut off.
int64_t WholeHoursBetween(TDateTime a, TDateTime b) {
    // TDateTime differences are in days and the sign is dropped. For example, 2.5 days gives
    // 216000000 ms, which is 60 hours; 0.1 day gives 8640000 ms, which is 2.4 hours and truncates
    // to 2.
    return static_cast<int64_t>(std::llround(std::fabs(a - b) * 86400000.0)) / 3600000;
}

}  // namespace

// --- Memory ---------------------------------------------------------------------------------------------

bool TRequestMonitorMemory::Lock(int32_t monitor) {
    Prepare("P_REQUEST_MONITOR_LOCK", true);
    AddInteger("@MONITOR", monitor);
    Command().ExecProc();
    // Any return value other than 1, including 0 or an error code, means the lock was not taken.
    return ReturnValue() == 1;
}

std::set<int32_t> TRequestMonitorMemory::Warned(int32_t monitor, TDateTime& cleared) {
    Prepare("P_REQUEST_WARNINGS_SELECT", false);
    AddInteger("@MONITOR", monitor);
    const TOpenedCommand opened(Command());
    std::set<int32_t> warned;
    // A row with a null REQUEST carries the clearing time, and every other row is a warned
    // request. If several clearing rows come back, the last non-null one wins.
    cleared = -1;
    for (; !Command().Eof(); Command().Next()) {
        const TDbField request = Command().FieldByName("REQUEST");
        if (request.IsNull()) {
            const TDbField when = Command().FieldByName("CLEARED");
            if (!when.IsNull()) cleared = when.AsDateTime();
        } else {
            warned.insert(request.AsInteger());
        }
    }
    return warned;
}

void TRequestMonitorMemory::Remember(int32_t monitor, int32_t request) {
    Prepare("P_REQUEST_WARNINGS_INSERT", false);
    AddInteger("@MONITOR", monitor);
    AddInteger("@REQUEST", request);
    Command().ExecProc();
}

void TRequestMonitorMemory::SetCleared(int32_t monitor, TDateTime when, TForget forget) {
    Prepare("P_REQUEST_WARNINGS_CLEAR", false);
    AddInteger("@MONITOR", monitor);
    AddDateTime("@DATE", when);
    AddBoolean("@FORGET", forget == TForget::ForgetWarned);
    Command().ExecProc();
}

std::vector<int32_t> TRequestMonitorMemory::Candidates(const char* procedure, int32_t hours) {
    Prepare(procedure, false);
    // A negative count leaves @HOURS unset, which is how P_REQUESTS_EXCEEDED is called.
    if (hours >= 0) AddInteger("@HOURS", hours);
    return ReadAll<std::vector<int32_t>>(
        Command(), [](const TResultSet& row, int32_t& code) { code = row.FieldByName("T_REQUESTS_CODE").AsInteger(); });
}

// --- The monitor frame ----------------------------------------------------------------------------------

TDeadlineMonitor::TDeadlineMonitor(const TMonitorContext& context, bool adminCopy, TMonitorKey key)
    : Context_(context),
      AdminCopy_(adminCopy),
      Key_(key),
      Requests_(std::make_unique<TRequest>(context.Connection)),
      Functions_(std::make_unique<TDatabaseFunctions>(context.Connection)),
      Memory_(std::make_unique<TRequestMonitorMemory>(context.Connection)) {}

void TDeadlineMonitor::Execute() {
    // The loop ends once WaitFor returns true. Every false return runs one pass, counted as done
    // or failed by RunPass's result.
    while (!WaitFor(Context_.Interval)) {
        if (RunPass(kArea, [this] { RunOnePass(); })) {
            // A pass that returned early because another instance holds the lock also counts here.
            ++PassesDone_;
        } else {
            ++PassesFailed_;
        }
    }
}

void TDeadlineMonitor::RunOnePass() {
    std::vector<TWarning> warnings;
    {
        // If Pass throws, the scope ends without Commit, so the lock is released, nothing is
        // remembered and the collected warnings are dropped unsent.
        TTransactionScope scope(Context_.Connection);
        // Another server instance on the same database runs this pass now.
        if (!Memory_->Lock(Key_)) return;
        Pass(warnings);
        scope.Commit();
    }
    // The language is read after the commit, once per pass. Without a callback it falls back to
    // Portuguese.
    const int language = Context_.Language ? Context_.Language() : lgPortuguese;
    for (const TWarning& warning : warnings) {
        QueueRequestEmail(Context_.Sender, Context_.FilesFolder, language, warning.Recipients, warning.Kind,
                          warning.Request);
    }
    if (!warnings.empty()) {
        Log(TLogLevel::Info, kArea, std::to_string(warnings.size()) + " deadline warning(s) queued");
    }
}

// --- Near deadlines -------------------------------------------------------------------------------------

TRequestEndingThread::TRequestEndingThread(const TMonitorContext& context, bool adminCopy, int32_t hours)
    : TDeadlineMonitor(context, adminCopy, mkEnding), Hours_(hours) {}

TRequestEndingThread::~TRequestEndingThread() { Stop(); }

void TRequestEndingThread::Pass(std::vector<TWarning>& warnings) {
    TDateTime cleared = -1;
    std::set<int32_t> warned = Memory_->Warned(Key_, cleared);
    const TDateTime now = Now();
    // The list resets when it was never cleared or when at least 60 whole hours have passed. A
    // clearing 59.9 hours ago counts as 59 hours and keeps the list.
    if (cleared < 0 || WholeHoursBetween(now, cleared) >= 60) {
        Memory_->SetCleared(Key_, now, TRequestMonitorMemory::TForget::ForgetWarned);
        warned.clear();
    }
    // Administrators are added only with the copy flag, and technicians only for a request that is
    // still opened.
    const TStringArray administrators = AdminCopy_ ? Functions_->GetUserEmails(utAdministrator) : TStringArray{};
    const TStringArray technicians = Functions_->GetUserEmails(utTechnician);
    for (const int32_t code : Memory_->Candidates("P_REQUESTS_ENDING", Hours_)) {
        if (warned.contains(code)) continue;
        TFullRequestData request;
        if (!Requests_->Select(code, request)) continue;
        TStringArray recipients;
        if (request.State.STATE == rsOpened) AddAddresses(technicians, recipients);
        AddAddresses(administrators, recipients);
        AddAddresses({request.ReservedBy.EMAIL}, recipients);
        // Nobody to tell: not remembered, so a later pass tries again.
        if (recipients.empty()) continue;
        warnings.push_back({std::move(recipients), ekDeadlineNear, std::move(request)});
        Memory_->Remember(Key_, code);
    }
}

// --- Passed deadlines -----------------------------------------------------------------------------------

TRequestExceededThread::TRequestExceededThread(const TMonitorContext& context, bool adminCopy)
    : TDeadlineMonitor(context, adminCopy, mkOverdue) {}

TRequestExceededThread::~TRequestExceededThread() { Stop(); }

void TRequestExceededThread::Pass(std::vector<TWarning>& warnings) {
    TDateTime lastPass = -1;
    std::set<int32_t> warned = Memory_->Warned(Key_, lastPass);
    const TDateTime now = Now();
    // Decided before the administrator check, so a pass that returns early leaves both the warned
    // set and the time untouched.
    const bool forget = lastPass < 0 || WholeHoursBetween(now, lastPass) >= 24;
    TStringArray administrators;
    if (AdminCopy_) AddAddresses(Functions_->GetUserEmails(utAdministrator), administrators);
    // Without an administrator to tell nothing is sent, and the time of the last pass stays.
    if (administrators.empty()) return;
    if (forget) warned.clear();
    // Every pass that reaches this point stores its own time, even with KeepWarned. The 24 hours
    // are therefore measured from the previous pass, not from the last clearing. Passes every 5
    // minutes never reach it, so each overdue request is warned once until the monitor pauses for
    // a day.
    Memory_->SetCleared(Key_, now,
                        forget ? TRequestMonitorMemory::TForget::ForgetWarned
                               : TRequestMonitorMemory::TForget::KeepWarned);
    for (const int32_t code : Memory_->Candidates("P_REQUESTS_EXCEEDED", -1)) {
        if (warned.contains(code)) continue;
        TFullRequestData request;
        if (!Requests_->Select(code, request)) continue;
        // Remembered before sending is even considered, because the recipients always hold at
        // least the administrators.
        Memory_->Remember(Key_, code);
        TStringArray recipients = administrators;
        AddAddresses({request.ReservedBy.EMAIL}, recipients);
        warnings.push_back({std::move(recipients), ekDeadlinePassed, std::move(request)});
    }
}

// --- The pair -------------------------------------------------------------------------------------------

TDeadlineMonitors::TDeadlineMonitors(const TMonitorContext& context, const TConfigurationData& configuration,
                                     bool smtpComplete)
    : Overdue_(std::make_unique<TRequestExceededThread>(context, configuration.HELP_DESK_SEND_EMAIL_ADMIN)),
      Ending_(std::make_unique<TRequestEndingThread>(context, configuration.HELP_DESK_SEND_EMAIL_ADMIN,
                                                     configuration.HELP_DESK_SEND_EMAIL_ENDING)) {
    // The overdue monitor needs both its setting and complete SMTP settings. The ending monitor
    // starts whatever the SMTP state.
    if (configuration.HELP_DESK_SEND_EMAIL_TIMEOUT && smtpComplete) Overdue_->Start();
    // A negative number of hours switches the near-deadline warning off.
    if (configuration.HELP_DESK_SEND_EMAIL_ENDING >= 0) Ending_->Start();
}

TDeadlineMonitors::~TDeadlineMonitors() {
    // The ending monitor goes first. Each monitor's destructor calls Stop before its members go.
    Ending_.reset();
    Overdue_.reset();
}

std::unique_ptr<TBackgroundWork> StartDeadlineMonitors(TIWServerController& controller,
                                                       const TConfigurationData& configuration) {
    TSMTPThread& sender = controller.SMTP();
    // Complete means a host, a non-zero port, a user name and a password are all set.
    const bool smtpComplete = !sender.GetSetting(TSMTPThread::kSettingHost).empty() && sender.GetPort() != 0 &&
                              !sender.GetSetting(TSMTPThread::kSettingUserName).empty() &&
                              !sender.GetSetting(TSMTPThread::kSettingPassword).empty();
    const TMonitorContext context{controller.DatabaseConnection, sender, controller.FilesFolder(),
                                  [&controller] { return static_cast<int>(controller.Language()); },
                                  controller.MonitorInterval()};
    return std::make_unique<TDeadlineMonitors>(context, configuration, smtpComplete);
}
