#include "common/WorkerThread.h"

#include <string>

#include "common/Log.h"

namespace {

std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

}  // namespace

bool RunPass(std::string_view area, const std::function<void()>& pass) {
    try {
        pass();
        return true;
    } catch (...) {
        Log(TLogLevel::Error, area, "pass failed, going on with the next: " + Describe(std::current_exception()));
        return false;
    }
}

TWorkerThread::~TWorkerThread() {
    Stop();
}

void TWorkerThread::Start() {
    const std::lock_guard lock(control_);
    if (thread_.joinable() || terminated_)
        return;
    thread_ = std::thread(&TWorkerThread::Run, this);
}

void TWorkerThread::QueueTerminate() {
    {
        // Set under the lock so a thread between its check and its wait cannot miss the wake-up.
        const std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TWorkerThread::WaitForEnd() {
    const std::lock_guard lock(control_);
    // A thread cannot wait for its own end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TWorkerThread::Stop() {
    QueueTerminate();
    WaitForEnd();
}

std::exception_ptr TWorkerThread::Failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

bool TWorkerThread::WaitFor(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, period, [this] { return terminated_.load(); });
    return terminated_;
}

void TWorkerThread::Run() {
    try {
        Execute();
    } catch (...) {
        // An error outside any request has nobody to report to; it ends this thread only.
        const std::exception_ptr failure = std::current_exception();
        Log(TLogLevel::Error, "thread", "a background thread ended on an error: " + Describe(failure));
        const std::lock_guard lock(mutex_);
        failure_ = failure;
    }
}

void QueueTerminate(TWorkerThread& thread) {
    thread.QueueTerminate();
}
