#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Types.h"
#include "data/CustomField.h"
#include "data/DatabaseAccess.h"
#include "data/User.h"
#include "database/ResultSet.h"

// The states of a request, in the order of its life.
enum TRequestState : uint8_t {
    rsOpened = 1,
    rsInitiated = 2,
    rsAwaitingApproval = 3,
    rsApproved = 4,
    rsNotApproved = 5,
};
using TRequestStateList = std::vector<uint8_t>;

// What a step of the life cycle came to. A refused step wrote nothing: the request had already left the
// state the step starts from (another technician reserved it first, or the opener decided in another tab).
enum TRequestStepResult : int32_t {
    rrDone = 0,
    rrRefused = 1,
};

struct TRequestTypeData {
    int32_t CODE_PK = 0;
    int32_t CODE = 0;  // −100 asks the database for the next free code
    std::string NAME;
    std::string DESCRIPTION;
    bool ENABLED = false;
    int32_t SOLVE_TIME = 0;  // maximum resolution time in whole hours
};
using TRequestTypeList = std::vector<TRequestTypeData>;

struct TRequestData {
    int32_t CODE = 0;  // given by the database at insertion
    int32_t REQUEST_TYPE = 0;
    TDateTime DATE = 0;
    int32_t OPERATOR = 0;
    std::string TITLE;
    std::string PROBLEMS;
    int32_t PARENT = -1;  // the reproved request this one continues; −1 for none
    int32_t RESERVED = 0;  // read only
    TCustomFieldRelationshipList CustomFields;  // stored at insertion, never read back here
};

// A repaired device of a resolution: the request, the device's key and, when read, its name.
struct TRequestEndDeviceData {
    int32_t REQUEST = 0;
    int32_t CODE_PK = 0;
    std::string NAME;
};
struct TRequestEndCameraData : TRequestEndDeviceData {};
struct TRequestEndIOControllerData : TRequestEndDeviceData {};
struct TRequestEndVideoServerData : TRequestEndDeviceData {};
using TRequestEndCameraList = std::vector<TRequestEndCameraData>;
using TRequestEndIOControllerList = std::vector<TRequestEndIOControllerData>;
using TRequestEndVideoServerList = std::vector<TRequestEndVideoServerData>;

struct TRequestEndData {
    int32_t REQUEST = 0;
    TDateTime DATE = 0;
    std::string ARRANGEMENTS;
    TCustomFieldRelationshipList CustomFields;
    TRequestEndCameraList RepairedCameras;
    TRequestEndIOControllerList RepairedIOControllers;
    TRequestEndVideoServerList RepairedVideoServers;
};

struct TRequestApprovationData {
    int32_t REQUEST = 0;
    TDateTime DATE = 0;
    std::string OBS;
    bool APPROVED = false;  // written as the state 4 or 5; read as "the current state is 4"
    TCustomFieldRelationshipList CustomFields;
};

struct TRequestStateChangeData {
    int32_t REQUEST = 0;
    uint8_t STATE = 0;
    TDateTime DATE = 0;
};

struct TFullRequestData {
    TRequestData Request;
    TUserData Operator;
    TCustomFieldSearchList RequestValues;
    TUserData ReservedBy;  // all zero and empty while nobody reserved the request
    TRequestEndData End;
    TCustomFieldSearchList EndValues;
    TRequestStateChangeData State;
    TRequestTypeData RequestType;
    TRequestApprovationData Approvation;
    TCustomFieldSearchList ApprovationValues;
};

// One row of a request list.
struct TRequestFilterItem {
    int32_t CODE = 0;
    TDateTime DATE = 0;
    std::string TITLE;
    std::string REQUEST_TYPE;  // the type's name
    uint8_t STATE = 0;
    int32_t OPERATOR = 0;
    int32_t SOLVE_TIME = 0;
};
using TRequestFilterList = std::vector<TRequestFilterItem>;

// Readers of one row by the T_<TABLE>_<COLUMN> names of the full request read.
void ReadRequestPrefixed(const TResultSet& row, TRequestData& request);
void ReadRequestTypePrefixed(const TResultSet& row, TRequestTypeData& type);
void ReadRequestEndPrefixed(const TResultSet& row, TRequestEndData& end);
void ReadRequestApprovationPrefixed(const TResultSet& row, TRequestApprovationData& approvation);
void ReadRequestStateChangePrefixed(const TResultSet& row, TRequestStateChangeData& state);
// By the plain column names of the type register.
void ReadRequestType(const TResultSet& row, TRequestTypeData& type);

int IndexOfRequestType(int32_t code, const TRequestTypeList& list);
int IndexOfRequestFilterItem(int32_t code, const TRequestFilterList& list);
void AppendRequestEndCamera(const TRequestEndCameraData& item, TRequestEndCameraList& list);
void AppendRequestEndIOController(const TRequestEndIOControllerData& item, TRequestEndIOControllerList& list);
void AppendRequestEndVideoServer(const TRequestEndVideoServerData& item, TRequestEndVideoServerList& list);
void AddState(uint8_t state, TRequestStateList& list);

// Insert and update of a request type: 0 stored, 2 the name is used, 3 the code is used.
enum TRequestTypeResult : int32_t { rtDone = 0, rtNameExists = 2, rtCodeExists = 3 };

