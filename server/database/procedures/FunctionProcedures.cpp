// Counters and lookups behind TDatabaseFunctions.
#include "common/DateTime.h"
#include "database/Procedure.h"

namespace {

TProcedureResult Returning(int64_t value) { return {static_cast<int32_t>(value), {}}; }

int64_t Count(TSqlContext& sql, std::string_view query, const std::vector<TDbValue>& values = {}) {
    return DbValueAsInt64(sql.Scalar(query, values));
}

// Returns the earliest year with occurrences, 0 when there are none.
TProcedureResult GET_MIN_OCCURRENCE_YEAR(TSqlContext& sql, const TProcedureArgs&) {
    const TDbValue first = sql.Scalar("SELECT MIN(OCCURRENCE_DATE) FROM T_OCCURRENCES");
    return Returning(IsNull(first) ? 0 : DecodeDateTime(DbValueAsDateTime(first)).Year);
}

// Returns the earliest year a request was opened in, 0 when there are none. The later steps of a request
// come after its opening, so this year bounds every date of the help desk.
TProcedureResult GET_MIN_REQUEST_YEAR(TSqlContext& sql, const TProcedureArgs&) {
    const TDbValue first = sql.Scalar("SELECT MIN(DATE) FROM T_REQUESTS");
    return Returning(IsNull(first) ? 0 : DecodeDateTime(DbValueAsDateTime(first)).Year);
}

// @USER_TYPE. Disabled users get no notifications: they cannot act on them.
TProcedureResult GET_USER_EMAILS(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT U.EMAIL AS EMAIL FROM T_USERS U "
                         "INNER JOIN T_USERS_USER_TYPES T ON T.USER_CODE = U.CODE_PK "
                         "WHERE T.USERTYPE = ? AND U.ENABLED = 1 ORDER BY U.CODE_PK",
                         {args[0]})};
}

// @CODE. Non-zero (the number of stored values that use the item) when the item may not go.
TProcedureResult P_CUSTOM_FIELDS_ITEMS_CAN_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    int64_t uses = 0;
    for (const char* table : {"T_OCCURRENCES_CUSTOM_FIELDS", "T_REQUESTS_CUSTOM_FIELDS", "T_REQUESTS_END_CUSTOM_FIELDS",
                              "T_REQUESTS_APPROVATION_CUSTOM_FIELDS"}) {
        uses += Count(sql, std::string("SELECT COUNT(*) FROM ") + table + " WHERE CUSTOM_FIELD_ITEM = ?", {args[0]});
    }
    return Returning(uses);
}

TProcedureResult P_REQUESTS_OPENED_COUNT(TSqlContext& sql, const TProcedureArgs&) {
    return Returning(Count(sql, "SELECT COUNT(*) FROM V_REQUESTS_SIMPLE WHERE STATE = 1"));
}

// @USERCODE.
TProcedureResult P_REQUESTS_RESERVED_COUNT(TSqlContext& sql, const TProcedureArgs& args) {
    return Returning(Count(sql, "SELECT COUNT(*) FROM V_REQUESTS_SIMPLE WHERE STATE = 2 AND RESERVED = ?", {args[0]}));
}

// @USERCODE.
TProcedureResult P_REQUESTS_SOLVED_COUNT(TSqlContext& sql, const TProcedureArgs& args) {
    return Returning(Count(sql, "SELECT COUNT(*) FROM V_REQUESTS_SIMPLE WHERE STATE = 3 AND OPERATOR = ?", {args[0]}));
}

}  // namespace

void RegisterFunctionProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({"GET_MIN_OCCURRENCE_YEAR", {}, Reads, &GET_MIN_OCCURRENCE_YEAR});
    catalogue.Add({"GET_MIN_REQUEST_YEAR", {}, Reads, &GET_MIN_REQUEST_YEAR});
    catalogue.Add({"GET_USER_EMAILS", {{"@USER_TYPE", Integer}}, Reads, &GET_USER_EMAILS});
    catalogue.Add({"P_CUSTOM_FIELDS_ITEMS_CAN_DELETE", {{"@CODE", Integer}}, Reads, &P_CUSTOM_FIELDS_ITEMS_CAN_DELETE});
    catalogue.Add({"P_REQUESTS_OPENED_COUNT", {}, Reads, &P_REQUESTS_OPENED_COUNT});
    catalogue.Add({"P_REQUESTS_RESERVED_COUNT", {{"@USERCODE", Integer}}, Reads, &P_REQUESTS_RESERVED_COUNT});
    catalogue.Add({"P_REQUESTS_SOLVED_COUNT", {{"@USERCODE", Integer}}, Reads, &P_REQUESTS_SOLVED_COUNT});
}
