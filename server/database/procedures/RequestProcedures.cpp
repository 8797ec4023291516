// Procedures of the help desk: request types, the steps of a request, its reads, and the deadline queries
// with the monitors' memory.
#include <string>

#include "common/DateTime.h"
#include "database/Procedure.h"

namespace {

constexpr int32_t kRefused = -1;
// Request types: the name or the code is used by another type; the type is gone.
constexpr int32_t kTypeNameExists = -1;
constexpr int32_t kTypeCodeExists = -2;
constexpr int32_t kNoSuchType = -3;

// The latest state change of the request R.CODE is its current state.
constexpr const char* kCurrentState =
    "(SELECT S.STATE FROM T_REQUEST_STATE_CHANGES S WHERE S.REQUEST = R.CODE ORDER BY S.CODE_PK DESC LIMIT 1)";

TProcedureResult Returning(int32_t value) { return {value, {}}; }

bool Exists(TSqlContext& sql, const std::string& query, const std::vector<TDbValue>& values) {
    return !IsNull(sql.Scalar(query + " LIMIT 1", values));
}

// Holds the request's row until the transaction ends, so that a step's check and its writes cannot
// interleave with another step of the same request (SQLite's write transactions already exclude each other).
// False when there is no such request.
bool LockRequest(TSqlContext& sql, const TDbValue& code) {
    return sql.Execute("UPDATE T_REQUESTS SET CODE = CODE WHERE CODE = ?", {code}) > 0;
}

// --- Request types ---

TProcedureResult P_REQUEST_TYPES_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    std::string query = "SELECT CODE_PK, CODE, NAME, DESCRIPTION, ENABLED, SOLVE_TIME FROM T_REQUEST_TYPES";
    if (!args.Boolean(0)) query += " WHERE ENABLED = 1";
    return {0, sql.Query(query + " ORDER BY CODE")};
}

// The refusal of a type's name or code another type bears; 0 when both are free. `self` is left out.
int32_t TypeRefusal(TSqlContext& sql, const TDbValue& code, const TDbValue& name, const TDbValue& self) {
    if (Exists(sql, "SELECT 1 FROM T_REQUEST_TYPES WHERE TV_FOLD(NAME) = TV_FOLD(?) AND CODE_PK <> ?", {name, self}))
        return kTypeNameExists;
    if (Exists(sql, "SELECT 1 FROM T_REQUEST_TYPES WHERE CODE = ? AND CODE_PK <> ?", {code, self}))
        return kTypeCodeExists;
    return 0;
}

// NULL or −100 asks for the next free code.
TDbValue TypeCode(TSqlContext& sql, const TProcedureArgs& args, size_t index) {
    if (!args.IsNull(index) && args.Integer(index) != -100) return args[index];
    return int64_t{DbValueAsInt64(sql.Scalar("SELECT COALESCE(MAX(CODE), 0) + 1 FROM T_REQUEST_TYPES"))};
}

// @CODE, @NAME, @DESCRIPTION, @ENABLED, @SOLVE_TIME. Returns the new key, −1 or −2.
TProcedureResult P_REQUEST_TYPES_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_REQUEST_TYPES");
    const TDbValue code = TypeCode(sql, args, 0);
    if (const int32_t refusal = TypeRefusal(sql, code, args[1], int64_t{0})) return Returning(refusal);
    return Returning(static_cast<int32_t>(sql.InsertReturningKey(
        "INSERT INTO T_REQUEST_TYPES (CODE, NAME, DESCRIPTION, ENABLED, SOLVE_TIME) VALUES (?, ?, ?, ?, ?) "
        "RETURNING CODE_PK",
        {code, args[1], args[2], args[3], args[4]})));
}

// @CODE_PK, @CODE, @NAME, @DESCRIPTION, @ENABLED, @SOLVE_TIME. Returns 0, −1, −2, or −3 when the type is gone.
TProcedureResult P_REQUEST_TYPES_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    sql.LockTable("T_REQUEST_TYPES");
    const TDbValue code = TypeCode(sql, args, 1);
    if (const int32_t refusal = TypeRefusal(sql, code, args[2], args[0])) return Returning(refusal);
    const int64_t changed = sql.Execute(
        "UPDATE T_REQUEST_TYPES SET CODE = ?, NAME = ?, DESCRIPTION = ?, ENABLED = ?, SOLVE_TIME = ? "
        "WHERE CODE_PK = ?",
        {code, args[2], args[3], args[4], args[5], args[0]});
    return Returning(changed == 0 ? kNoSuchType : 0);
}

