// Procedures of the user register.
#include <algorithm>

#include "database/Procedure.h"

namespace {

constexpr const char* kUserColumns =
    "CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, USERNAME, PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER";

// The built-in administrator: never deleted, the log-in of last resort.
constexpr int64_t kBuiltInAdministrator = 1;

// Refusals of the insert and update; the delete has its own below.
constexpr int32_t kUserNameExists = -1;
constexpr int32_t kCodeExists = -2;
constexpr int32_t kNameExists = -3;
// Update only: the user was deleted meanwhile.
constexpr int32_t kNoSuchUser = -4;

// The change counter of a user that does not exist.
constexpr int32_t kNoSuchUserCount = -1;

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

// @USERNAME, @PASSWORD. Digests compare without regard to case (a digest may come in lower case from
// another client); a user without a password matches a NULL one. The cast is wide so a long input is never
// cut to a match.
TProcedureResult P_USERS_LOGIN(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query(UserByNameQuery(" AND (UPPER(PASSWORD) = UPPER(CAST(? AS VARCHAR(255))) OR "
                                         "(PASSWORD IS NULL AND CAST(? AS VARCHAR(255)) IS NULL))"),
                         {args[0], args[1], args[1], args[0]})};
}

// @USERNAME.
TProcedureResult GET_USER_BY_USERNAME(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query(UserByNameQuery(""), {args[0], args[0]})};
}

// @CODE_PK. The user's row, none when it was deleted.
TProcedureResult GET_USER_BY_CODE(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query(std::string("SELECT ") + kUserColumns + " FROM T_USERS WHERE CODE_PK = ?", {args[0]})};
}

// @CODE_PK. Returns the user's change counter, which every write to the user or its types moves on, or −1
// when there is no such user. Sessions ask it at every event, so it reads one indexed row.
TProcedureResult P_USERS_CHANGE_COUNT(TSqlContext& sql, const TProcedureArgs& args) {
    const TDbValue count = sql.Scalar("SELECT CHANGE_COUNT FROM T_USERS WHERE CODE_PK = ?", {args[0]});
    return {IsNull(count) ? kNoSuchUserCount : static_cast<int32_t>(DbValueAsInt64(count)), {}};
}

// @DISABLED, @USER_TYPE (NULL for every type). Ordered by name as people read it: without regard to case
// and accents, so "Álvaro" sorts beside "Alvaro"; the key breaks ties.
TProcedureResult P_USERS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query = std::string("SELECT ") + kUserColumns + " FROM T_USERS WHERE 1 = 1";
    std::vector<TDbValue> values;
    if (!args.Boolean(0)) query += " AND ENABLED = 1";
    if (!args.IsNull(1)) {
        query +=
            " AND EXISTS (SELECT 1 FROM T_USERS_USER_TYPES T "
            "WHERE T.USER_CODE = T_USERS.CODE_PK AND T.USERTYPE = ?)";
        values.push_back(args[1]);
    }
    query += " ORDER BY TV_FOLD(NAME), CODE_PK";
    return {0, sql.Query(query, values)};
}

// @CODE, @NAME, @DESCRIPTION, @ENABLED, @USERNAME. Returns the new key, or a refusal. A new user has no
// password and must choose one at the first log-in.
TProcedureResult P_USERS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_USERS");
    const bool generate = GeneratesCode(args, 0);
    const TDbValue code = generate ? TDbValue{} : args[0];
    if (const int32_t refusal = FindDuplicate(sql, args[4], code, args[1], 0)) return {refusal, {}};
    const int64_t newCode =
        generate ? std::max<int64_t>(1, DbValueAsInt64(sql.Scalar("SELECT MAX(CODE) FROM T_USERS")) + 1)
                 : args.Integer(0);
    const int64_t key = DbValueAsInt64(sql.Scalar("SELECT MAX(CODE_PK) FROM T_USERS")) + 1;
    sql.Execute(
        "INSERT INTO T_USERS (CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, USERNAME, PASSWORD, "
        "EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER) "
        "VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, 1, NULL, NULL)",
        {key, newCode, args[1], args[2], args[3], args[4]});
    return {static_cast<int32_t>(key), {}};
}

// @CODE_PK, @CODE, @NAME, @DESCRIPTION, @ENABLED, @USERNAME. Returns 0 or a refusal. On success the user's
// type rows go, so that the caller's inserts give the new set. A code left to the database keeps the one
// the user has.
TProcedureResult P_USERS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_USERS");
    const int64_t self = args.Integer(0);
    const TDbValue code = GeneratesCode(args, 1) ? TDbValue{} : args[1];
    if (const int32_t refusal = FindDuplicate(sql, args[5], code, args[2], self)) return {refusal, {}};
    const int64_t changed = sql.Execute(
        "UPDATE T_USERS SET CODE = COALESCE(CAST(? AS INTEGER), CODE), NAME = ?, "
        "DESCRIPTION = ?, ENABLED = ?, USERNAME = ? WHERE CODE_PK = ?",
        {code, args[2], args[3], args[4], args[5], self});
    if (changed == 0) return {kNoSuchUser, {}};
    sql.Execute("DELETE FROM T_USERS_USER_TYPES WHERE USER_CODE = ?", {self});
    return {};
}

