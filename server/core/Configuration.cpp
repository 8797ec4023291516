/*
 * Reads and saves the single configuration row through stored procedures, and keeps the server
 * language in the settings file through a TConfig reader of this object's own. Select and Update
 * hold Lock_ while they use the shared command and the settings reader, because the reader keeps
 * its open key as state. Update then records a copy of the save and raises a count. It delivers
 * the change callback outside the lock through NotifyChange. When saves overlap, only the thread
 * that finds Notifying_ false delivers; the others return early and rely on its loop.
 */
#include "core/Configuration.h"

#include "data/RecordHelpers.h"

namespace {

// Same path as kLanguageKeyPath, so the value lives in the [Global] section.
constexpr const char* kLanguageKey = "SOFTWARE\\Quorvex\\Global\\Language";
constexpr const char* kLanguageValue = "ActiveLanguage";

}  // namespace

void ReadConfiguration(const TResultSet& row, TConfigurationData& configuration) {
    configuration.OCCURRENCE_SELECT_OPERATOR = row.FieldByName("OCCURRENCE_SELECT_OPERATOR").AsBoolean();
    configuration.OCCURRENCE_SELECT_DATETIME = row.FieldByName("OCCURRENCE_SELECT_DATETIME").AsBoolean();
    configuration.HELP_DESK_SEND_EMAIL_TIMEOUT = row.FieldByName("HELP_DESK_SEND_EMAIL_TIMEOUT").AsBoolean();
    configuration.HELP_DESK_SEND_EMAIL_ENDING = row.FieldByName("HELP_DESK_SEND_EMAIL_ENDING").AsInteger();
    configuration.HELP_DESK_SEND_EMAIL_ADMIN = row.FieldByName("HELP_DESK_SEND_EMAIL_ADMIN").AsBoolean();
    configuration.GENERAL_COMPANY_NAME = row.FieldByName("GENERAL_COMPANY_NAME").AsString();
}

TConfiguration::TConfiguration(TDatabaseConnection& connection, const std::string& settingsPath)
    : TDatabaseAccess(connection), Settings_(settingsPath) {}

void TConfiguration::SetOnChange(TChangeCallback callback) {
    std::lock_guard lock(Lock_);
    OnChange_ = std::move(callback);
}

int32_t TConfiguration::ReadLanguage() {
    // With canCreate a missing file or section still opens and reads as the default; a failed open
    // also gives language 1.
    if (!Settings_.OpenKey(kLanguageKey, true)) return 1;
    // ReadInteger falls back to 1 for a missing, non-numeric or out-of-range value, so this never
    // throws on bad content.
    const int32_t language = Settings_.ReadInteger(kLanguageValue, 1);
    Settings_.CloseKey();
    return language;
}

void TConfiguration::Select(TConfigurationData& configuration) {
    std::lock_guard lock(Lock_);
    Prepare("P_CONFIGURATIONS_SELECT", false);
    {
        const TOpenedCommand opened(Command());
        // Reset first so an empty result (Eof at once) yields the struct's defaults, not the
        // caller's old values.
        configuration = TConfigurationData{};
        if (!Command().Eof()) ReadConfiguration(Command().Rows(), configuration);
    }
    configuration.Language = ReadLanguage();
}

void TConfiguration::Update(const TConfigurationData& configuration) {
    std::unique_lock lock(Lock_);
    Prepare("P_CONFIGURATIONS_UPDATE", false);
    AddBoolean("OCCURRENCE_SELECT_OPERATOR", configuration.OCCURRENCE_SELECT_OPERATOR);
    AddBoolean("OCCURRENCE_SELECT_DATETIME", configuration.OCCURRENCE_SELECT_DATETIME);
    AddBoolean("HELP_DESK_SEND_EMAIL_TIMEOUT", configuration.HELP_DESK_SEND_EMAIL_TIMEOUT);
    AddInteger("HELP_DESK_SEND_EMAIL_ENDING", configuration.HELP_DESK_SEND_EMAIL_ENDING);
    AddBoolean("HELP_DESK_SEND_EMAIL_ADMIN", configuration.HELP_DESK_SEND_EMAIL_ADMIN);
    AddString("GENERAL_COMPANY_NAME", configuration.GENERAL_COMPANY_NAME);
    Command().ExecProc();
    // A failed open skips the language without error. A throw from WriteInteger leaves Update
    // after the row is executed but before Saved_ and the callback are touched.
    if (Settings_.OpenKey(kLanguageKey, true)) {
        Settings_.WriteInteger(kLanguageValue, configuration.Language);
        Settings_.CloseKey();
    }
    // If another thread is already delivering, this save returns right after raising SavedCount_,
    // and that thread's loop picks the record up.
    Saved_ = configuration;
    ++SavedCount_;
    if (Notifying_) return;
    Notifying_ = true;
    // Unlocked before the callback so it may call into this object. Example: saves A and B
    // overlap. A delivers count 1 while B raises the count to 2 and returns. A's loop then sees 1
    // != 2 and delivers B's record.
    lock.unlock();
    NotifyChange();
}

void TConfiguration::NotifyChange() {
    std::unique_lock lock(Lock_);
    // Another save may land while the callback runs: deliver again until the last one has been seen.
    while (NotifiedCount_ != SavedCount_) {
        // Snapshot under the lock, so the callback sees one consistent record even while other
        // saves replace Saved_.
        const TChangeCallback callback = OnChange_;
        const TConfigurationData saved = Saved_;
        const uint64_t count = SavedCount_;
        lock.unlock();
        try {
            if (callback) callback(saved);
        } catch (...) {
            // A throwing callback clears Notifying_ so a later Update can deliver again.
            // NotifiedCount_ stays behind, so that delivery carries the newest record.
            lock.lock();
            Notifying_ = false;
            throw;
        }
        lock.lock();
        // Uses the snapshot's count, not the current SavedCount_, so a save that landed during the
        // callback keeps the loop running.
        NotifiedCount_ = count;
    }
    Notifying_ = false;
}
