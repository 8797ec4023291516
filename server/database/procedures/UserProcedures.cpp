// Procedures of the user register.
#include <algorithm>

#include "database/Procedure.h"

namespace {

constexpr const char* kUserColumns =
    "CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, USERNAME, PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER";

// The built-in administrator: never deleted, the log-in of last resort.
constexpr int64_t kBuiltInAdministrator = 1;
// The code the register sends when the database is to choose one.

// Refusals of the insert and update; the delete has its own below.
constexpr int32_t kUserNameExists = -1;
constexpr int32_t kCodeExists = -2;
constexpr int32_t kNameExists = -3;
// Update only: the user was deleted meanwhile.
constexpr int32_t kNoSuchUser = -4;

constexpr int32_t kUsedByOccurrences = -1;
constexpr int32_t kUsedByRequests = -2;

int64_t Count(TSqlContext& sql, std::string_view query, const std::vector<TDbValue>& values) {
    return DbValueAsInt64(sql.Scalar(query, values));
}

bool GeneratesCode(const TProcedureArgs& args, size_t index) {
    return args.IsNull(index) || args.Integer(index) == kNoValue;
}

// The three unique values of a user, checked in the order user name, code, name; `self` is left out of the
// comparison (0 on insert). Names and user names compare without regard to case and accents, as people
// read them; a code compares exactly. A NULL code means the caller lets the database choose it.
int32_t FindDuplicate(TSqlContext& sql, const TDbValue& userName, const TDbValue& code, const TDbValue& name,
                      int64_t self) {
    if (Count(sql, "SELECT COUNT(*) FROM T_USERS WHERE TV_FOLD(USERNAME) = TV_FOLD(?) AND CODE_PK <> ?",
              {userName, self}) > 0) {
        return kUserNameExists;
    }
    if (!IsNull(code) &&
        Count(sql, "SELECT COUNT(*) FROM T_USERS WHERE CODE = ? AND CODE_PK <> ?", {code, self}) > 0) {
        return kCodeExists;
    }
    if (Count(sql, "SELECT COUNT(*) FROM T_USERS WHERE TV_FOLD(NAME) = TV_FOLD(?) AND CODE_PK <> ?",
              {name, self}) > 0) {
        return kNameExists;
    }
    return 0;
}

// The user whose user name matches without regard to case (and accents, as the insert compares them).
// Should two stored names fold alike, the one spelt exactly as typed comes first.
std::string UserByNameQuery(std::string_view extraCondition) {
    return std::string("SELECT ") + kUserColumns + " FROM T_USERS WHERE TV_FOLD(USERNAME) = TV_FOLD(?)" +
           std::string(extraCondition) + " ORDER BY CASE WHEN USERNAME = ? THEN 0 ELSE 1 END, CODE_PK";
}

}  // namespace