// @CODE (the key). −1, deleting nothing, while a request uses the type.
TProcedureResult P_REQUEST_TYPES_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    if (Exists(sql, "SELECT 1 FROM T_REQUESTS WHERE REQUEST_TYPE = ?", {args[0]})) return Returning(kRefused);
    sql.Execute("DELETE FROM T_REQUEST_TYPES WHERE CODE_PK = ?", {args[0]});
    return Returning(0);
}

// --- Requests ---

// @REQUEST_TYPE, @DATE, @OPERATOR, @TITLE, @PROBLEMS, @PARENT. Returns the new request number.
TProcedureResult P_REQUESTS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return Returning(static_cast<int32_t>(sql.InsertReturningKey(
        "INSERT INTO T_REQUESTS (REQUEST_TYPE, DATE, OPERATOR, TITLE, PROBLEMS, PARENT) VALUES (?, ?, ?, ?, ?, ?) "
        "RETURNING CODE",
        {args[0], args[1], args[2], args[3], args[4], args[5]})));
}

// @CODE. The request joined with everything a full read needs; no row when there is no such request.
TProcedureResult P_REQUESTS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT * FROM V_REQUESTS WHERE T_REQUESTS_CODE = ?", {args[0]})};
}

// @CODE, @USER. Records the technician only while nobody reserved the request and it is still opened;
// −1 otherwise. The row lock makes a second reservation wait, then find the first one.
TProcedureResult P_REQUESTS_RESERVE(TSqlContext& sql, const TProcedureArgs& args) {
    if (!LockRequest(sql, args[0])) return Returning(kRefused);
    const int64_t changed = sql.Execute(std::string("UPDATE T_REQUESTS SET RESERVED = ? WHERE CODE = ? AND "
                                                    "RESERVED IS NULL AND ") +
                                            "(SELECT S.STATE FROM T_REQUEST_STATE_CHANGES S WHERE S.REQUEST = ? "
                                            "ORDER BY S.CODE_PK DESC LIMIT 1) = 1",
                                        {args[1], args[0], args[0]});
    return Returning(changed == 0 ? kRefused : 0);
}

// @REQUEST, @STATE, @DATE, @FROM_STATE. Enters the state only while the request is in @FROM_STATE (0 or
// NULL: while it has no state yet); −1 otherwise, writing nothing.
TProcedureResult P_REQUEST_STATE_CHANGES_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    if (!LockRequest(sql, args[0])) return Returning(kRefused);
    const TDbValue current = sql.Scalar(
        "SELECT STATE FROM T_REQUEST_STATE_CHANGES WHERE REQUEST = ? ORDER BY CODE_PK DESC LIMIT 1", {args[0]});
    const int32_t from = args.IsNull(3) ? 0 : args.Integer(3);
    const bool expected = from == 0 ? IsNull(current) : (!IsNull(current) && DbValueAsInt64(current) == from);
    if (!expected) return Returning(kRefused);
    sql.Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (?, ?, ?)",
                {args[0], args[1], args[2]});
    return Returning(0);
}

// @REQUEST, @DATE, @ARRANGEMENTS.
TProcedureResult P_REQUESTS_END_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("INSERT INTO T_REQUESTS_END (REQUEST, DATE, ARRANGEMENTS) VALUES (?, ?, ?)",
                {args[0], args[1], args[2]});
    return Returning(0);
}

// A repaired-device table: its device column and the device register with its key.
struct TDeviceTable {
    const char* Table;
    const char* Column;
    const char* Devices;
    const char* DeviceKey;
};
constexpr TDeviceTable kCameras{"T_REQUESTS_END_CAMERAS", "CAMERA", "T_CAMERAS", "CODE_PK"};
constexpr TDeviceTable kIOControllers{"T_REQUESTS_END_IO_CONTROLLERS", "IO_CONTROLLER", "T_IO_CONTROLLERS", "CODE"};
constexpr TDeviceTable kVideoServers{"T_REQUESTS_END_VIDEO_SERVERS", "VIDEO_SERVER", "T_VIDEO_SERVERS", "CODE"};

TProcedureResult InsertDevice(TSqlContext& sql, const TProcedureArgs& args, const TDeviceTable& table) {
    sql.Execute(std::string("INSERT INTO ") + table.Table + " (REQUEST, " + table.Column + ") VALUES (?, ?)",
                {args[0], args[1]});
    return Returning(0);
}

