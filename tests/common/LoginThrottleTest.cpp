/*
 * Tests TLoginThrottle, which counts failed logins per user and per address and turns counts past
 * a free allowance into a wait that doubles up to a ceiling. The fixture swaps the throttle's
 * clock for a lambda that reads Now_, so tests move time by adding to Now_ instead of sleeping.
 * Fail records failures through Failed. Delay asks how long a given user and address must wait at
 * the current Now_. Succeeded clears a user's count, and ForgetAfter of quiet time clears both
 * kinds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/LoginThrottle.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A throttle on a clock the test moves by hand.
class LoginThrottleTest : public ::testing::Test {
protected:
    // The lambda captures this, so the fixture must outlive any throttle it makes; every throttle
    // in a test reads the same Now_.
    TLoginThrottle Make(TLoginThrottle::TOptions options = {}) {
        options.Now = [this] { return Now_; };
        return TLoginThrottle(std::move(options));
    }

    void Fail(TLoginThrottle& throttle, const std::string& user, const std::string& address, int times = 1) {
        for (int i = 0; i < times; ++i)
            throttle.Failed("test", user, address);
    }

    // Starts 1000 hours after the clock's epoch; tests only move it forward.
    TLoginThrottle::TClock::time_point Now_{std::chrono::hours(1000)};
};

// With 3 free failures and a 1 s first delay, failures 3, 4 and 5 give 1, 2 and 4 s. Failure 6
// would give 8 s but is capped at 5 s.
TEST_F(LoginThrottleTest, TheDelayOfAUserGrowsAfterTheFreeFailuresUpToTheCeiling) {
    TLoginThrottle::TOptions options;
    options.FreeFailuresPerUser = 3;
    options.FirstDelay = 1s;
    options.MaxDelay = 5s;
    auto throttle = Make(options);
    // Each failure comes from another address, so only the user's count is at work.
    const milliseconds expected[] = {0s, 0s, 1s, 2s, 4s, 5s, 5s};
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
        Fail(throttle, "oper", "10.0.0." + std::to_string(i));
        EXPECT_EQ(throttle.Delay("oper", "10.0.1.1"), expected[i]) << "after failure " << i + 1;
    }
    // The same account whatever the letter case and surrounding blanks.
    EXPECT_EQ(throttle.Delay(" OPER ", "10.0.1.1"), 5s);
    EXPECT_EQ(throttle.Delay("other", "10.0.1.1"), 0s);

    // The wait runs from the last failure: 5 s less 2 s leaves 3 s, and 3 s later nothing.
    Now_ += 2s;
    EXPECT_EQ(throttle.Delay("oper", "10.0.1.1"), 3s);
    Now_ += 3s;
    EXPECT_EQ(throttle.Delay("oper", "10.0.1.1"), 0s);
}

// The four failures use four users, so no user passes its own allowance. The address reaches its
// allowance of 4 and waits FirstDelay; another address waits nothing.
TEST_F(LoginThrottleTest, AnAddressGuessingAtManyUsersIsDelayedAfterItsOwnFreeFailures) {
    TLoginThrottle::TOptions options;
    options.FreeFailuresPerAddress = 4;
    options.FirstDelay = 1s;
    auto throttle = Make(options);
    for (int i = 0; i < 4; ++i)
        Fail(throttle, "user" + std::to_string(i), "192.0.2.7");
    EXPECT_EQ(throttle.Delay("anyone", "192.0.2.7"), 1s);
    EXPECT_EQ(throttle.Delay("anyone", "192.0.2.8"), 0s);
}

// Three failures against 2 free give the user 2 s, and the address (3 of 3 free) 1 s. After 5 s
// both have run out.
TEST_F(LoginThrottleTest, SuccessForgetsTheUserButNotTheAddressAndQuietTimeForgetsBoth) {
    TLoginThrottle::TOptions options;
    options.FreeFailuresPerUser = 2;
    options.FreeFailuresPerAddress = 3;
    options.FirstDelay = 1s;
    options.ForgetAfter = 10min;
    auto throttle = Make(options);
    Fail(throttle, "oper", "192.0.2.7", 3);
    Now_ += 5s;
    EXPECT_EQ(throttle.Delay("oper", "192.0.2.9"), 0s);
    // Succeeded takes only a user name, so address counts stay; "Oper" finds the count kept under
    // "oper".
    throttle.Succeeded("Oper");
    // The count starts again from nothing: one more failure is free.
    Fail(throttle, "oper", "192.0.2.9");
    EXPECT_EQ(throttle.Delay("oper", "192.0.2.9"), 0s);
    // The address had used its free failures before the success.
    Fail(throttle, "someone", "192.0.2.7");
    // The address now has 4 failures against 3 free, one step past the first delay: 2 s.
    EXPECT_EQ(throttle.Delay("else", "192.0.2.7"), 2s);

    // Ten quiet minutes reach ForgetAfter, so this failure starts a new count of one, inside the
    // allowance.
    Now_ += 10min;
    Fail(throttle, "someone", "192.0.2.7");
    EXPECT_EQ(throttle.Delay("else", "192.0.2.7"), 0s);
}

// Each round moves the clock 1 ms, giving entries distinct times. With room for 50 entries, the
// names not seen for longest are dropped, while "admin", failing every round, stays recent.
TEST_F(LoginThrottleTest, InventedNamesDoNotGrowTheTablesWithoutEndNorEvictTheNameUnderAttack) {
    TLoginThrottle::TOptions options;
    options.FreeFailuresPerUser = 1;
    options.FirstDelay = 1h;
    options.MaxDelay = 1h;
    options.MaxEntries = 50;
    auto throttle = Make(options);
    for (int i = 0; i < 1000; ++i) {
        Now_ += 1ms;
        Fail(throttle, "admin", "");
        Fail(throttle, "invented" + std::to_string(i), "");
    }
    // The oldest entries went; the one that keeps failing stayed.
    EXPECT_GT(throttle.Delay("admin", ""), 59min);
    EXPECT_EQ(throttle.Delay("invented0", ""), 0s);
    EXPECT_GT(throttle.Delay("invented999", ""), 59min);
}

}  // namespace
