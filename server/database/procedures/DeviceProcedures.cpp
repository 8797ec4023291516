// Procedures of the three device registers: cameras, IO controllers and video servers.
#include <string>
#include <vector>

#include "database/Procedure.h"
#include "common/Utils.h"

namespace {

// Insert and update: another device of the register has the name. Delete: stored records refer to it.
constexpr int32_t kRefused = -1;
// Update only: the device was deleted meanwhile.
constexpr int32_t kNoSuchDevice = -2;

// A column of another table that refers to the register's devices.
struct TReference {
    const char* Table;
    const char* Column;
};

struct TDeviceRegister {
    const char* Table;
    const char* Key;
    std::vector<TReference> References;
};

// Occurrences name the cameras involved; resolved requests name the devices repaired.
const TDeviceRegister kCameras{
    "T_CAMERAS", "CODE_PK", {{"T_OCCURRENCE_CAMERAS", "CAMERA"}, {"T_REQUESTS_END_CAMERAS", "CAMERA"}}};
const TDeviceRegister kIOControllers{
    "T_IO_CONTROLLERS", "CODE", {{"T_REQUESTS_END_IO_CONTROLLERS", "IO_CONTROLLER"}}};
const TDeviceRegister kVideoServers{"T_VIDEO_SERVERS", "CODE", {{"T_REQUESTS_END_VIDEO_SERVERS", "VIDEO_SERVER"}}};

int64_t Count(TSqlContext& sql, const std::string& query, const std::vector<TDbValue>& values) {
    return DbValueAsInt64(sql.Scalar(query, values));
}

// Names are stored trimmed and compare as people read them: without regard to case and accents.
TDbValue NameOf(const TProcedureArgs& args, size_t index) {
    std::string name = TrimText(args.String(index));
    if (name.empty())
        throw TDatabaseError("a device needs a name");
    return name;
}

bool NameTaken(TSqlContext& sql, const TDeviceRegister& device, const TDbValue& name, int64_t self) {
    return Count(sql,
                 std::string("SELECT COUNT(*) FROM ") + device.Table +
                     " WHERE TV_FOLD(NAME) = TV_FOLD(?) AND " + device.Key + " <> ?",
                 {name, self}) > 0;
}

// @DISABLED: disabled devices too when set. Ordered by name as people read it; the key breaks ties.
TProcedureResult SelectDevices(TSqlContext& sql, const TProcedureArgs& args, const TDeviceRegister& device) {
    std::string query =
        std::string("SELECT ") + device.Key + ", NAME, DESCRIPTION, ENABLED, PROPERTY FROM " + device.Table;
    if (!args.Boolean(0)) query += " WHERE ENABLED = 1";
    query += std::string(" ORDER BY TV_FOLD(NAME), ") + device.Key;
    return {0, sql.Query(query)};
}

// @NAME, @DESCRIPTION, @ENABLED, @PROPERTY. Returns the new key, or −1 when the name is taken.
TProcedureResult InsertDevice(TSqlContext& sql, const TProcedureArgs& args, const TDeviceRegister& device) {
    // The check and the insert must not interleave with another writer's.
    sql.LockTable(device.Table);
    const TDbValue name = NameOf(args, 0);
    if (NameTaken(sql, device, name, 0)) return {kRefused, {}};
    const int64_t key = sql.InsertReturningKey(std::string("INSERT INTO ") + device.Table +
                                                   " (NAME, DESCRIPTION, ENABLED, PROPERTY) VALUES (?, ?, ?, ?) "
                                                   "RETURNING " +
                                                   device.Key,
                                               {name, args[1], args[2], args[3]});
    return {static_cast<int32_t>(key), {}};
}

// The key, @NAME, @DESCRIPTION, @ENABLED, @PROPERTY. Returns 0, −1 when another device has the name, or −2
// when there is no such device.
TProcedureResult UpdateDevice(TSqlContext& sql, const TProcedureArgs& args, const TDeviceRegister& device) {
    sql.LockTable(device.Table);
    const TDbValue name = NameOf(args, 1);
    const int64_t self = args.IsNull(0) ? 0 : args.Integer(0);
    if (NameTaken(sql, device, name, self)) return {kRefused, {}};
    const int64_t changed = sql.Execute(std::string("UPDATE ") + device.Table +
                                            " SET NAME = ?, DESCRIPTION = ?, ENABLED = ?, PROPERTY = ? WHERE " +
                                            device.Key + " = ?",
                                        {name, args[2], args[3], args[4], self});
    return {changed == 0 ? kNoSuchDevice : 0, {}};
}

// The key. Returns 0 (also when there is no such device), or −1 while stored records refer to it.
TProcedureResult DeleteDevice(TSqlContext& sql, const TProcedureArgs& args, const TDeviceRegister& device) {
    const TDbValue key = args[0];
    for (const TReference& reference : device.References) {
        if (Count(sql, std::string("SELECT COUNT(*) FROM ") + reference.Table + " WHERE " + reference.Column + " = ?",
                  {key}) > 0) {
            return {kRefused, {}};
        }
    }
    sql.Execute(std::string("DELETE FROM ") + device.Table + " WHERE " + device.Key + " = ?", {key});
    return {};
}

TProcedureResult P_CAMERAS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kCameras);
}
TProcedureResult P_CAMERAS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kCameras);
}
TProcedureResult P_CAMERAS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    return UpdateDevice(sql, args, kCameras);
}
TProcedureResult P_CAMERAS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    return DeleteDevice(sql, args, kCameras);
}

