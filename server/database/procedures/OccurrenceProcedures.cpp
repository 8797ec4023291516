// Procedures of the occurrences, their cameras and values, and the occurrence types.
#include <algorithm>
#include <string>

#include "common/Types.h"
#include "common/Utils.h"
#include "database/Procedure.h"

namespace {

// Type insert and update refusals; the delete's refusal.
constexpr int32_t kNameUsed = -1;
constexpr int32_t kCodeUsed = -2;
constexpr int32_t kTypeInUse = -1;
// Type update only: the type was deleted meanwhile.
constexpr int32_t kNoSuchType = -3;

int64_t Count(TSqlContext& sql, const std::string& query, const std::vector<TDbValue>& values) {
    return DbValueAsInt64(sql.Scalar(query, values));
}

bool GeneratesCode(const TProcedureArgs& args, size_t index) {
    return args.IsNull(index) || args.Integer(index) == kNoValue;
}

TDbValue TypeName(const TProcedureArgs& args, size_t index) {
    std::string name = TrimText(args.String(index));
    if (name.empty()) throw TDatabaseError("an occurrence type needs a name");
    return name;
}

// The name first, then the code, leaving out `self` (0 on insert). Names compare as people read them; a
// NULL code is one the database chooses.
int32_t FindDuplicateType(TSqlContext& sql, const TDbValue& name, const TDbValue& code, int64_t self) {
    if (Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCE_TYPES WHERE TV_FOLD(NAME) = TV_FOLD(?) AND CODE_PK <> ?",
              {name, self}) > 0) {
        return kNameUsed;
    }
    if (!IsNull(code) &&
        Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCE_TYPES WHERE CODE = ? AND CODE_PK <> ?", {code, self}) > 0) {
        return kCodeUsed;
    }
    return 0;
}

// @OCCURRENCE_DATE, @OCCURRENCE_TYPE, @OPERATOR, @OCCURRENCE, @ARRANGEMENTS, @OWNER, @DATE, @TEMPORARY_NAME.
// Returns the new occurrence number.
TProcedureResult P_OCCURRENCE_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    const int64_t code = sql.InsertReturningKey(
        "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OCCURRENCE, ARRANGEMENTS, OWNER, "
        "DATE, TEMPORARY_NAME) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING CODE",
        {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]});
    return {static_cast<int32_t>(code), {}};
}

// @TEMPORARY_NAME. Returns the number of the latest occurrence stored from that form, 0 when none was.
TProcedureResult P_OCCURRENCE_BY_TEMPORARY_NAME(TSqlContext& sql, const TProcedureArgs& args) {
    if (args.IsNull(0)) return {0, {}};
    const TDbValue code = sql.Scalar("SELECT MAX(CODE) FROM T_OCCURRENCES WHERE TEMPORARY_NAME = ?", {args[0]});
    return {IsNull(code) ? 0 : static_cast<int32_t>(DbValueAsInt64(code)), {}};
}

// @OCCURRENCE, @CAMERA. A camera named twice is stored once.
TProcedureResult P_OCCURRENCE_CAMERA_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    if (Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCE_CAMERAS WHERE OCCURRENCE = ? AND CAMERA = ?",
              {args[0], args[1]}) == 0) {
        sql.Execute("INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (?, ?)", {args[0], args[1]});
    }
    return {};
}

// @OCCURRENCE. The occurrence's cameras by name, with the camera columns prefixed as joined queries give them.
TProcedureResult P_OCCURRENCE_CAMERA_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT OC.OCCURRENCE AS T_OCCURRENCES_CODE, C.CODE_PK AS T_CAMERAS_CODE_PK, "
                         "C.NAME AS T_CAMERAS_NAME, C.DESCRIPTION AS T_CAMERAS_DESCRIPTION, "
                         "C.ENABLED AS T_CAMERAS_ENABLED, C.PROPERTY AS T_CAMERAS_PROPERTY "
                         "FROM T_OCCURRENCE_CAMERAS OC INNER JOIN T_CAMERAS C ON C.CODE_PK = OC.CAMERA "
                         "WHERE OC.OCCURRENCE = ? ORDER BY TV_FOLD(C.NAME), C.CODE_PK",
                         {args[0]})};
}

// @OCCURRENCE, @CUSTOM_FIELD_ITEM, @VALUE.
TProcedureResult P_OCCURRENCE_CUSTOM_FIELD_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM, VALUE) VALUES (?, ?, ?)",
                {args[0], args[1], args[2]});
    return {};
}

// @DISABLED: disabled types too when set. By name as people read it.
TProcedureResult P_OCCURRENCE_TYPE_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query = "SELECT CODE_PK, CODE, NAME, DESCRIPTION, ENABLED FROM T_OCCURRENCE_TYPES";
    if (!args.Boolean(0)) query += " WHERE ENABLED = 1";
    query += " ORDER BY TV_FOLD(NAME), CODE_PK";
    return {0, sql.Query(query)};
}

