#pragma once

#include <cstdint>
#include <string>

#include "database/DatabaseConnection.h"
#include "common/DateTime.h"

// Stored records that refer to a device, as the occurrence and help-desk registers write them.

inline int64_t CountRows(TDatabaseConnection& connection, const std::string& table) {
    return connection.Query("SELECT COUNT(*) AS N FROM " + table).FieldAt(0, "N").AsInt64();
}

// An occurrence, attended by the built-in administrator, naming the camera.
inline void UseCameraInOccurrence(TDatabaseConnection& connection, int32_t camera) {
    if (CountRows(connection, "T_OCCURRENCE_TYPES") == 0)
        connection.Execute("INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
    const TDbTimestamp moment{EncodeDate(2024, 5, 1)};
    connection.Execute(
        "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
        "VALUES (?, (SELECT MIN(CODE_PK) FROM T_OCCURRENCE_TYPES), 1, ?)",
        {moment, moment});
    connection.Execute(
        "INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES ((SELECT MAX(CODE) FROM "
        "T_OCCURRENCES), ?)",
        {int64_t{camera}});
}

// A resolved request naming the device among those repaired: `table` is T_REQUESTS_END_CAMERAS,
// T_REQUESTS_END_IO_CONTROLLERS or T_REQUESTS_END_VIDEO_SERVERS and `column` its device column.
inline void UseDeviceInResolution(TDatabaseConnection& connection, const std::string& table,
                                  const std::string& column, int32_t device) {
    if (CountRows(connection, "T_REQUEST_TYPES") == 0) {
        connection.Execute(
            "INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Manutenção', 1, 4)");
    }
    const TDbTimestamp moment{EncodeDate(2024, 5, 2)};
    connection.Execute(
        "INSERT INTO T_REQUESTS (REQUEST_TYPE, DATE, OPERATOR, TITLE) "
        "VALUES ((SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), ?, 1, 'Falha')",
        {moment});
    connection.Execute(
        "INSERT INTO T_REQUESTS_END (REQUEST, DATE) VALUES ((SELECT MAX(CODE) FROM T_REQUESTS), ?)",
        {moment});
    connection.Execute(
        "INSERT INTO " + table + " (REQUEST, " + column + ") VALUES ((SELECT MAX(CODE) FROM T_REQUESTS), ?)",
        {int64_t{device}});
}
