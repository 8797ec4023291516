#include "common/WorkerThread.h"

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
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
}

void QueueTerminate(TWorkerThread& thread) {
    thread.QueueTerminate();
}
