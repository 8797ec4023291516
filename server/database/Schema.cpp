#include "database/Schema.h"

#include <string>

namespace {

constexpr const char* kVersionTable = "CREATE TABLE IF NOT EXISTS T_SCHEMA_VERSION (VERSION INTEGER NOT NULL)";

}  // namespace

int LatestSchemaVersion(TDatabaseBackend backend) {
    const auto scripts = SchemaScripts(backend);
    return scripts.empty() ? 0 : scripts.back().Version;
}

int CurrentSchemaVersion(TSqlContext& sql) {
    return static_cast<int>(DbValueAsInt64(sql.Scalar("SELECT MAX(VERSION) FROM T_SCHEMA_VERSION")));
}

void UpgradeSchema(TSqlContext& sql) {
    const bool sqlite = sql.Backend() == TDatabaseBackend::SQLite;
    sql.Execute(kVersionTable);
    for (const TSchemaScript& script : SchemaScripts(sql.Backend())) {
        sql.Execute(sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
        try {
            // Two servers starting on one database: the second waits here and then finds the work done.
            sql.LockTable("T_SCHEMA_VERSION");
            const int current = CurrentSchemaVersion(sql);
            if (current > LatestSchemaVersion(sql.Backend())) {
                throw TDatabaseError("the database holds schema version " + std::to_string(current) +
                                     ", newer than this program knows (" +
                                     std::to_string(LatestSchemaVersion(sql.Backend())) + ")");
            }
            // Versions are numbered by area and may land out of order (004 before 003): each script runs
            // once, when its own version is not recorded yet.
            const bool applied = !IsNull(sql.Scalar("SELECT VERSION FROM T_SCHEMA_VERSION WHERE VERSION = ?",
                                                    {int64_t{script.Version}}));
            if (!applied) {
                sql.ExecuteScript(script.Sql);
                sql.Execute("INSERT INTO T_SCHEMA_VERSION (VERSION) VALUES (?)", {int64_t{script.Version}});
            }
            sql.Execute("COMMIT");
        } catch (...) {
            try {
                sql.Execute("ROLLBACK");
            } catch (const TDatabaseError&) {
                // The connection is gone; the original error says why.
            }
            throw;
        }
    }
}