void RegisterUserProcedures(TProcedureCatalogue& catalogue) {
    // Digests compare without regard to case (a digest may come in lower case from another client); a user
    // without a password matches a NULL one. The cast is wide so a long input is never cut to a match.
    catalogue.Add(
        {"P_USERS_LOGIN",
         {TParamKind::String, TParamKind::String},
         TProcedureAccess::Reads,
         [](TSqlContext& sql, const TProcedureArgs& args) {
             return TProcedureResult{
                 0, sql.Query(UserByNameQuery(" AND (UPPER(PASSWORD) = UPPER(CAST(? AS VARCHAR(255))) OR "
                                              "(PASSWORD IS NULL AND CAST(? AS VARCHAR(255)) IS NULL))"),
                              {args[0], args[1], args[1], args[0]})};
         }});

    catalogue.Add({"GET_USER_BY_USERNAME",
                   {TParamKind::String},
                   TProcedureAccess::Reads,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       return TProcedureResult{0, sql.Query(UserByNameQuery(""), {args[0], args[0]})};
                   }});

    // @DISABLED, @USER_TYPE (NULL for every type). Ordered by name as people read it: without regard to
    // case and accents, so "Álvaro" sorts beside "Alvaro"; the key breaks ties.
    catalogue.Add({"P_USERS_SELECT",
                   {TParamKind::Boolean, TParamKind::Integer},
                   TProcedureAccess::Reads,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       std::string query =
                           std::string("SELECT ") + kUserColumns + " FROM T_USERS WHERE 1 = 1";
                       std::vector<TDbValue> values;
                       if (!args.Boolean(0))
                           query += " AND ENABLED = 1";
                       if (!args.IsNull(1)) {
                           query +=
                               " AND EXISTS (SELECT 1 FROM T_USERS_USER_TYPES T "
                               "WHERE T.USER_CODE = T_USERS.CODE_PK AND T.USERTYPE = ?)";
                           values.push_back(args[1]);
                       }
                       query += " ORDER BY TV_FOLD(NAME), CODE_PK";
                       return TProcedureResult{0, sql.Query(query, values)};
                   }});

    // @CODE, @NAME, @DESCRIPTION, @ENABLED, @USERNAME. Returns the new key, or a refusal. A new user has
    // no password and must choose one at the first log-in.
    catalogue.Add(
        {"P_USERS_INSERT",
         {TParamKind::Integer, TParamKind::String, TParamKind::String, TParamKind::Boolean,
          TParamKind::String},
         TProcedureAccess::Writes,
         [](TSqlContext& sql, const TProcedureArgs& args) {
             sql.LockTable("T_USERS");
             const bool generate = GeneratesCode(args, 0);
             const TDbValue code = generate ? TDbValue{} : args[0];
             if (const int32_t refusal = FindDuplicate(sql, args[4], code, args[1], 0)) {
                 return TProcedureResult{refusal, {}};
             }
             const int64_t newCode =
                 generate
                     ? std::max<int64_t>(1, DbValueAsInt64(sql.Scalar("SELECT MAX(CODE) FROM T_USERS")) + 1)
                     : args.Integer(0);
             const int64_t key = DbValueAsInt64(sql.Scalar("SELECT MAX(CODE_PK) FROM T_USERS")) + 1;
             sql.Execute(
                 "INSERT INTO T_USERS (CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, USERNAME, PASSWORD, "
                 "EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER) "
                 "VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, 1, NULL, NULL)",
                 {key, newCode, args[1], args[2], args[3], args[4]});
             return TProcedureResult{static_cast<int32_t>(key), {}};
         }});

    // @CODE_PK, @CODE, @NAME, @DESCRIPTION, @ENABLED, @USERNAME. Returns 0 or a refusal. On success the
    // user's type rows go, so that the caller's inserts give the new set. A code left to the database
    // keeps the one the user has.
    catalogue.Add({"P_USERS_UPDATE",
                   {TParamKind::Integer, TParamKind::Integer, TParamKind::String, TParamKind::String,
                    TParamKind::Boolean, TParamKind::String},
                   TProcedureAccess::Writes,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       sql.LockTable("T_USERS");
                       const int64_t self = args.Integer(0);
                       const TDbValue code = GeneratesCode(args, 1) ? TDbValue{} : args[1];
                       if (const int32_t refusal = FindDuplicate(sql, args[5], code, args[2], self)) {
                           return TProcedureResult{refusal, {}};
                       }
                       const int64_t changed = sql.Execute(
                           "UPDATE T_USERS SET CODE = COALESCE(CAST(? AS INTEGER), CODE), NAME = ?, "
                           "DESCRIPTION = ?, ENABLED = ?, USERNAME = ? WHERE CODE_PK = ?",
                           {code, args[2], args[3], args[4], args[5], self});
                       if (changed == 0)
                           return TProcedureResult{kNoSuchUser, {}};
                       sql.Execute("DELETE FROM T_USERS_USER_TYPES WHERE USER_CODE = ?", {self});
                       return TProcedureResult{};
                   }});

    // @CODE (the user's key), @PASSWORD, @QUESTION, @ANSWER, @UPDATE_QUESTION, @EMAIL. A NULL password is
    // "no password". The must-change flag always goes: the user has just chosen a password.
    catalogue.Add(
        {"P_USERS_UPDATE_PASSWORD",
         {TParamKind::Integer, TParamKind::String, TParamKind::String, TParamKind::String,
          TParamKind::Boolean, TParamKind::String},
         TProcedureAccess::Writes,
         [](TSqlContext& sql, const TProcedureArgs& args) {
             if (args.Boolean(4)) {
                 sql.Execute(
                     "UPDATE T_USERS SET PASSWORD = ?, CHANGE_PASSWORD = 0, QUESTION = ?, ANSWER = ?, "
                     "EMAIL = ? WHERE CODE_PK = ?",
                     {args[1], args[2], args[3], args[5], args[0]});
             } else {
                 sql.Execute("UPDATE T_USERS SET PASSWORD = ?, CHANGE_PASSWORD = 0 WHERE CODE_PK = ?",
                             {args[1], args[0]});
             }
             return TProcedureResult{};
         }});

    // @CODE_PK. 0 deleted (or no such user); −1 occurrences name the user, −2 requests do. Resolutions and
    // approvals keep no user of their own (they belong to the request), so −3 never comes. The built-in
    // administrator is refused like a user in use: without it nobody could administer the system.
    catalogue.Add({"P_USERS_DELETE",
                   {TParamKind::Integer},
                   TProcedureAccess::Writes,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       const TDbValue key = args[0];
                       if (!args.IsNull(0) && args.Integer(0) == kBuiltInAdministrator) {
                           return TProcedureResult{kUsedByOccurrences, {}};
                       }
                       if (Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCES WHERE OPERATOR = ? OR OWNER = ?",
                                 {key, key}) > 0) {
                           return TProcedureResult{kUsedByOccurrences, {}};
                       }
                       if (Count(sql, "SELECT COUNT(*) FROM T_REQUESTS WHERE OPERATOR = ? OR RESERVED = ?",
                                 {key, key}) > 0) {
                           return TProcedureResult{kUsedByRequests, {}};
                       }
                       // The user's type rows go with it (cascade).
                       sql.Execute("DELETE FROM T_USERS WHERE CODE_PK = ?", {key});
                       return TProcedureResult{};
                   }});

    catalogue.Add({"P_USER_TYPES_INSERT",
                   {TParamKind::Integer, TParamKind::Integer},
                   TProcedureAccess::Writes,
                   [](TSqlContext& sql, const TProcedureArgs& args) {
                       sql.Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (?, ?)",
                                   {args[0], args[1]});
                       return TProcedureResult{};
                   }});

    catalogue.Add(
        {"P_USER_TYPES_SELECT",
         {TParamKind::Integer},
         TProcedureAccess::Reads,
         [](TSqlContext& sql, const TProcedureArgs& args) {
             return TProcedureResult{
                 0, sql.Query("SELECT USERTYPE FROM T_USERS_USER_TYPES WHERE USER_CODE = ? ORDER BY USERTYPE",
                              {args[0]})};
         }});
}
