/*
 * Tests TWorkerThread through two subclasses. TSleeper waits an hour at a time in WaitFor. Its
 * tests show that a stop wakes that wait at once and that a stop given before the first wait, or
 * before Start, is not lost. They also show that an exception from Execute ends only that thread
 * and is kept in Failure. TFlakyMonitor runs each pass through RunPass with every other pass
 * throwing, showing that a failed pass is written to stderr and the next one still runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <stdexcept>

#include "common/WorkerThread.h"

using namespace std::chrono_literals;

namespace {

// Sleeps in long waits, like a deadline monitor between passes.
class TSleeper : public TWorkerThread {
public:
    explicit TSleeper(bool fail = false) : fail_(fail) {}
    // Stopping in the derived destructor ends the thread before this object's members are
    // destroyed, since Execute uses them.
    ~TSleeper() override { Stop(); }

    // Atomic because the worker writes these while the test thread reads them.
    std::atomic<int> passes{0};
    std::atomic<bool> waiting{false};

protected:
    void Execute() override {
        if (fail_)
            throw std::runtime_error("database gone");
        waiting = true;
        // WaitFor returns true once termination is asked for and false on timeout; with an hour's
        // timeout a prompt test sees no passes.
        while (!WaitFor(1h))
            ++passes;
    }

private:
    bool fail_;
};

TEST(WorkerThread, StopWakesAWaitingThreadAtOnce) {
    TSleeper sleeper;
    sleeper.Start();
    // Spin until Execute is in its loop, so the stop lands on a real wait.
    while (!sleeper.waiting)
        std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    QueueTerminate(sleeper);
    sleeper.WaitForEnd();
    // Two seconds is far below the hour-long wait, so the thread must have been woken, not timed
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_TRUE(sleeper.Terminated());
    EXPECT_EQ(sleeper.passes, 0);
}

// Stop right after Start, repeated to hit the case where the request comes before WaitFor begins.
TEST(WorkerThread, StopBeforeTheWaitBeginsIsNotLost) {
    // The stop may arrive before the thread reaches its first wait.
    for (int i = 0; i < 50; ++i) {
        TSleeper sleeper;
        sleeper.Start();
        const auto begin = std::chrono::steady_clock::now();
        sleeper.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    }
}

// After a Stop, Start must not run Execute, so waiting stays false.
TEST(WorkerThread, ANeverStartedThreadStopsAndNeverRuns) {
    TSleeper sleeper;
    sleeper.Stop();
    sleeper.Start();
    sleeper.WaitForEnd();
    EXPECT_FALSE(sleeper.waiting);
}

// A monitor whose every other pass fails, as one whose database comes and goes.
class TFlakyMonitor : public TWorkerThread {
public:
    ~TFlakyMonitor() override { Stop(); }

    // Waits until the thread has finished this many passes, failed or not.
    bool WaitForPasses(int count) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, 30s, [&] { return passes_ >= count; });
    }
    int Succeeded() {
        std::lock_guard lock(mutex_);
        return succeeded_;
    }

protected:
    // RunPass returns false when the function threw. Passes with an even count before them throw,
    // so of four passes the 2nd and 4th succeed.
    void Execute() override {
        while (!WaitFor(1ms)) {
            // The lock_guard inside the lambda is released while the exception unwinds, so the
            // lock taken after RunPass does not block on it.
            const bool ok = RunPass("monitor", [this] {
                std::lock_guard lock(mutex_);
                if (passes_ % 2 == 0) {
                    ++passes_;
                    done_.notify_all();
                    throw std::runtime_error("database gone");
                }
                ++passes_;
                done_.notify_all();
            });
            std::lock_guard lock(mutex_);
            if (ok)
                ++succeeded_;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int passes_ = 0;
    int succeeded_ = 0;
};

// Stderr is captured before Start so the first failed pass's message is caught. Stop joins the
// thread before the log and counts are read.
TEST(WorkerThread, AFailedPassIsLoggedAndTheNextPassRuns) {
    testing::internal::CaptureStderr();
    TFlakyMonitor monitor;
    monitor.Start();
    const bool reached = monitor.WaitForPasses(4);
    monitor.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reached);
    EXPECT_GE(monitor.Succeeded(), 2);
    EXPECT_NE(log.find("monitor: pass failed, going on with the next: database gone"), std::string::npos) << log;
}

// Failure holds the exception that ended Execute, and rethrowing gives back its type.
TEST(WorkerThread, AnExceptionEndsOnlyTheThread) {
    TSleeper failing(true);
    failing.Start();
    failing.WaitForEnd();
    ASSERT_TRUE(failing.Failure());
    EXPECT_THROW(std::rethrow_exception(failing.Failure()), std::runtime_error);
}

}  // namespace