// The devices in the order of their names.
TProcedureResult SelectDevices(TSqlContext& sql, const TProcedureArgs& args, const TDeviceTable& table) {
    return {0, sql.Query(std::string("SELECT E.") + table.Column + " AS " + table.Column + ", D.NAME AS NAME FROM " +
                             table.Table + " E INNER JOIN " + table.Devices + " D ON D." + table.DeviceKey + " = E." +
                             table.Column + " WHERE E.REQUEST = ? ORDER BY D.NAME",
                         {args[0]})};
}

TProcedureResult P_REQUESTS_END_CAMERAS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kCameras);
}
TProcedureResult P_REQUESTS_END_IO_CONTROLLERS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kIOControllers);
}
TProcedureResult P_REQUESTS_END_VIDEO_SERVERS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kVideoServers);
}
TProcedureResult P_REQUESTS_END_CAMERAS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kCameras);
}
TProcedureResult P_REQUESTS_END_IO_CONTROLLERS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kIOControllers);
}
TProcedureResult P_REQUESTS_END_VIDEO_SERVERS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kVideoServers);
}

// @REQUEST, @DATE, @OBS.
TProcedureResult P_REQUESTS_APPROVATION_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("INSERT INTO T_REQUESTS_APPROVATION (REQUEST, DATE, OBS) VALUES (?, ?, ?)", {args[0], args[1], args[2]});
    return Returning(0);
}

// @REQUEST, @CUSTOM_FIELD_ITEM, @VALUE into the value table of one step.
TProcedureResult InsertValue(TSqlContext& sql, const TProcedureArgs& args, const char* table, const char* owner) {
    sql.Execute(std::string("INSERT INTO ") + table + " (" + owner + ", CUSTOM_FIELD_ITEM, VALUE) VALUES (?, ?, ?)",
                {args[0], args[1], args[2]});
    return Returning(0);
}

TProcedureResult P_REQUEST_CUSTOM_FIELD_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertValue(sql, args, "T_REQUESTS_CUSTOM_FIELDS", "REQUEST");
}
TProcedureResult P_REQUEST_END_CUSTOM_FIELD_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertValue(sql, args, "T_REQUESTS_END_CUSTOM_FIELDS", "REQUEST_END");
}
TProcedureResult P_REQUEST_APPROVATION_CUSTOM_FIELD_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertValue(sql, args, "T_REQUESTS_APPROVATION_CUSTOM_FIELDS", "REQUEST_APPROVATION");
}

// @USERCODE. The requests the user opened or reserved, newest first.
TProcedureResult P_REQUESTS_USER(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT CODE, DATE, TITLE, REQUEST_TYPE, STATE, OPERATOR FROM V_REQUESTS_SIMPLE "
                         "WHERE OPERATOR = ? OR RESERVED = ? ORDER BY CODE DESC",
                         {args[0], args[0]})};
}

// --- Deadlines ---

// The unresolved requests (states 1 and 2) whose deadline, the opening date plus the type's hours, passes
// the test against the current time. The arithmetic runs here rather than in SQL: the two backends add
// hours to a timestamp differently, and "now" must be the server's own clock.
template <class Test>
TProcedureResult UnresolvedRequests(TSqlContext& sql, Test test) {
    TResultSet candidates =
        sql.Query(std::string("SELECT R.CODE AS CODE, R.DATE AS DATE, T.SOLVE_TIME AS SOLVE_TIME FROM T_REQUESTS R "
                              "INNER JOIN T_REQUEST_TYPES T ON T.CODE_PK = R.REQUEST_TYPE WHERE ") +
                  kCurrentState + " IN (1, 2) ORDER BY R.CODE");
    const TDateTime now = Now();
    TResultSet rows({"T_REQUESTS_CODE"});
    for (; !candidates.Eof(); candidates.Next()) {
        const TDateTime deadline =
            candidates.FieldByName("DATE").AsDateTime() + candidates.FieldByName("SOLVE_TIME").AsInteger() / 24.0;
        if (test(deadline, now)) rows.AddRow({candidates.FieldByName("CODE").Value()});
    }
    return {0, std::move(rows)};
}

// @HOURS. Deadline still ahead and at most that many hours away.
TProcedureResult P_REQUESTS_ENDING(TSqlContext& sql, const TProcedureArgs& args) {
    const double hours = args.Integer(0);
    return UnresolvedRequests(sql, [&](TDateTime deadline, TDateTime now) {
        return deadline > now && (deadline - now) * 24.0 <= hours;
    });
}

