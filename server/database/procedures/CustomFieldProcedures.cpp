// Procedures of the custom fields: definitions, items, and the stored values of the four registers.
#include <array>
#include <string>

#include "database/Procedure.h"

namespace {

constexpr const char* kFieldColumns = "CODE, NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE";

// Refusals.
constexpr int32_t kNameExists = -1;
constexpr int32_t kInUse = -1;
// Update only: the field was deleted meanwhile.
constexpr int32_t kNoSuchField = -2;
// Item update only: the field holds no such item.
constexpr int32_t kNoSuchItem = -1;

// The tables holding filled-in values, and the column naming each value's owner.
struct TValueTable {
    const char* Table;
    const char* Owner;
};
constexpr std::array<TValueTable, 4> kValueTables = {{
    {"T_OCCURRENCES_CUSTOM_FIELDS", "OCCURRENCE"},
    {"T_REQUESTS_CUSTOM_FIELDS", "REQUEST"},
    {"T_REQUESTS_END_CUSTOM_FIELDS", "REQUEST_END"},
    {"T_REQUESTS_APPROVATION_CUSTOM_FIELDS", "REQUEST_APPROVATION"},
}};

TProcedureResult Returning(int32_t value) {
    return {value, {}};
}

bool Exists(TSqlContext& sql, const std::string& query, const std::vector<TDbValue>& values) {
    return !IsNull(sql.Scalar(query + " LIMIT 1", values));
}

// Whether a stored value of any register uses an item matching the condition on I (the item table).
bool ValuesUse(TSqlContext& sql, const std::string& itemCondition, const TDbValue& key) {
    for (const auto& [table, owner] : kValueTables) {
        if (Exists(sql,
                   std::string("SELECT 1 FROM ") + table +
                       " V INNER JOIN T_CUSTOM_FIELDS_ITEMS I ON I.CODE = V.CUSTOM_FIELD_ITEM WHERE " +
                       itemCondition,
                   {key})) {
            return true;
        }
    }
    return false;
}

// Field names are unique over all registers, compared without regard to case and accents as people read
// them; `self` is left out (0 on insert).
bool NameUsed(TSqlContext& sql, const TDbValue& name, const TDbValue& self) {
    return Exists(sql, "SELECT 1 FROM T_CUSTOM_FIELDS WHERE TV_FOLD(NAME) = TV_FOLD(?) AND CODE <> ?",
                  {name, self});
}

// A value select of one register: the field's name, the item's name, the typed text and the type. Ordered
// by field, then item, so that the rows of one multiple-choice field come together for the display pairs.
TProcedureResult SelectValues(TSqlContext& sql, const TProcedureArgs& args, const TValueTable& values) {
    return {0, sql.Query(std::string("SELECT F.NAME AS NAME, I.NAME AS ITEM_NAME, V.VALUE AS VALUE, "
                                     "F.FIELD_TYPE AS FIELD_TYPE FROM ") +
                             values.Table +
                             " V INNER JOIN T_CUSTOM_FIELDS_ITEMS I ON I.CODE = V.CUSTOM_FIELD_ITEM "
                             "INNER JOIN T_CUSTOM_FIELDS F ON F.CODE = I.CUSTOM_FIELD WHERE V." +
                             values.Owner + " = ? ORDER BY F.CODE, I.CODE",
                         {args[0]})};
}

// @NAME, @SYSTEM_REGISTER, @REQUIRED, @ENABLED, @FIELD_TYPE. Returns the new field's code, or −1.
TProcedureResult P_CUSTOM_FIELDS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_CUSTOM_FIELDS");
    if (NameUsed(sql, args[0], int64_t{0})) return Returning(kNameExists);
    const int64_t code = sql.InsertReturningKey(
        "INSERT INTO T_CUSTOM_FIELDS (NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) "
        "VALUES (?, ?, ?, ?, ?) RETURNING CODE",
        {args[0], args[1], args[2], args[3], args[4]});
    return Returning(static_cast<int32_t>(code));
}