TProcedureResult P_IO_CONTROLLERS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kIOControllers);
}
TProcedureResult P_IO_CONTROLLERS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kIOControllers);
}
TProcedureResult P_IO_CONTROLLERS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    return UpdateDevice(sql, args, kIOControllers);
}
TProcedureResult P_IO_CONTROLLERS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    return DeleteDevice(sql, args, kIOControllers);
}

TProcedureResult P_VIDEO_SERVERS_SELECT(TSqlContext& sql, const TProcedureArgs& args) {
    return SelectDevices(sql, args, kVideoServers);
}
TProcedureResult P_VIDEO_SERVERS_INSERT(TSqlContext& sql, const TProcedureArgs& args) {
    return InsertDevice(sql, args, kVideoServers);
}
TProcedureResult P_VIDEO_SERVERS_UPDATE(TSqlContext& sql, const TProcedureArgs& args) {
    return UpdateDevice(sql, args, kVideoServers);
}
TProcedureResult P_VIDEO_SERVERS_DELETE(TSqlContext& sql, const TProcedureArgs& args) {
    return DeleteDevice(sql, args, kVideoServers);
}

// The four procedures of one register; `key` is the name its callers give the key parameter.
void AddDeviceProcedures(TProcedureCatalogue& catalogue, const std::string& prefix, const std::string& key,
                         TProcedureBody select, TProcedureBody insert, TProcedureBody update,
                         TProcedureBody remove) {
    using enum TParamKind;
    using enum TProcedureAccess;
    catalogue.Add({prefix + "_SELECT", {{"@DISABLED", Boolean}}, Reads, select});
    catalogue.Add({prefix + "_INSERT",
                   {{"@NAME", String}, {"@DESCRIPTION", String}, {"@ENABLED", Boolean}, {"@PROPERTY", String}},
                   Writes,
                   insert});
    catalogue.Add({prefix + "_UPDATE",
                   {{key, Integer}, {"@NAME", String}, {"@DESCRIPTION", String}, {"@ENABLED", Boolean},
                    {"@PROPERTY", String}},
                   Writes,
                   update});
    catalogue.Add({prefix + "_DELETE", {{key, Integer}}, Writes, remove});
}

}  // namespace

void RegisterDeviceProcedures(TProcedureCatalogue& catalogue) {
    AddDeviceProcedures(catalogue, "P_CAMERAS", "@CODE_PK", &P_CAMERAS_SELECT, &P_CAMERAS_INSERT, &P_CAMERAS_UPDATE,
                        &P_CAMERAS_DELETE);
    AddDeviceProcedures(catalogue, "P_IO_CONTROLLERS", "@CODE", &P_IO_CONTROLLERS_SELECT, &P_IO_CONTROLLERS_INSERT,
                        &P_IO_CONTROLLERS_UPDATE, &P_IO_CONTROLLERS_DELETE);
    AddDeviceProcedures(catalogue, "P_VIDEO_SERVERS", "@CODE_PK", &P_VIDEO_SERVERS_SELECT, &P_VIDEO_SERVERS_INSERT,
                        &P_VIDEO_SERVERS_UPDATE, &P_VIDEO_SERVERS_DELETE);
}
