#pragma once

#include <span>

#include "database/SqlContext.h"

struct TSchemaScript {
    int Version;
    const char* Sql;
};

// The schema scripts of a backend, oldest first; built into the program from schema/<backend>/NNN_*.sql.
std::span<const TSchemaScript> SchemaScripts(TDatabaseBackend backend);

// The newest version the program knows.
int LatestSchemaVersion(TDatabaseBackend backend);

// Applies, each in a transaction of its own, every script newer than the version the database holds.
// A database newer than the program is refused: the program would misread it.
void UpgradeSchema(TSqlContext& sql);

int CurrentSchemaVersion(TSqlContext& sql);