class TRequestType : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    TRequestTypeList Select(bool includeDisabled);
    TRequestTypeResult Insert(const TRequestTypeData& type);
    TRequestTypeResult Update(const TRequestTypeData& type);
    // True when requests use the type, which then stays.
    bool Delete(int32_t codePk);

private:
    // The fields after the key, the call and its result.
    TRequestTypeResult Store(const TRequestTypeData& type);
};

class TRequestStateChange : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // Enters the state only while the request is in `fromState` (0: the request has no state yet), checked
    // by the database under the request's row lock, so two steps from one state cannot both pass.
    TRequestStepResult Insert(const TRequestStateChangeData& change, uint8_t fromState);
};

// The values of one step's custom fields; the three steps differ only in their procedures.
class TRequestStepCustomField : public TDatabaseAccess {
public:
    void Insert(const TCustomFieldRelationshipData& value);
    TCustomFieldSearchList Select(int32_t request);

protected:
    TRequestStepCustomField(TDatabaseConnection& connection, const char* insertProcedure,
                            const char* selectProcedure)
        : TDatabaseAccess(connection), Insert_(insertProcedure), Select_(selectProcedure) {}

private:
    const char* Insert_;
    const char* Select_;
};

class TRequestCustomField : public TRequestStepCustomField {
public:
    explicit TRequestCustomField(TDatabaseConnection& connection);
};
class TRequestEndCustomField : public TRequestStepCustomField {
public:
    explicit TRequestEndCustomField(TDatabaseConnection& connection);
};
class TRequestApprovationCustomField : public TRequestStepCustomField {
public:
    explicit TRequestApprovationCustomField(TDatabaseConnection& connection);
};

// The repaired devices of one kind; the three kinds differ only in their procedures and device column.
template <class Record>
class TRequestEndDevice : public TDatabaseAccess {
public:
    using TList = std::vector<Record>;

    void Insert(const Record& device);
    TList Select(int32_t request);

protected:
    TRequestEndDevice(TDatabaseConnection& connection, const char* insertProcedure, const char* selectProcedure,
                      const char* column)
        : TDatabaseAccess(connection), Insert_(insertProcedure), Select_(selectProcedure), Column_(column) {}

private:
    const char* Insert_;
    const char* Select_;
    const char* Column_;
};

class TRequestEndCamera : public TRequestEndDevice<TRequestEndCameraData> {
public:
    explicit TRequestEndCamera(TDatabaseConnection& connection);
};
class TRequestEndIOController : public TRequestEndDevice<TRequestEndIOControllerData> {
public:
    explicit TRequestEndIOController(TDatabaseConnection& connection);
};
class TRequestEndVideoServer : public TRequestEndDevice<TRequestEndVideoServerData> {
public:
    explicit TRequestEndVideoServer(TDatabaseConnection& connection);
};

class TRequestEnd : public TDatabaseAccess {
public:
    explicit TRequestEnd(TDatabaseConnection& connection);
    ~TRequestEnd() override;

    // The resolution row, then its cameras, IO controllers and video servers in list order.
    void Insert(const TRequestEndData& end);
    TRequestEndCameraList SelectCameras(int32_t request);
    TRequestEndIOControllerList SelectIOControllers(int32_t request);
    TRequestEndVideoServerList SelectVideoServers(int32_t request);

private:
    std::unique_ptr<TRequestEndCamera> Cameras_;
    std::unique_ptr<TRequestEndIOController> IOControllers_;
    std::unique_ptr<TRequestEndVideoServer> VideoServers_;
};

class TRequestApprovation : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    void Insert(const TRequestApprovationData& approvation);
};

// A request's life cycle. Each step is one transaction: a failure anywhere stores nothing of it, and a step
// from a state the request has already left is refused without writing.
class TRequest : public TDatabaseAccess {
public:
    explicit TRequest(TDatabaseConnection& connection);
    ~TRequest() override;

    // Opens the request in state 1 with its own date; sets data.CODE to the new number.
    void Insert(TRequestData& data);
    // False when there is no such request.
    bool Select(int32_t code, TFullRequestData& full);
    // Records the technician and enters state 2, from state 1 only: of two technicians reserving at once,
    // one gets rrRefused.
    TRequestStepResult Reserve(int32_t code, int32_t technician);
    // Enters state 2 from state 1 (for a request already reserved).
    TRequestStepResult Initiate(int32_t code);
    // The resolution with its devices and values, entering state 3 from state 2.
    TRequestStepResult Solve(const TRequestEndData& end);
    // The opener's decision with its values, entering state 4 or 5 from state 3.
    TRequestStepResult Approve(const TRequestApprovationData& approvation);
    TRequestFilterList SelectByUser(int32_t userCode);

private:
    TRequestStepResult AddStateChange(int32_t request, uint8_t state, TDateTime date, uint8_t fromState);

    std::unique_ptr<TRequestStateChange> StateChanges_;
    std::unique_ptr<TRequestEnd> Ends_;
    std::unique_ptr<TRequestApprovation> Approvations_;
    std::unique_ptr<TRequestCustomField> RequestValues_;
    std::unique_ptr<TRequestEndCustomField> EndValues_;
    std::unique_ptr<TRequestApprovationCustomField> ApprovationValues_;
};