// Deadline passed.
TProcedureResult P_REQUESTS_EXCEEDED(TSqlContext& sql, const TProcedureArgs&) {
    return UnresolvedRequests(sql, [](TDateTime deadline, TDateTime now) { return now > deadline; });
}

// --- The monitors' memory: which requests each monitor warned about, and its clearing time ---

// @MONITOR. 1 while this database session may run the monitor's pass, 0 while another server instance
// runs it; held until the caller's transaction ends. Advisory locks are shared by the whole database, so
// the key names the schema too: installations in other schemas of the same database keep their own.
// SQLite serialises its writers by itself.
TProcedureResult P_REQUEST_MONITOR_LOCK(TSqlContext& sql, const TProcedureArgs& args) {
    if (sql.Backend() == TDatabaseBackend::SQLite) return Returning(1);
    return Returning(static_cast<int32_t>(DbValueAsInt64(
        sql.Scalar("SELECT CASE WHEN pg_try_advisory_xact_lock(hashtext('telvora-monitor.' || current_schema()), "
                   "CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
                   {args[0]}))));
}

// @MONITOR. The warned requests (REQUEST) and, in a column of its own on every row and on a row with a NULL
// REQUEST, the time the memory was last cleared (CLEARED, NULL when never).
TProcedureResult P_REQUEST_WARNINGS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return {0, sql.Query("SELECT NULL AS REQUEST, (SELECT CLEARED FROM T_REQUEST_MONITORS WHERE MONITOR = ?) AS CLEARED "
                         "UNION ALL SELECT REQUEST, NULL FROM T_REQUEST_WARNINGS WHERE MONITOR = ?",
                         {args[0], args[0]})};
}

// @MONITOR, @REQUEST.
TProcedureResult P_REQUEST_WARNINGS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    sql.Execute("DELETE FROM T_REQUEST_WARNINGS WHERE MONITOR = ? AND REQUEST = ?", {args[0], args[1]});
    sql.Execute("INSERT INTO T_REQUEST_WARNINGS (MONITOR, REQUEST) VALUES (?, ?)", {args[0], args[1]});
    return Returning(0);
}

// @MONITOR, @DATE, @FORGET. Sets the monitor's clearing time; with @FORGET the warned requests go too.
TProcedureResult P_REQUEST_WARNINGS_CLEAR(TSqlContext& sql, const TProcedureArgs& args) {
    if (args.Boolean(2)) sql.Execute("DELETE FROM T_REQUEST_WARNINGS WHERE MONITOR = ?", {args[0]});
    if (sql.Execute("UPDATE T_REQUEST_MONITORS SET CLEARED = ? WHERE MONITOR = ?", {args[1], args[0]}) == 0)
        sql.Execute("INSERT INTO T_REQUEST_MONITORS (MONITOR, CLEARED) VALUES (?, ?)", {args[0], args[1]});
    return Returning(0);
}

}  // namespace

