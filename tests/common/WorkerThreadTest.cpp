#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "common/WorkerThread.h"

using namespace std::chrono_literals;

namespace {

// Sleeps in long waits, like a deadline monitor between passes.
class TSleeper : public TWorkerThread {
public:
    explicit TSleeper(bool fail = false) : fail_(fail) {}
    ~TSleeper() override { Stop(); }

    std::atomic<int> passes{0};
    std::atomic<bool> waiting{false};

protected:
    void Execute() override {
        if (fail_)
            throw std::runtime_error("database gone");
        waiting = true;
        while (!WaitFor(1h))
            ++passes;
    }

private:
    bool fail_;
};

TEST(WorkerThread, StopWakesAWaitingThreadAtOnce) {
    TSleeper sleeper;
    sleeper.Start();
    while (!sleeper.waiting)
        std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    QueueTerminate(sleeper);
    sleeper.WaitForEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_TRUE(sleeper.Terminated());
    EXPECT_EQ(sleeper.passes, 0);
}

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

TEST(WorkerThread, ANeverStartedThreadStopsAndNeverRuns) {
    TSleeper sleeper;
    sleeper.Stop();
    sleeper.Start();
    sleeper.WaitForEnd();
    EXPECT_FALSE(sleeper.waiting);
}

TEST(WorkerThread, AnExceptionEndsOnlyTheThread) {
    TSleeper failing(true);
    failing.Start();
    failing.WaitForEnd();
    ASSERT_TRUE(failing.Failure());
    EXPECT_THROW(std::rethrow_exception(failing.Failure()), std::runtime_error);
}

}  // namespace
