#pragma once

#include "common/DateTime.h"
#include "database/DatabaseConnection.h"

// Seven occurrences on two days two days apart, 1 May 2026 (two, the last at 23:59:59) and 3 May 2026
// (five, the first at 00:00:00):
//   1  1 May 08:00     Intrusão (11)  cameras 21 and 22  Área "Norte" (list item 9011), Local "Galpão Três",
//                                                       Andar "12" (number item 9031)
//   2  1 May 23:59:59  Alarme (12)    camera 23
//   3  3 May 00:00     Intrusão       camera 21          Área "Norte"
//   4  3 May 10:00     Alarme         camera 22          Local "galpao um", Andar "120"
//   5-7 3 May 10:00    Alarme
// Operator 2 recorded all of them.
namespace chart_fixture {

inline TDateTime At(int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({2026, 5, day, hour, minute, second, 0});
}

constexpr int32_t kAreaField = 901, kNorthItem = 9011, kSouthItem = 9012, kPlaceField = 902, kPlaceItem = 9021,
                  kFloorField = 903, kFloorItem = 9031;

inline void StoreOccurrences(TDatabaseConnection& connection) {
    connection.Execute(
        "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (11, 1, 'Intrusão', 1), "
        "(12, 2, 'Alarme', 1)");
    connection.Execute(
        "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, CHANGE_PASSWORD) VALUES "
        "(2, 2, 'Bruno', 1, 'bruno', 0)");
    connection.Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (2, 2)");
    connection.Execute(
        "INSERT INTO T_CAMERAS (CODE_PK, NAME, ENABLED) VALUES (21, 'CAM-A', 1), (22, 'CAM-B', 1), (23, 'CAM-C', 1)");
    const struct {
        TDateTime When;
        int64_t Type;
    } rows[] = {{At(1, 8), 11}, {At(1, 23, 59, 59), 12}, {At(3), 11},     {At(3, 10), 12},
                {At(3, 10), 12}, {At(3, 10), 12},         {At(3, 10), 12}};
    int64_t code = 0;
    for (const auto& row : rows) {
        connection.Execute(
            "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, OCCURRENCE, "
            "ARRANGEMENTS, DATE) VALUES (?, ?, ?, 2, 2, 'Ocorrência', 'Providência', ?)",
            {++code, TDbTimestamp{row.When}, row.Type, TDbTimestamp{row.When}});
    }
    connection.Execute(
        "INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (1, 21), (1, 22), (2, 23), (3, 21), (4, 22)");
    connection.Execute(
        "INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, ENABLED, FIELD_TYPE) VALUES "
        "(901, 'Área', 0, 1, 3), (902, 'Local', 0, 1, 0), (903, 'Andar', 0, 1, 1)");
    connection.Execute(
        "INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES "
        "(9011, 901, 'Norte', 1), (9012, 901, 'Sul', 1), (9021, 902, 'Local', 1), (9031, 903, 'Andar', 1)");
    connection.Execute(
        "INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM, VALUE) VALUES "
        "(1, 9011, NULL), (1, 9021, 'Galpão Três'), (1, 9031, '12'), (3, 9011, NULL), (4, 9021, 'galpao um'), "
        "(4, 9031, '120')");
}

}  // namespace chart_fixture