// @CODE, @NAME, @SYSTEM_REGISTER, @REQUIRED, @ENABLED, @FIELD_TYPE. Returns 0, −1 for a name in use, −2 when
// there is no such field.
TProcedureResult P_CUSTOM_FIELDS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_CUSTOM_FIELDS");
    if (NameUsed(sql, args[1], args[0])) return Returning(kNameExists);
    const int64_t changed = sql.Execute(
        "UPDATE T_CUSTOM_FIELDS SET NAME = ?, SYSTEM_REGISTER = ?, REQUIRED = ?, ENABLED = ?, "
        "FIELD_TYPE = ? WHERE CODE = ?",
        {args[1], args[2], args[3], args[4], args[5], args[0]});
    return Returning(changed == 0 ? kNoSuchField : 0);
}

// @CODE. Returns −1, deleting nothing, while a stored value of any register uses one of the field's items;
// otherwise the field goes with its items (cascade) and 0 comes back.
TProcedureResult P_CUSTOM_FIELDS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    if (ValuesUse(sql, "I.CUSTOM_FIELD = ?", args[0])) return Returning(kInUse);
    sql.Execute("DELETE FROM T_CUSTOM_FIELDS WHERE CODE = ?", {args[0]});
    return Returning(0);
}

// @SYSTEM_REGISTER (NULL for every register), @DISABLED. In the order the fields were created.
TProcedureResult P_CUSTOM_FIELDS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query = std::string("SELECT ") + kFieldColumns + " FROM T_CUSTOM_FIELDS WHERE 1 = 1";
    std::vector<TDbValue> values;
    if (!args.IsNull(0)) {
        query += " AND SYSTEM_REGISTER = ?";
        values.push_back(args[0]);
    }
    if (!args.Boolean(1)) query += " AND ENABLED = 1";
    query += " ORDER BY CODE";
    return {0, sql.Query(query, values)};
}

// @CUSTOM_FIELD, @NAME, @ENABLED.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("INSERT INTO T_CUSTOM_FIELDS_ITEMS (CUSTOM_FIELD, NAME, ENABLED) VALUES (?, ?, ?)",
                {args[0], args[1], args[2]});
    return Returning(0);
}

// @CODE, @CUSTOM_FIELD, @NAME, @ENABLED. An item never moves to another field: the values stored with it
// would then read as answers to a question never asked. −1 when the field holds no such item.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    const int64_t changed =
        sql.Execute("UPDATE T_CUSTOM_FIELDS_ITEMS SET NAME = ?, ENABLED = ? WHERE CODE = ? AND CUSTOM_FIELD = ?",
                    {args[2], args[3], args[0], args[1]});
    return Returning(changed == 0 ? kNoSuchItem : 0);
}

// @CODE. −1, deleting nothing, while a stored value uses the item: the value would lose its meaning.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    if (ValuesUse(sql, "I.CODE = ?", args[0])) return Returning(kInUse);
    sql.Execute("DELETE FROM T_CUSTOM_FIELDS_ITEMS WHERE CODE = ?", {args[0]});
    return Returning(0);
}

// @CODE (the field), @DISABLED. In the order the items were added.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query = "SELECT CODE, CUSTOM_FIELD, NAME, ENABLED FROM T_CUSTOM_FIELDS_ITEMS WHERE CUSTOM_FIELD = ?";
    if (!args.Boolean(1)) query += " AND ENABLED = 1";
    query += " ORDER BY CODE";
    return {0, sql.Query(query, {args[0]})};
}

// @SYSTEM_REGISTER (NULL for every register), @DISABLED. The items of every field of the register in one
// read, for the lists of fields: by field, then in the order they were added.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_SELECT_ALL(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query =
        "SELECT I.CODE AS CODE, I.CUSTOM_FIELD AS CUSTOM_FIELD, I.NAME AS NAME, I.ENABLED AS ENABLED "
        "FROM T_CUSTOM_FIELDS_ITEMS I INNER JOIN T_CUSTOM_FIELDS F ON F.CODE = I.CUSTOM_FIELD WHERE 1 = 1";
    std::vector<TDbValue> values;
    if (!args.IsNull(0)) {
        query += " AND F.SYSTEM_REGISTER = ?";
        values.push_back(args[0]);
    }
    if (!args.Boolean(1)) query += " AND I.ENABLED = 1";
    query += " ORDER BY I.CUSTOM_FIELD, I.CODE";
    return {0, sql.Query(query, values)};
}

