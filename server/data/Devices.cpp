#include "Devices.h"

#include "RecordHelpers.h"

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
    const auto field = [&](const char* column) { return row.FieldByName(prefix + column); };
    device.CODE_PK = field(keyColumn).AsInteger();
    device.NAME = field("NAME").AsString();
    device.DESCRIPTION = field("DESCRIPTION").AsString();
    device.ENABLED = field("ENABLED").AsBoolean();
    device.PROPERTY = field("PROPERTY").AsString();
}

// Anything but the refusal or success means nothing was stored: calling it done would lose the user's typing.
[[noreturn]] void ThrowStoredNothing(const char* procedure, int32_t returnValue) {
    throw TDatabaseError(std::string(procedure) + " stored nothing (returned " + std::to_string(returnValue) +
                         ")");
}

}  // namespace

void ReadCameraData(const TResultSet& row, TCameraData& camera) {
    ReadDeviceColumns(row, "", kCameraCalls.KeyColumn, camera);
}

void ReadJoinedCameraData(const TResultSet& row, TCameraData& camera) {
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

template <class List>
List TDeviceAccess::SelectDevices(bool includeDisabled) {
    Prepare(Calls_.Select, false);
    AddBoolean("@DISABLED", includeDisabled);
    return ReadAll<List>(Command(), [this](const TResultSet& row, typename List::value_type& device) {
        ReadDeviceColumns(row, "", Calls_.KeyColumn, device);
    });
}

// The insert returns the new key; the record's own key is not sent.
TDeviceResult TDeviceAccess::InsertDevice(const TDeviceData& device) {
    Prepare(Calls_.Insert, true);
    AddString("@NAME", device.NAME);
    AddString("@DESCRIPTION", device.DESCRIPTION);
    AddBoolean("@ENABLED", device.ENABLED);
    AddString("@PROPERTY", device.PROPERTY);
    Command().ExecProc();
    const int32_t result = ReturnValue();
    if (result == kRefused)
        return drNameExists;
    if (result <= 0)
        ThrowStoredNothing(Calls_.Insert, result);
    return drDone;
}

TDeviceResult TDeviceAccess::UpdateDevice(const TDeviceData& device) {
    Prepare(Calls_.Update, true);
    AddInteger(Calls_.KeyParameter, device.CODE_PK);
    AddString("@NAME", device.NAME);
    AddString("@DESCRIPTION", device.DESCRIPTION);
    AddBoolean("@ENABLED", device.ENABLED);
    AddString("@PROPERTY", device.PROPERTY);
    Command().ExecProc();
    const int32_t result = ReturnValue();
    if (result == kRefused)
        return drNameExists;
    if (result != 0)
        ThrowStoredNothing(Calls_.Update, result);
    return drDone;
}

TDeviceResult TDeviceAccess::DeleteDevice(int32_t code) {
    Prepare(Calls_.Delete, true);
    AddInteger(Calls_.KeyParameter, code);
    Command().ExecProc();
    return ReturnValue() == kRefused ? drInUse : drDone;
}

TCamera::TCamera(TDatabaseConnection& connection) : TDeviceAccess(connection, kCameraCalls) {}

TCameraList TCamera::Select(bool includeDisabled) {
    return SelectDevices<TCameraList>(includeDisabled);
}

TDeviceResult TCamera::Insert(const TCameraData& camera) {
    return InsertDevice(camera);
}

TDeviceResult TCamera::Update(const TCameraData& camera) {
    return UpdateDevice(camera);
}

TDeviceResult TCamera::Delete(int32_t code) {
    return DeleteDevice(code);
}

TIOController::TIOController(TDatabaseConnection& connection)
    : TDeviceAccess(connection, kIOControllerCalls) {}

TIOControllerList TIOController::Select(bool includeDisabled) {
    return SelectDevices<TIOControllerList>(includeDisabled);
}

TDeviceResult TIOController::Insert(const TIOControllerData& controller) {
    return InsertDevice(controller);
}

TDeviceResult TIOController::Update(const TIOControllerData& controller) {
    return UpdateDevice(controller);
}

TDeviceResult TIOController::Delete(int32_t code) {
    return DeleteDevice(code);
}

TVideoServer::TVideoServer(TDatabaseConnection& connection) : TDeviceAccess(connection, kVideoServerCalls) {}

TVideoServerList TVideoServer::Select(bool includeDisabled) {
    return SelectDevices<TVideoServerList>(includeDisabled);
}

TDeviceResult TVideoServer::Insert(const TVideoServerData& server) {
    return InsertDevice(server);
}

TDeviceResult TVideoServer::Update(const TVideoServerData& server) {
    return UpdateDevice(server);
}

TDeviceResult TVideoServer::Delete(int32_t code) {
    return DeleteDevice(code);
}
