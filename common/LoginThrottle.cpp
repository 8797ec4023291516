/*
 * Keeps two tables of failure records under one mutex, one keyed by normalised user name, one by
 * client address. Failed counts a failure in both, sets each entry's BlockedUntil from DelayAfter
 * and logs the resulting wait. Delay returns the longer of the two remaining waits; when it is
 * nonzero the caller reports the attempt through Refused instead of checking the password.
 * MakeRoom bounds each table by dropping forgotten entries first, then those with the oldest last
 * failure.
 */
#include "common/LoginThrottle.h"

#include <algorithm>

#include "common/Log.h"
#include "common/Utils.h"

namespace {

using std::chrono::milliseconds;

// "Admin" and " admin " are the same account to the log-in, so they share one count.
std::string UserKey(std::string_view user) {
    return UpperText(TrimView(user));
}

std::string Describe(std::string_view user, std::string_view address) {
    return "user \"" + std::string(user) + "\" from " +
           (address.empty() ? std::string("?") : std::string(address));
}

}  // namespace

TLoginThrottle::TLoginThrottle() : TLoginThrottle(TOptions{}) {}

TLoginThrottle::TLoginThrottle(TOptions options) : Options_(std::move(options)) {}

TLoginThrottle::TClock::time_point TLoginThrottle::Now() const {
    return Options_.Now ? Options_.Now() : TClock::now();
}

// With defaults (3 free, 1 s first, 60 s ceiling): failures 1 and 2 wait 0, the 3rd waits 1 s, the
// 4th 2 s, the 9th 64 s, cut to 60 s.
milliseconds TLoginThrottle::DelayAfter(int failures, int freeFailures) const {
    if (failures < freeFailures)
        return milliseconds::zero();
    // Doubling, with the shift bounded so that it cannot overflow before the ceiling applies.
    const int doublings = std::min(failures - freeFailures, 30);
    const auto delay = Options_.FirstDelay * (int64_t{1} << doublings);
    return std::min<milliseconds>(delay, Options_.MaxDelay);
}

milliseconds TLoginThrottle::Remaining(const TTable& table, const std::string& key,
                                       TClock::time_point now) const {
    const auto entry = table.find(key);
    // A missing entry or one whose block has passed gives zero.
    if (entry == table.end() || entry->second.BlockedUntil <= now)
        return milliseconds::zero();
    // Rounded up: a remaining 0.4 ms is still a wait.
    return std::chrono::ceil<milliseconds>(entry->second.BlockedUntil - now);
}

milliseconds TLoginThrottle::Delay(std::string_view user, std::string_view address) const {
    const auto now = Now();
    std::lock_guard lock(Mutex_);
    // The longer wait applies, so a fresh name from a blocked address still waits.
    return std::max(Remaining(Users_, UserKey(user), now), Remaining(Addresses_, std::string(address), now));
}

void TLoginThrottle::MakeRoom(TTable& table, TClock::time_point now) {
    // Only runs when a new key is about to enter a full table.
    if (table.size() < Options_.MaxEntries)
        return;
    std::erase_if(table, [&](const auto& item) {
        return item.second.BlockedUntil <= now && now - item.second.Last >= Options_.ForgetAfter;
    });
    // When too few entries expired, the one with the oldest last failure goes, one at a time,
    // until a new entry fits; each pass scans the whole table.
    while (!table.empty() && table.size() >= Options_.MaxEntries) {
        const auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
            return a.second.Last < b.second.Last;
        });
        table.erase(oldest);
    }
}

void TLoginThrottle::Record(TTable& table, const std::string& key, int freeFailures, TClock::time_point now) {
    auto entry = table.find(key);
    if (entry == table.end()) {
        MakeRoom(table, now);
        entry = table.emplace(key, TEntry{}).first;
    } else if (now - entry->second.Last >= Options_.ForgetAfter) {
        entry->second = TEntry{};
    }
    TEntry& record = entry->second;
    ++record.Failures;
    record.Last = now;
    record.BlockedUntil = now + DelayAfter(record.Failures, freeFailures);
}

void TLoginThrottle::Failed(std::string_view area, std::string_view user, std::string_view address) {
    const auto now = Now();
    milliseconds delay;
    int userFailures;
    {
        std::lock_guard lock(Mutex_);
        const std::string key = UserKey(user);
        Record(Users_, key, Options_.FreeFailuresPerUser, now);
        // An empty address is never recorded; Remaining below then finds no entry for it and gives
        // zero.
        if (!address.empty())
            Record(Addresses_, std::string(address), Options_.FreeFailuresPerAddress, now);
        // Record has just made sure the entry exists, so operator[] inserts nothing.
        userFailures = Users_[key].Failures;
        delay = std::max(Remaining(Users_, key, now), Remaining(Addresses_, std::string(address), now));
    }
    // Built and logged after the lock is released, so writing to standard error never holds up
    // other log-ins.
    std::string text = "failed log-in of " + Describe(user, address) + " (" + std::to_string(userFailures) +
                       " in a row for the user)";
    if (delay > milliseconds::zero())
        text += "; the next attempt waits " + std::to_string(delay.count()) + " ms";
    Log(TLogLevel::Warning, area, text);
}

void TLoginThrottle::Refused(std::string_view area, std::string_view user, std::string_view address,
                             milliseconds delay) const {
    Log(TLogLevel::Warning, area,
        "log-in of " + Describe(user, address) + " refused unchecked: " + std::to_string(delay.count()) +
            " ms of its delay remain");
}

void TLoginThrottle::Succeeded(std::string_view user) {
    std::lock_guard lock(Mutex_);
    // Only the user table is cleared; an unknown name erases nothing.
    Users_.erase(UserKey(user));
}