// @CODE (−100 or NULL: the next free code), @NAME, @DESCRIPTION, @ENABLED. Returns the new key, −1 when the
// name is used, −2 when the code is.
TProcedureResult P_OCCURRENCE_TYPE_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_OCCURRENCE_TYPES");
    const bool generate = GeneratesCode(args, 0);
    const TDbValue name = TypeName(args, 1);
    if (const int32_t refusal = FindDuplicateType(sql, name, generate ? TDbValue{} : args[0], 0))
        return {refusal, {}};
    const int64_t code =
        generate ? std::max<int64_t>(1, DbValueAsInt64(sql.Scalar("SELECT MAX(CODE) FROM T_OCCURRENCE_TYPES")) + 1)
                 : args.Integer(0);
    const int64_t key = sql.InsertReturningKey(
        "INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, DESCRIPTION, ENABLED) VALUES (?, ?, ?, ?) RETURNING CODE_PK",
        {code, name, args[2], args[3]});
    return {static_cast<int32_t>(key), {}};
}

// @CODE_PK, @CODE (−100 or NULL keeps the type's code), @NAME, @DESCRIPTION, @ENABLED. Returns 0, −1 when
// another type has the name, −2 when another has the code, −3 when there is no such type.
TProcedureResult P_OCCURRENCE_TYPE_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_OCCURRENCE_TYPES");
    const int64_t self = args.IsNull(0) ? 0 : args.Integer(0);
    const TDbValue code = GeneratesCode(args, 1) ? TDbValue{} : args[1];
    const TDbValue name = TypeName(args, 2);
    if (const int32_t refusal = FindDuplicateType(sql, name, code, self)) return {refusal, {}};
    const int64_t changed = sql.Execute(
        "UPDATE T_OCCURRENCE_TYPES SET CODE = COALESCE(CAST(? AS INTEGER), CODE), NAME = ?, DESCRIPTION = ?, "
        "ENABLED = ? WHERE CODE_PK = ?",
        {code, name, args[3], args[4], self});
    return {changed == 0 ? kNoSuchType : 0, {}};
}

// @CODE_PK. Returns 0 (also when there is no such type), or −1 while occurrences are of that type.
TProcedureResult P_OCCURRENCE_TYPE_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    if (Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCES WHERE OCCURRENCE_TYPE = ?", {args[0]}) > 0)
        return {kTypeInUse, {}};
    sql.Execute("DELETE FROM T_OCCURRENCE_TYPES WHERE CODE_PK = ?", {args[0]});
    return {};
}

}  // namespace

void RegisterOccurrenceProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({"P_OCCURRENCE_INSERT",
                   {{"@OCCURRENCE_DATE", DateTime}, {"@OCCURRENCE_TYPE", Integer}, {"@OPERATOR", Integer},
                    {"@OCCURRENCE", String}, {"@ARRANGEMENTS", String}, {"@OWNER", Integer}, {"@DATE", DateTime},
                    {"@TEMPORARY_NAME", String}},
                   Writes,
                   &P_OCCURRENCE_INSERT});
    catalogue.Add({"P_OCCURRENCE_BY_TEMPORARY_NAME", {{"@TEMPORARY_NAME", String}}, Reads,
                   &P_OCCURRENCE_BY_TEMPORARY_NAME});
    catalogue.Add({"P_OCCURRENCE_CAMERA_INSERT", {{"@OCCURRENCE", Integer}, {"@CAMERA", Integer}}, Writes,
                   &P_OCCURRENCE_CAMERA_INSERT});
    catalogue.Add({"P_OCCURRENCE_CAMERA_SELECT", {{"@OCCURRENCE", Integer}}, Reads, &P_OCCURRENCE_CAMERA_SELECT});
    catalogue.Add({"P_OCCURRENCE_CUSTOM_FIELD_INSERT",
                   {{"@OCCURRENCE", Integer}, {"@CUSTOM_FIELD_ITEM", Integer}, {"@VALUE", String}},
                   Writes,
                   &P_OCCURRENCE_CUSTOM_FIELD_INSERT});
    catalogue.Add({"P_OCCURRENCE_TYPE_SELECT", {{"@DISABLED", Boolean}}, Reads, &P_OCCURRENCE_TYPE_SELECT});
    catalogue.Add({"P_OCCURRENCE_TYPE_INSERT",
                   {{"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String}, {"@ENABLED", Boolean}},
                   Writes,
                   &P_OCCURRENCE_TYPE_INSERT});
    catalogue.Add({"P_OCCURRENCE_TYPE_UPDATE",
                   {{"@CODE_PK", Integer}, {"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String},
                    {"@ENABLED", Boolean}},
                   Writes,
                   &P_OCCURRENCE_TYPE_UPDATE});
    catalogue.Add({"P_OCCURRENCE_TYPE_DELETE", {{"@CODE_PK", Integer}}, Writes, &P_OCCURRENCE_TYPE_DELETE});
}
