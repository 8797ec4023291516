#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Slows password guessing. Failed attempts are counted per user name and per client address; after a few
// free failures each further failure makes the next attempt of that name, or from that address, wait a
// delay that doubles up to a ceiling. An attempt made while its delay runs is refused without checking
// the password, so guesses made during the delay teach nothing. One throttle serves the web log-in, the
// recovery answer and the FTP log-in, so guesses spread over the three count together. Thread-safe.
class TLoginThrottle {
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;

    struct TOptions {
        // Failures before the first delay. An address is shared by everyone behind one router, so it gets
        // more.
        int FreeFailuresPerUser = 3;
        int FreeFailuresPerAddress = 10;
        std::chrono::milliseconds FirstDelay{1000};
        std::chrono::milliseconds MaxDelay{60000};
        // A name or address without a failure for this long starts afresh.
        std::chrono::milliseconds ForgetAfter{std::chrono::minutes(15)};
        // Per table; a guesser inventing names cannot make the throttle grow without end.
        std::size_t MaxEntries = 10000;
        // steady_clock::now when empty.
        TNow Now;
    };

    TLoginThrottle();
    explicit TLoginThrottle(TOptions options);

    // How long an attempt of this user from this address must still wait; zero when it may be checked now.
    std::chrono::milliseconds Delay(std::string_view user, std::string_view address) const;

    // Records a failed attempt (wrong password or answer, unknown user name) and logs it under the area.
    void Failed(std::string_view area, std::string_view user, std::string_view address);
    // Logs an attempt refused while its delay ran.
    void Refused(std::string_view area, std::string_view user, std::string_view address,
                 std::chrono::milliseconds delay) const;
    // A successful log-in forgets the failures of the user name. Those of the address stay until they are
    // forgotten: one good account must not wipe the record of guesses at others.
    void Succeeded(std::string_view user);

private:
    struct TEntry {
        int Failures = 0;
        TClock::time_point Last;
        TClock::time_point BlockedUntil;
    };
    using TTable = std::unordered_map<std::string, TEntry>;

    TClock::time_point Now() const;
    std::chrono::milliseconds DelayAfter(int failures, int freeFailures) const;
    void Record(TTable& table, const std::string& key, int freeFailures, TClock::time_point now);
    void MakeRoom(TTable& table, TClock::time_point now);
    std::chrono::milliseconds Remaining(const TTable& table, const std::string& key,
                                        TClock::time_point now) const;

    const TOptions Options_;
    mutable std::mutex Mutex_;
    TTable Users_;
    TTable Addresses_;
};
