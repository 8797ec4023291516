#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/Config.h"
#include "data/DatabaseAccess.h"
#include "database/ResultSet.h"

struct TConfigurationData {
    bool OCCURRENCE_SELECT_OPERATOR = false;
    bool OCCURRENCE_SELECT_DATETIME = false;
    bool HELP_DESK_SEND_EMAIL_TIMEOUT = false;
    int32_t HELP_DESK_SEND_EMAIL_ENDING = 0;  // hours before a deadline; 0 = no warning
    bool HELP_DESK_SEND_EMAIL_ADMIN = false;
    std::string GENERAL_COMPANY_NAME;
    int32_t Language = 1;  // 1 Portuguese (Brazil), 2 English; kept in the settings file
};

void ReadConfiguration(const TResultSet& row, TConfigurationData& configuration);

// The configuration row and the server language. One object serves the whole process; its lock keeps
// saves (row and language) whole and the shared command to one caller at a time. The change callback runs
// after the lock is released, so it may use this object or take locks of its own; when saves overlap,
// the last callback always carries the last saved record.
class TConfiguration : public TDatabaseAccess {
public:
    using TChangeCallback = std::function<void(const TConfigurationData&)>;

    // The language lives in the settings file at settingsPath, read through a reader of this object's own.
    TConfiguration(TDatabaseConnection& connection, const std::string& settingsPath);

    void SetOnChange(TChangeCallback callback);
    void Select(TConfigurationData& configuration);
    // Stores the record; the change callback has seen it (or a later one) when this returns, unless a
    // callback of an overlapping save is still running: that caller then delivers this record too.
    void Update(const TConfigurationData& configuration);

private:
    int32_t ReadLanguage();
    // Calls the callback until it has seen the last saved record; one thread at a time delivers.
    void NotifyChange();

    TConfig Settings_;
    TChangeCallback OnChange_;
    std::mutex Lock_;
    // Guarded by Lock_: the last saved record, how many saves there were, how many the callback has seen,
    // and whether a thread is delivering.
    TConfigurationData Saved_;
    uint64_t SavedCount_ = 0;
    uint64_t NotifiedCount_ = 0;
    bool Notifying_ = false;
};
