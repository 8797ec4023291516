#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/DateTime.h"
#include "database/DatabaseConnection.h"

// Files and rows for the tests of occurrences and their upload folders.

inline void WriteTestFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadTestFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes a file or folder look last changed that long ago.
inline void AgeTestFile(const std::filesystem::path& path, std::chrono::hours age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// The first enabled occurrence type, made when there is none.
inline int64_t TestOccurrenceType(TDatabaseConnection& connection) {
    TResultSet types = connection.Query("SELECT MIN(CODE_PK) AS K FROM T_OCCURRENCE_TYPES");
    if (!types.FieldAt(0, "K").IsNull()) return types.FieldAt(0, "K").AsInt64();
    connection.Execute("INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
    return connection.Query("SELECT MIN(CODE_PK) AS K FROM T_OCCURRENCE_TYPES").FieldAt(0, "K").AsInt64();
}

// Stores an occurrence's row the way the insert does, and moves no file: the state a stop between the two
// leaves behind. Gives the occurrence number.
inline int32_t StoreOccurrenceRowOnly(TDatabaseConnection& connection, const std::string& temporaryName) {
    const TDbValue day = TDbTimestamp{EncodeDate(2024, 6, 1)};
    return connection
        .Call("P_OCCURRENCE_INSERT", {{"@OCCURRENCE_DATE", TParamKind::DateTime, day},
                                      {"@OCCURRENCE_TYPE", TParamKind::Integer, TestOccurrenceType(connection)},
                                      {"@OPERATOR", TParamKind::Integer, int64_t{1}},
                                      {"@OCCURRENCE", TParamKind::String, std::string("Gate forced")},
                                      {"@ARRANGEMENTS", TParamKind::String, {}},
                                      {"@OWNER", TParamKind::Integer, int64_t{1}},
                                      {"@DATE", TParamKind::DateTime, day},
                                      {"@TEMPORARY_NAME", TParamKind::String, temporaryName}})
        .ReturnValue;
}
