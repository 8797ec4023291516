#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

// Runs one pass of a background loop. An exception is logged under the area and ends the pass only, so the
// loop goes on with its next pass; returns false when the pass failed.
bool RunPass(std::string_view area, const std::function<void()>& pass);

// A background thread that can be asked to stop while it sleeps. Derive, implement Execute, and call
// Stop() first thing in the derived destructor: the thread runs the derived Execute, so it must have ended
// before the derived members go away. The base destructor stops the thread too, as a last resort.
// Run each pass through RunPass, so that one failed pass does not end the thread:
//
//     void Execute() override {
//         while (!WaitFor(std::chrono::minutes(5))) RunPass("deadlines", [this] { CheckDeadlines(); });
//     }
class TWorkerThread {
public:
    TWorkerThread() = default;
    virtual ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // Runs Execute on a new thread; nothing happens once the thread has been started or asked to stop.
    void Start();

    // Marks the thread terminated and wakes it out of WaitFor at once. Does not wait for it to end.
    void QueueTerminate();

    // Waits until Execute has returned; returns at once when the thread was never started.
    void WaitForEnd();

    // QueueTerminate, then WaitForEnd. A thread that was never started will not start any more.
    void Stop();

    bool Terminated() const { return terminated_.load(); }

    // The exception that ended Execute, if one did; it is logged and kept here instead of ending the
    // process. Read it after WaitForEnd.
    std::exception_ptr Failure() const;

protected:
    virtual void Execute() = 0;

    // Sleeps for the period or until QueueTerminate, whichever comes first. Returns Terminated().
    bool WaitFor(std::chrono::milliseconds period);

private:
    void Run();

    std::atomic<bool> terminated_{false};
    std::mutex control_;        // guards starting and joining thread_
    mutable std::mutex mutex_;  // guards the wait and failure_
    std::condition_variable wake_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// The stop request of a worker thread: marks it terminated and wakes it; the caller then waits for it to end.
void QueueTerminate(TWorkerThread& thread);
