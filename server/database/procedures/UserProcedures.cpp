// Procedures of the user register.
#include "Procedure.h"

namespace {

constexpr const char* kUserColumns =
    "CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, USERNAME, PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER";

}  // namespace

void RegisterUserProcedures(TProcedureCatalogue& catalogue) {
    // The user whose user name and password digest match; a user without a password matches a NULL one.
    catalogue.Add({"P_USERS_LOGIN", {TParamKind::String, TParamKind::String}, TProcedureAccess::Reads,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       return TProcedureResult{
                           0, sql.Query(std::string("SELECT ") + kUserColumns +
                                            " FROM T_USERS WHERE USERNAME = ? AND (PASSWORD = ? OR "
                                            "(PASSWORD IS NULL AND CAST(? AS VARCHAR(32)) IS NULL))",
                                        {args[0], args[1], args[1]})};
                   }});
}