// @OCCURRENCE, or @REQUEST for the three steps of a request.
TProcedureResult P_OCCURRENCE_CUSTOM_FIELD_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectValues(sql, args, kValueTables[0]);
}

TProcedureResult P_REQUEST_CUSTOM_FIELD_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectValues(sql, args, kValueTables[1]);
}

TProcedureResult P_REQUEST_END_CUSTOM_FIELD_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectValues(sql, args, kValueTables[2]);
}

TProcedureResult P_REQUEST_APPROVATION_CUSTOM_FIELD_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectValues(sql, args, kValueTables[3]);
}

}  // namespace

void RegisterCustomFieldProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({"P_CUSTOM_FIELDS_INSERT",
                   {{"@NAME", String}, {"@SYSTEM_REGISTER", Integer}, {"@REQUIRED", Boolean}, {"@ENABLED", Boolean},
                    {"@FIELD_TYPE", Integer}},
                   Writes,
                   &P_CUSTOM_FIELDS_INSERT});
    catalogue.Add({"P_CUSTOM_FIELDS_UPDATE",
                   {{"@CODE", Integer}, {"@NAME", String}, {"@SYSTEM_REGISTER", Integer}, {"@REQUIRED", Boolean},
                    {"@ENABLED", Boolean}, {"@FIELD_TYPE", Integer}},
                   Writes,
                   &P_CUSTOM_FIELDS_UPDATE});
    catalogue.Add({"P_CUSTOM_FIELDS_DELETE", {{"@CODE", Integer}}, Writes, &P_CUSTOM_FIELDS_DELETE});
    catalogue.Add({"P_CUSTOM_FIELDS_SELECT", {{"@SYSTEM_REGISTER", Integer}, {"@DISABLED", Boolean}}, Reads,
                   &P_CUSTOM_FIELDS_SELECT});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_INSERT",
                   {{"@CUSTOM_FIELD", Integer}, {"@NAME", String}, {"@ENABLED", Boolean}},
                   Writes,
                   &P_CUSTOM_FIELDS_ITEMS_INSERT});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_UPDATE",
                   {{"@CODE", Integer}, {"@CUSTOM_FIELD", Integer}, {"@NAME", String}, {"@ENABLED", Boolean}},
                   Writes,
                   &P_CUSTOM_FIELDS_ITEMS_UPDATE});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_DELETE", {{"@CODE", Integer}}, Writes, &P_CUSTOM_FIELDS_ITEMS_DELETE});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_SELECT", {{"@CODE", Integer}, {"@DISABLED", Boolean}}, Reads,
                   &P_CUSTOM_FIELDS_ITEMS_SELECT});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_SELECT_ALL", {{"@SYSTEM_REGISTER", Integer}, {"@DISABLED", Boolean}},
                   Reads, &P_CUSTOM_FIELDS_ITEMS_SELECT_ALL});
    catalogue.Add({"P_OCCURRENCE_CUSTOM_FIELD_SELECT", {{"@OCCURRENCE", Integer}}, Reads,
                   &P_OCCURRENCE_CUSTOM_FIELD_SELECT});
    catalogue.Add({"P_REQUEST_CUSTOM_FIELD_SELECT", {{"@REQUEST", Integer}}, Reads, &P_REQUEST_CUSTOM_FIELD_SELECT});
    catalogue.Add({"P_REQUEST_END_CUSTOM_FIELD_SELECT", {{"@REQUEST", Integer}}, Reads,
                   &P_REQUEST_END_CUSTOM_FIELD_SELECT});
    catalogue.Add({"P_REQUEST_APPROVATION_CUSTOM_FIELD_SELECT", {{"@REQUEST", Integer}}, Reads,
                   &P_REQUEST_APPROVATION_CUSTOM_FIELD_SELECT});
}