// @CODE (the user's key), @PASSWORD, @QUESTION, @ANSWER, @UPDATE_QUESTION, @EMAIL. A NULL password is
// "no password". The must-change flag always goes: the user has just chosen a password.
TProcedureResult P_USERS_UPDATE_PASSWORD(TSqlContext& sql, const TProcedureArgs& args) {
    if (args.Boolean(4)) {
        sql.Execute(
            "UPDATE T_USERS SET PASSWORD = ?, CHANGE_PASSWORD = 0, QUESTION = ?, ANSWER = ?, "
            "EMAIL = ? WHERE CODE_PK = ?",
            {args[1], args[2], args[3], args[5], args[0]});
    } else {
        sql.Execute("UPDATE T_USERS SET PASSWORD = ?, CHANGE_PASSWORD = 0 WHERE CODE_PK = ?", {args[1], args[0]});
    }
    return {};
}

// @CODE_PK. 0 deleted (or no such user); −1 occurrences name the user, −2 requests do. Resolutions and
// approvals keep no user of their own (they belong to the request), so −3 never comes. The built-in
// administrator is refused like a user in use: without it nobody could administer the system.
TProcedureResult P_USERS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    const TDbValue key = args[0];
    if (!args.IsNull(0) && args.Integer(0) == kBuiltInAdministrator) return {kUsedByOccurrences, {}};
    if (Count(sql, "SELECT COUNT(*) FROM T_OCCURRENCES WHERE OPERATOR = ? OR OWNER = ?", {key, key}) > 0) {
        return {kUsedByOccurrences, {}};
    }
    if (Count(sql, "SELECT COUNT(*) FROM T_REQUESTS WHERE OPERATOR = ? OR RESERVED = ?", {key, key}) > 0) {
        return {kUsedByRequests, {}};
    }
    // The user's type rows go with it (cascade).
    sql.Execute("DELETE FROM T_USERS WHERE CODE_PK = ?", {key});
    return {};
}

// @USER_CODE, @USER_TYPE.
TProcedureResult P_USER_TYPES_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (?, ?)", {args[0], args[1]});
    return {};
}

// @USER_CODE.
TProcedureResult P_USER_TYPES_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT USERTYPE FROM T_USERS_USER_TYPES WHERE USER_CODE = ? ORDER BY USERTYPE",
                         {args[0]})};
}

// The types of every user in one read, for the lists: USER_CODE, USERTYPE.
TProcedureResult P_USER_TYPES_SELECT_ALL(TSqlContext& sql, const TProcedureArgs&) {
    return {0, sql.Query("SELECT USER_CODE, USERTYPE FROM T_USERS_USER_TYPES ORDER BY USER_CODE, USERTYPE")};
}

}  // namespace

void RegisterUserProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({"P_USERS_LOGIN", {{"@USERNAME", String}, {"@PASSWORD", String}}, Reads, &P_USERS_LOGIN});
    catalogue.Add({"GET_USER_BY_USERNAME", {{"@USERNAME", String}}, Reads, &GET_USER_BY_USERNAME});
    catalogue.Add({"GET_USER_BY_CODE", {{"@CODE_PK", Integer}}, Reads, &GET_USER_BY_CODE});
    catalogue.Add({"P_USERS_CHANGE_COUNT", {{"@CODE_PK", Integer}}, Reads, &P_USERS_CHANGE_COUNT});
    catalogue.Add({"P_USERS_SELECT", {{"@DISABLED", Boolean}, {"@USER_TYPE", Integer}}, Reads, &P_USERS_SELECT});
    catalogue.Add({"P_USERS_INSERT",
                   {{"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String}, {"@ENABLED", Boolean},
                    {"@USERNAME", String}},
                   Writes,
                   &P_USERS_INSERT});
    catalogue.Add({"P_USERS_UPDATE",
                   {{"@CODE_PK", Integer}, {"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String},
                    {"@ENABLED", Boolean}, {"@USERNAME", String}},
                   Writes,
                   &P_USERS_UPDATE});
    catalogue.Add({"P_USERS_UPDATE_PASSWORD",
                   {{"@CODE", Integer}, {"@PASSWORD", String}, {"@QUESTION", String}, {"@ANSWER", String},
                    {"@UPDATE_QUESTION", Boolean}, {"@EMAIL", String}},
                   Writes,
                   &P_USERS_UPDATE_PASSWORD});
    catalogue.Add({"P_USERS_DELETE", {{"@CODE_PK", Integer}}, Writes, &P_USERS_DELETE});
    catalogue.Add({"P_USER_TYPES_INSERT", {{"@USER_CODE", Integer}, {"@USER_TYPE", Integer}}, Writes,
                   &P_USER_TYPES_INSERT});
    catalogue.Add({"P_USER_TYPES_SELECT", {{"@USER_CODE", Integer}}, Reads, &P_USER_TYPES_SELECT});
    catalogue.Add({"P_USER_TYPES_SELECT_ALL", {}, Reads, &P_USER_TYPES_SELECT_ALL});
}
