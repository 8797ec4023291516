/*
 * Reads and writes the camera, IO-controller and video-server registers through one template,
 * TDeviceRegister, which differs per register only in the procedure and key names of its
 * TDeviceCalls table. The three tables are namespace-scope constants, so the reference each
 * register keeps to its table stays valid for the program's life. The free Read functions reuse
 * the same column reader as Select, with a column prefix for joined queries.
 */
#include "data/Devices.h"

#include "data/RecordHelpers.h"

namespace {

// What the procedures return besides a new key or 0.
constexpr int32_t kRefused = -1;  // the name exists (insert, update) or the device is in use (delete)

const TDeviceCalls kCameraCalls{.Select = "P_CAMERAS_SELECT",
                                .Insert = "P_CAMERAS_INSERT",
                                .Update = "P_CAMERAS_UPDATE",
                                .Delete = "P_CAMERAS_DELETE",
                                .KeyColumn = "CODE_PK",
                                .KeyParameter = "@CODE_PK"};
const TDeviceCalls kIOControllerCalls{.Select = "P_IO_CONTROLLERS_SELECT",
                                      .Insert = "P_IO_CONTROLLERS_INSERT",
                                      .Update = "P_IO_CONTROLLERS_UPDATE",
                                      .Delete = "P_IO_CONTROLLERS_DELETE",
                                      .KeyColumn = "CODE",
                                      .KeyParameter = "@CODE"};
const TDeviceCalls kVideoServerCalls{.Select = "P_VIDEO_SERVERS_SELECT",
                                     .Insert = "P_VIDEO_SERVERS_INSERT",
                                     .Update = "P_VIDEO_SERVERS_UPDATE",
                                     .Delete = "P_VIDEO_SERVERS_DELETE",
                                     .KeyColumn = "CODE",
                                     .KeyParameter = "@CODE_PK"};

void ReadDeviceColumns(const TResultSet& row, const std::string& prefix, const char* keyColumn,
                       TDeviceData& device) {
    // The prefix is put before every column name: with "T_CAMERAS_" and "NAME" the column read is
    // T_CAMERAS_NAME.
    const auto field = [&](const char* column) { return row.FieldByName(prefix + column); };
    device.CODE_PK = field(keyColumn).AsInteger();
    device.NAME = field("NAME").AsString();
    device.DESCRIPTION = field("DESCRIPTION").AsString();
    device.ENABLED = field("ENABLED").AsBoolean();
    device.PROPERTY = field("PROPERTY").AsString();
}

}  // namespace

void ReadCameraData(const TResultSet& row, TCameraData& camera) {
    ReadDeviceColumns(row, "", kCameraCalls.KeyColumn, camera);
}

void ReadJoinedCameraData(const TResultSet& row, TCameraData& camera) {
    // The joined columns use CODE_PK as the key name, given directly rather than through
    // kCameraCalls.
    ReadDeviceColumns(row, "T_CAMERAS_", "CODE_PK", camera);
}

void ReadIOControllerData(const TResultSet& row, TIOControllerData& controller) {
    ReadDeviceColumns(row, "", kIOControllerCalls.KeyColumn, controller);
}

void ReadVideoServerData(const TResultSet& row, TVideoServerData& server) {
    ReadDeviceColumns(row, "", kVideoServerCalls.KeyColumn, server);
}

int IndexOfCamera(int32_t code, const TCameraList& list) {
    return IndexOfRecord(code, list);
}

int IndexOfIOController(int32_t code, const TIOControllerList& list) {
    return IndexOfRecord(code, list);
}

int IndexOfVideoServer(int32_t code, const TVideoServerList& list) {
    return IndexOfRecord(code, list);
}

void AddCamera(const TCameraData& camera, TCameraList& list) {
    AppendRecord(camera, list);
}

void AddIOController(const TIOControllerData& controller, TIOControllerList& list) {
    AppendRecord(controller, list);
}

template <class Record>
typename TDeviceRegister<Record>::TList TDeviceRegister<Record>::Select(bool includeDisabled) {
    Prepare(Calls_.Select, false);
    AddBoolean("@DISABLED", includeDisabled);
    // The lambda captures this to read Calls_.KeyColumn, so each register reads its own key
    // column.
    return ReadAll<TList>(Command(), [this](const TResultSet& row, Record& device) {
        ReadDeviceColumns(row, "", Calls_.KeyColumn, device);
    });
}

// The insert returns the new key; the record's own key is not sent.
template <class Record>
TDeviceResult TDeviceRegister<Record>::Insert(const Record& device) {
    Prepare(Calls_.Insert, true);
    AddString("@NAME", device.NAME);
    AddString("@DESCRIPTION", device.DESCRIPTION);
    AddBoolean("@ENABLED", device.ENABLED);
    AddString("@PROPERTY", device.PROPERTY);
    Command().ExecProc();
    // A positive result is the new key, e.g. 17, and gives drDone; -1 gives drNameExists; 0 or any
    // other negative value throws, e.g. "P_CAMERAS_INSERT stored nothing (returned 0)".
    const int32_t result = ReturnValue();
    if (result == kRefused)
        return drNameExists;
    if (result <= 0)
        ThrowStoredNothing();
    return drDone;
}

template <class Record>
TDeviceResult TDeviceRegister<Record>::Update(const Record& device) {
    Prepare(Calls_.Update, true);
    // The key goes under the register's own parameter name: @CODE_PK for cameras and video
    // servers, @CODE for IO controllers.
    AddInteger(Calls_.KeyParameter, device.CODE_PK);
    AddString("@NAME", device.NAME);
    AddString("@DESCRIPTION", device.DESCRIPTION);
    AddBoolean("@ENABLED", device.ENABLED);
    AddString("@PROPERTY", device.PROPERTY);
    Command().ExecProc();
    const int32_t result = ReturnValue();
    if (result == kRefused)
        return drNameExists;
    // Unlike Insert, only 0 means stored; a positive answer also throws.
    if (result != 0)
        ThrowStoredNothing();
    return drDone;
}

template <class Record>
TDeviceResult TDeviceRegister<Record>::Delete(int32_t code) {
    Prepare(Calls_.Delete, true);
    AddInteger(Calls_.KeyParameter, code);
    Command().ExecProc();
    // Only -1 is read as in use; every other return value gives drDone.
    return ReturnValue() == kRefused ? drInUse : drDone;
}

// The member definitions live in this file, so these explicit instantiations create the code other
// files link against for the three record types; a fourth record type would need its own line.
template class TDeviceRegister<TCameraData>;
template class TDeviceRegister<TIOControllerData>;
template class TDeviceRegister<TVideoServerData>;

// Each concrete register only binds the template to its calls table.
TCamera::TCamera(TDatabaseConnection& connection) : TDeviceRegister(connection, kCameraCalls) {}

TIOController::TIOController(TDatabaseConnection& connection) : TDeviceRegister(connection, kIOControllerCalls) {}

TVideoServer::TVideoServer(TDatabaseConnection& connection) : TDeviceRegister(connection, kVideoServerCalls) {}
