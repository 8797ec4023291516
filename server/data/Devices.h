#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/DatabaseAccess.h"
#include "database/ResultSet.h"

// The three device registers share one record shape.
struct TDeviceData {
    int32_t CODE_PK = 0;
    std::string NAME;
    std::string DESCRIPTION;
    bool ENABLED = false;
    std::string PROPERTY;  // the asset number
};

struct TCameraData : TDeviceData {};
struct TIOControllerData : TDeviceData {};
struct TVideoServerData : TDeviceData {};
using TCameraList = std::vector<TCameraData>;
using TIOControllerList = std::vector<TIOControllerData>;
using TVideoServerList = std::vector<TVideoServerData>;

// Insert and update: 0 stored, 1 the name exists. Delete: 0 deleted, 2 the device is in use. A procedure
// answer that means none of these (an update of a device deleted meanwhile) is thrown as TDatabaseError.
enum TDeviceResult : int32_t { drDone = 0, drNameExists = 1, drInUse = 2 };

void ReadCameraData(const TResultSet& row, TCameraData& camera);
// From the columns T_CAMERAS_CODE_PK, T_CAMERAS_NAME, … of a joined query.
void ReadJoinedCameraData(const TResultSet& row, TCameraData& camera);
void ReadIOControllerData(const TResultSet& row, TIOControllerData& controller);
void ReadVideoServerData(const TResultSet& row, TVideoServerData& server);
int IndexOfCamera(int32_t code, const TCameraList& list);
int IndexOfIOController(int32_t code, const TIOControllerList& list);
int IndexOfVideoServer(int32_t code, const TVideoServerList& list);
void AddCamera(const TCameraData& camera, TCameraList& list);
void AddIOController(const TIOControllerData& controller, TIOControllerList& list);

// The procedures of one register and the name of its key: the cameras use CODE_PK throughout, the IO
// controllers CODE throughout, the video servers return CODE but take @CODE_PK.
struct TDeviceCalls {
    const char* Select;
    const char* Insert;
    const char* Update;
    const char* Delete;
    const char* KeyColumn;     // the key's column in the select's rows
    const char* KeyParameter;  // the key's name in the update and the delete
};

// One device register: the same calls for the three, each on its own procedures.
template <class Record>
class TDeviceRegister : public TDatabaseAccess {
public:
    using TList = std::vector<Record>;

    TList Select(bool includeDisabled);
    TDeviceResult Insert(const Record& device);
    TDeviceResult Update(const Record& device);
    TDeviceResult Delete(int32_t code);

protected:
    TDeviceRegister(TDatabaseConnection& connection, const TDeviceCalls& calls)
        : TDatabaseAccess(connection), Calls_(calls) {}

private:
    const TDeviceCalls& Calls_;
};

class TCamera : public TDeviceRegister<TCameraData> {
public:
    explicit TCamera(TDatabaseConnection& connection);
};

class TIOController : public TDeviceRegister<TIOControllerData> {
public:
    explicit TIOController(TDatabaseConnection& connection);
};

class TVideoServer : public TDeviceRegister<TVideoServerData> {
public:
    explicit TVideoServer(TDatabaseConnection& connection);
};