void RegisterRequestProcedures(TProcedureCatalogue& catalogue) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({"P_REQUEST_TYPES_SELECT", {{"@DISABLED", Boolean}}, Reads, &P_REQUEST_TYPES_SELECT});
    catalogue.Add({"P_REQUEST_TYPES_INSERT",
                   {{"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String}, {"@ENABLED", Boolean},
                    {"@SOLVE_TIME", Integer}},
                   Writes, &P_REQUEST_TYPES_INSERT});
    catalogue.Add({"P_REQUEST_TYPES_UPDATE",
                   {{"@CODE_PK", Integer}, {"@CODE", Integer}, {"@NAME", String}, {"@DESCRIPTION", String},
                    {"@ENABLED", Boolean}, {"@SOLVE_TIME", Integer}},
                   Writes, &P_REQUEST_TYPES_UPDATE});
    catalogue.Add({"P_REQUEST_TYPES_DELETE", {{"@CODE", Integer}}, Writes, &P_REQUEST_TYPES_DELETE});
    catalogue.Add({"P_REQUESTS_INSERT",
                   {{"@REQUEST_TYPE", Integer}, {"@DATE", DateTime}, {"@OPERATOR", Integer}, {"@TITLE", String},
                    {"@PROBLEMS", String}, {"@PARENT", Integer}},
                   Writes, &P_REQUESTS_INSERT});
    catalogue.Add({"P_REQUESTS_SELECT", {{"@CODE", Integer}}, Reads, &P_REQUESTS_SELECT});
    catalogue.Add({"P_REQUESTS_RESERVE", {{"@CODE", Integer}, {"@USER", Integer}}, Writes, &P_REQUESTS_RESERVE});
    catalogue.Add({"P_REQUEST_STATE_CHANGES_INSERT",
                   {{"@REQUEST", Integer}, {"@STATE", Integer}, {"@DATE", DateTime}, {"@FROM_STATE", Integer}},
                   Writes, &P_REQUEST_STATE_CHANGES_INSERT});
    catalogue.Add({"P_REQUESTS_END_INSERT", {{"@REQUEST", Integer}, {"@DATE", DateTime}, {"@ARRANGEMENTS", String}},
                   Writes, &P_REQUESTS_END_INSERT});
    catalogue.Add({"P_REQUESTS_END_CAMERAS_INSERT", {{"@REQUEST", Integer}, {"@CAMERA", Integer}}, Writes,
                   &P_REQUESTS_END_CAMERAS_INSERT});
    catalogue.Add({"P_REQUESTS_END_IO_CONTROLLERS_INSERT", {{"@REQUEST", Integer}, {"@IO_CONTROLLER", Integer}},
                   Writes, &P_REQUESTS_END_IO_CONTROLLERS_INSERT});
    catalogue.Add({"P_REQUESTS_END_VIDEO_SERVERS_INSERT", {{"@REQUEST", Integer}, {"@VIDEO_SERVER", Integer}},
                   Writes, &P_REQUESTS_END_VIDEO_SERVERS_INSERT});
    catalogue.Add({"P_REQUESTS_END_CAMERAS_SELECT", {{"@REQUEST", Integer}}, Reads, &P_REQUESTS_END_CAMERAS_SELECT});
    catalogue.Add({"P_REQUESTS_END_IO_CONTROLLERS_SELECT", {{"@REQUEST", Integer}}, Reads,
                   &P_REQUESTS_END_IO_CONTROLLERS_SELECT});
    catalogue.Add({"P_REQUESTS_END_VIDEO_SERVERS_SELECT", {{"@REQUEST", Integer}}, Reads,
                   &P_REQUESTS_END_VIDEO_SERVERS_SELECT});
    catalogue.Add({"P_REQUESTS_APPROVATION_INSERT", {{"@REQUEST", Integer}, {"@DATE", DateTime}, {"@OBS", String}},
                   Writes, &P_REQUESTS_APPROVATION_INSERT});
    for (const auto& [name, body] :
         {std::pair{"P_REQUEST_CUSTOM_FIELD_INSERT", &P_REQUEST_CUSTOM_FIELD_INSERT},
          std::pair{"P_REQUEST_END_CUSTOM_FIELD_INSERT", &P_REQUEST_END_CUSTOM_FIELD_INSERT},
          std::pair{"P_REQUEST_APPROVATION_CUSTOM_FIELD_INSERT", &P_REQUEST_APPROVATION_CUSTOM_FIELD_INSERT}}) {
        catalogue.Add({name, {{"@REQUEST", Integer}, {"@CUSTOM_FIELD_ITEM", Integer}, {"@VALUE", String}}, Writes, body});
    }
    catalogue.Add({"P_REQUESTS_USER", {{"@USERCODE", Integer}}, Reads, &P_REQUESTS_USER});
    catalogue.Add({"P_REQUESTS_ENDING", {{"@HOURS", Integer}}, Reads, &P_REQUESTS_ENDING});
    catalogue.Add({"P_REQUESTS_EXCEEDED", {}, Reads, &P_REQUESTS_EXCEEDED});
    catalogue.Add({"P_REQUEST_MONITOR_LOCK", {{"@MONITOR", Integer}}, Reads, &P_REQUEST_MONITOR_LOCK});
    catalogue.Add({"P_REQUEST_WARNINGS_SELECT", {{"@MONITOR", Integer}}, Reads, &P_REQUEST_WARNINGS_SELECT});
    catalogue.Add({"P_REQUEST_WARNINGS_INSERT", {{"@MONITOR", Integer}, {"@REQUEST", Integer}}, Writes,
                   &P_REQUEST_WARNINGS_INSERT});
    catalogue.Add({"P_REQUEST_WARNINGS_CLEAR", {{"@MONITOR", Integer}, {"@DATE", DateTime}, {"@FORGET", Boolean}},
                   Writes, &P_REQUEST_WARNINGS_CLEAR});
}
