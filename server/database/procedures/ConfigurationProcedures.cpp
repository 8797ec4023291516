// The one configuration row.
#include "database/Procedure.h"

namespace {

// Reads only the row with key 1; a database where it was never written returns no row.
TProcedureResult P_CONFIGURATIONS_SELECT(TSqlContext& sql, const TProcedureArgs&) {
    return {0, sql.Query("SELECT OCCURRENCE_SELECT_OPERATOR, OCCURRENCE_SELECT_DATETIME, "
                         "HELP_DESK_SEND_EMAIL_TIMEOUT, HELP_DESK_SEND_EMAIL_ENDING, "
                         "HELP_DESK_SEND_EMAIL_ADMIN, GENERAL_COMPANY_NAME "
                         "FROM T_CONFIGURATIONS WHERE CODE_PK = 1")};
}

// The six settings in the order of the row's columns.
TProcedureResult P_CONFIGURATIONS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    // −1 (sent as NULL) for the ending hours is still a number to keep: store it as −1.
    const TDbValue ending = args.IsNull(3) ? TDbValue{int64_t{-1}} : args[3];
    // Bound in the order of the UPDATE's six marks; the INSERT reuses the same list after the key.
    const std::vector<TDbValue> values{args[0], args[1], args[2], ending, args[4], args[5]};
    const int64_t changed = sql.Execute(
        "UPDATE T_CONFIGURATIONS SET OCCURRENCE_SELECT_OPERATOR = ?, "
        "OCCURRENCE_SELECT_DATETIME = ?, HELP_DESK_SEND_EMAIL_TIMEOUT = ?, "
        "HELP_DESK_SEND_EMAIL_ENDING = ?, HELP_DESK_SEND_EMAIL_ADMIN = ?, "
        "GENERAL_COMPANY_NAME = ? WHERE CODE_PK = 1",
        values);
    // No changed row means the row is missing, so the first update creates it with key 1; a later
    // update finds it and inserts nothing.
    if (changed == 0) {
        // The key 1 leads, matching CODE_PK, the first column named in the INSERT.
        std::vector<TDbValue> insert{int64_t{1}};
        insert.insert(insert.end(), values.begin(), values.end());
        sql.Execute("INSERT INTO T_CONFIGURATIONS (CODE_PK, OCCURRENCE_SELECT_OPERATOR, "
                    "OCCURRENCE_SELECT_DATETIME, HELP_DESK_SEND_EMAIL_TIMEOUT, "
                    "HELP_DESK_SEND_EMAIL_ENDING, HELP_DESK_SEND_EMAIL_ADMIN, "
                    "GENERAL_COMPANY_NAME) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    insert);
    }
    return {};
}

}  // namespace

void RegisterConfigurationProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    // Selection takes no parameters; each entry names the procedure, its parameters in call order
    // with their kinds, whether it reads or writes, and its body.
    catalogue.Add({"P_CONFIGURATIONS_SELECT", {}, Reads, &P_CONFIGURATIONS_SELECT});
    // The callers label these parameters with the bare column names.
    catalogue.Add({"P_CONFIGURATIONS_UPDATE",
                   {{"OCCURRENCE_SELECT_OPERATOR", Boolean}, {"OCCURRENCE_SELECT_DATETIME", Boolean},
                    {"HELP_DESK_SEND_EMAIL_TIMEOUT", Boolean}, {"HELP_DESK_SEND_EMAIL_ENDING", Integer},
                    {"HELP_DESK_SEND_EMAIL_ADMIN", Boolean}, {"GENERAL_COMPANY_NAME", String}},
                   Writes,
                   &P_CONFIGURATIONS_UPDATE});
}
