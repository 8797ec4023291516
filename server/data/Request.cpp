/*
 * Reads request data from prefixed result columns and stores requests, request types and their
 * steps through stored procedures. TRequestType keeps the type catalogue. TRequest owns one
 * accessor per step table, each built on its own connection, and moves a request through opened,
 * initiated, awaiting approval and approved or not approved. Each step first records a state
 * change that names the expected previous state; a nonzero return from that procedure refuses the
 * step. Reserve, Initiate, Solve and Approve each run in one transaction that commits only when
 * the step is done. Insert commits the new request only after its first state and custom values
 * are written.
 */
#include "data/Request.h"

#include "common/DateTime.h"
#include "data/RecordHelpers.h"

// PARENT becomes −1 when the column is null; the other fields are read without a null check.
void ReadRequestPrefixed(const TResultSet& row, TRequestData& request) {
    request.CODE = row.FieldByName("T_REQUESTS_CODE").AsInteger();
    request.REQUEST_TYPE = row.FieldByName("T_REQUESTS_REQUEST_TYPE").AsInteger();
    request.DATE = row.FieldByName("T_REQUESTS_DATE").AsDateTime();
    request.OPERATOR = row.FieldByName("T_REQUESTS_REQUEST_OPERATOR").AsInteger();
    request.TITLE = row.FieldByName("T_REQUESTS_REQUEST_TITLE").AsString();
    request.PROBLEMS = row.FieldByName("T_REQUESTS_REQUEST_PROBLEMS").AsString();
    const TDbField parent = row.FieldByName("T_REQUESTS_PARENT");
    request.PARENT = parent.IsNull() ? -1 : parent.AsInteger();
    request.RESERVED = row.FieldByName("T_REQUESTS_RESERVED").AsInteger();
}

namespace {

// The prefix is "T_REQUEST_TYPES_" for rows joined through the request view, or empty for rows
// from the type procedure.
void ReadRequestTypeColumns(const TResultSet& row, const std::string& prefix, TRequestTypeData& type) {
    type.CODE_PK = row.FieldByName(prefix + "CODE_PK").AsInteger();
    type.CODE = row.FieldByName(prefix + "CODE").AsInteger();
    type.NAME = row.FieldByName(prefix + "NAME").AsString();
    type.DESCRIPTION = row.FieldByName(prefix + "DESCRIPTION").AsString();
    type.ENABLED = row.FieldByName(prefix + "ENABLED").AsBoolean();
    type.SOLVE_TIME = row.FieldByName(prefix + "SOLVE_TIME").AsInteger();
}

// A refused step leaves the transaction without committing, so nothing of it stays.
template <class Step>
TRequestStepResult InOneTransaction(TDatabaseConnection& connection, Step step) {
    // Commit is reached only when the step returns rrDone; a throw from the step skips it as well.
    TTransactionScope scope(connection);
    const TRequestStepResult result = step();
    if (result == rrDone) scope.Commit();
    return result;
}

}  // namespace

void ReadRequestTypePrefixed(const TResultSet& row, TRequestTypeData& type) {
    ReadRequestTypeColumns(row, "T_REQUEST_TYPES_", type);
}

void ReadRequestType(const TResultSet& row, TRequestTypeData& type) { ReadRequestTypeColumns(row, "", type); }

void ReadRequestEndPrefixed(const TResultSet& row, TRequestEndData& end) {
    end.REQUEST = row.FieldByName("T_REQUESTS_END_REQUEST").AsInteger();
    end.DATE = row.FieldByName("T_REQUESTS_END_DATE").AsDateTime();
    end.ARRANGEMENTS = row.FieldByName("T_REQUESTS_END_ARRANGEMENTS").AsString();
}

void ReadRequestApprovationPrefixed(const TResultSet& row, TRequestApprovationData& approvation) {
    approvation.REQUEST = row.FieldByName("T_REQUESTS_APPROVATION_REQUEST").AsInteger();
    approvation.DATE = row.FieldByName("T_REQUESTS_APPROVATION_DATE").AsDateTime();
    approvation.OBS = row.FieldByName("T_REQUESTS_APPROVATION_OBS").AsString();
}

void ReadRequestStateChangePrefixed(const TResultSet& row, TRequestStateChangeData& state) {
    state.REQUEST = row.FieldByName("T_REQUEST_STATE_CHANGES_REQUEST").AsInteger();
    state.STATE = static_cast<uint8_t>(row.FieldByName("T_REQUEST_STATE_CHANGES_STATE").AsInteger());
    state.DATE = row.FieldByName("T_REQUEST_STATE_CHANGES_DATE").AsDateTime();
}

// Compares CODE_PK and returns −1 when no record matches.
int IndexOfRequestType(int32_t code, const TRequestTypeList& list) { return IndexOfRecord(code, list); }

// Compares CODE, not CODE_PK, which is why this does not use IndexOfRecord; it returns −1 when no
// item matches.
int IndexOfRequestFilterItem(int32_t code, const TRequestFilterList& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].CODE == code) return static_cast<int>(i);
    }
    return -1;
}

void AppendRequestEndCamera(const TRequestEndCameraData& item, TRequestEndCameraList& list) { list.push_back(item); }

void AppendRequestEndIOController(const TRequestEndIOControllerData& item, TRequestEndIOControllerList& list) {
    list.push_back(item);
}

void AppendRequestEndVideoServer(const TRequestEndVideoServerData& item, TRequestEndVideoServerList& list) {
    list.push_back(item);
}

void AddState(uint8_t state, TRequestStateList& list) { list.push_back(state); }

// --- Request types ---------------------------------------------------------------------------------------

TRequestTypeList TRequestType::Select(bool includeDisabled) {
    Prepare("P_REQUEST_TYPES_SELECT", false);
    AddBoolean("@DISABLED", includeDisabled);
    return ReadAll<TRequestTypeList>(Command(), ReadRequestType);
}

// Insert and Update must call Prepare before this and add their own parameters first. A return of
// -1 means rtNameExists, -2 means rtCodeExists and -3 throws; any other value counts as done.
TRequestTypeResult TRequestType::Store(const TRequestTypeData& type) {
    AddInteger("@CODE", type.CODE);
    AddString("@NAME", type.NAME);
    AddString("@DESCRIPTION", type.DESCRIPTION);
    AddBoolean("@ENABLED", type.ENABLED);
    AddInteger("@SOLVE_TIME", type.SOLVE_TIME);
    Command().ExecProc();
    switch (ReturnValue()) {
        case -1:
            return rtNameExists;
        case -2:
            return rtCodeExists;
        case -3:
            ThrowStoredNothing();
        default:
            return rtDone;
    }
}

TRequestTypeResult TRequestType::Insert(const TRequestTypeData& type) {
    Prepare("P_REQUEST_TYPES_INSERT", true);
    return Store(type);
}

TRequestTypeResult TRequestType::Update(const TRequestTypeData& type) {
    Prepare("P_REQUEST_TYPES_UPDATE", true);
    AddInteger("@CODE_PK", type.CODE_PK);
    return Store(type);
}

// Returns true only when the procedure returns -1.
bool TRequestType::Delete(int32_t codePk) {
    Prepare("P_REQUEST_TYPES_DELETE", true);
    AddInteger("@CODE", codePk);
    Command().ExecProc();
    return ReturnValue() == -1;
}

// --- Steps -----------------------------------------------------------------------------------------------

TRequestStepResult TRequestStateChange::Insert(const TRequestStateChangeData& change, uint8_t fromState) {
    // The state the caller expects is passed as @FROM_STATE. A return of 0 means done and any
    // other value is refused, which is how every step detects a request in the wrong state.
    Prepare("P_REQUEST_STATE_CHANGES_INSERT", true);
    AddInteger("@REQUEST", change.REQUEST);
    AddInteger("@STATE", change.STATE);
    AddDateTime("@DATE", change.DATE);
    AddInteger("@FROM_STATE", fromState);
    Command().ExecProc();
    return ReturnValue() == 0 ? rrDone : rrRefused;
}

// OWNER is sent as the request number, so callers set it to the request code first.
void TRequestStepCustomField::Insert(const TCustomFieldRelationshipData& value) {
    Prepare(Insert_, false);
    AddInteger("@REQUEST", value.OWNER);
    AddInteger("@CUSTOM_FIELD_ITEM", value.CUSTOM_FIELD_ITEM);
    AddString("@VALUE", value.VALUE);
    Command().ExecProc();
}

TCustomFieldSearchList TRequestStepCustomField::Select(int32_t request) {
    Prepare(Select_, false);
    AddInteger("@REQUEST", request);
    return ReadAll<TCustomFieldSearchList>(Command(), ReadCustomFieldSearch);
}

TRequestCustomField::TRequestCustomField(TDatabaseConnection& connection)
    : TRequestStepCustomField(connection, "P_REQUEST_CUSTOM_FIELD_INSERT", "P_REQUEST_CUSTOM_FIELD_SELECT") {}

TRequestEndCustomField::TRequestEndCustomField(TDatabaseConnection& connection)
    : TRequestStepCustomField(connection, "P_REQUEST_END_CUSTOM_FIELD_INSERT", "P_REQUEST_END_CUSTOM_FIELD_SELECT") {}

TRequestApprovationCustomField::TRequestApprovationCustomField(TDatabaseConnection& connection)
    : TRequestStepCustomField(connection, "P_REQUEST_APPROVATION_CUSTOM_FIELD_INSERT",
                              "P_REQUEST_APPROVATION_CUSTOM_FIELD_SELECT") {}

template <class Record>
void TRequestEndDevice<Record>::Insert(const Record& device) {
    // The parameter name comes from Column_; the camera table, for instance, gets "@CAMERA".
    Prepare(Insert_, false);
    AddInteger("@REQUEST", device.REQUEST);
    AddInteger(std::string("@") + Column_, device.CODE_PK);
    Command().ExecProc();
}

template <class Record>
typename TRequestEndDevice<Record>::TList TRequestEndDevice<Record>::Select(int32_t request) {
    // REQUEST is taken from the argument rather than the row, and the code is read from the column
    // named by Column_.
    Prepare(Select_, false);
    AddInteger("@REQUEST", request);
    return ReadAll<TList>(Command(), [&](const TResultSet& row, Record& device) {
        device.REQUEST = request;
        device.CODE_PK = row.FieldByName(Column_).AsInteger();
        device.NAME = row.FieldByName("NAME").AsString();
    });
}

TRequestEndCamera::TRequestEndCamera(TDatabaseConnection& connection)
    : TRequestEndDevice(connection, "P_REQUESTS_END_CAMERAS_INSERT", "P_REQUESTS_END_CAMERAS_SELECT", "CAMERA") {}

TRequestEndIOController::TRequestEndIOController(TDatabaseConnection& connection)
    : TRequestEndDevice(connection, "P_REQUESTS_END_IO_CONTROLLERS_INSERT", "P_REQUESTS_END_IO_CONTROLLERS_SELECT",
                        "IO_CONTROLLER") {}

TRequestEndVideoServer::TRequestEndVideoServer(TDatabaseConnection& connection)
    : TRequestEndDevice(connection, "P_REQUESTS_END_VIDEO_SERVERS_INSERT", "P_REQUESTS_END_VIDEO_SERVERS_SELECT",
                        "VIDEO_SERVER") {}

TRequestEnd::TRequestEnd(TDatabaseConnection& connection)
    : TDatabaseAccess(connection),
      Cameras_(std::make_unique<TRequestEndCamera>(connection)),
      IOControllers_(std::make_unique<TRequestEndIOController>(connection)),
      VideoServers_(std::make_unique<TRequestEndVideoServer>(connection)) {}

// Releases the three accessors in the reverse order of their creation.
TRequestEnd::~TRequestEnd() {
    VideoServers_.reset();
    IOControllers_.reset();
    Cameras_.reset();
}

// Opens no transaction of its own, so Solve's transaction covers it. Each device is copied so its
// REQUEST can be set to end.REQUEST without changing the caller's lists.
void TRequestEnd::Insert(const TRequestEndData& end) {
    Prepare("P_REQUESTS_END_INSERT", true);
    AddInteger("@REQUEST", end.REQUEST);
    AddDateTime("@DATE", end.DATE);
    AddString("@ARRANGEMENTS", end.ARRANGEMENTS);
    Command().ExecProc();
    for (TRequestEndCameraData camera : end.RepairedCameras) {
        camera.REQUEST = end.REQUEST;
        Cameras_->Insert(camera);
    }
    for (TRequestEndIOControllerData controller : end.RepairedIOControllers) {
        controller.REQUEST = end.REQUEST;
        IOControllers_->Insert(controller);
    }
    for (TRequestEndVideoServerData server : end.RepairedVideoServers) {
        server.REQUEST = end.REQUEST;
        VideoServers_->Insert(server);
    }
}

TRequestEndCameraList TRequestEnd::SelectCameras(int32_t request) { return Cameras_->Select(request); }

TRequestEndIOControllerList TRequestEnd::SelectIOControllers(int32_t request) {
    return IOControllers_->Select(request);
}

TRequestEndVideoServerList TRequestEnd::SelectVideoServers(int32_t request) { return VideoServers_->Select(request); }

void TRequestApprovation::Insert(const TRequestApprovationData& approvation) {
    Prepare("P_REQUESTS_APPROVATION_INSERT", true);
    AddInteger("@REQUEST", approvation.REQUEST);
    AddDateTime("@DATE", approvation.DATE);
    AddString("@OBS", approvation.OBS);
    Command().ExecProc();
}

// --- The request -----------------------------------------------------------------------------------------

TRequest::TRequest(TDatabaseConnection& connection)
    : TDatabaseAccess(connection),
      StateChanges_(std::make_unique<TRequestStateChange>(connection)),
      Ends_(std::make_unique<TRequestEnd>(connection)),
      Approvations_(std::make_unique<TRequestApprovation>(connection)),
      RequestValues_(std::make_unique<TRequestCustomField>(connection)),
      EndValues_(std::make_unique<TRequestEndCustomField>(connection)),
      ApprovationValues_(std::make_unique<TRequestApprovationCustomField>(connection)) {}

TRequest::~TRequest() = default;

TRequestStepResult TRequest::AddStateChange(int32_t request, uint8_t state, TDateTime date, uint8_t fromState) {
    return StateChanges_->Insert({request, state, date}, fromState);
}

void TRequest::Insert(TRequestData& data) {
    // One transaction covers the request, its first state and its custom values, so a throw leaves
    // none of them committed.
    TTransactionScope scope(Connection());
    Prepare("P_REQUESTS_INSERT", true);
    AddInteger("@REQUEST_TYPE", data.REQUEST_TYPE);
    AddDateTime("@DATE", data.DATE);
    AddInteger("@OPERATOR", data.OPERATOR);
    AddString("@TITLE", data.TITLE);
    AddString("@PROBLEMS", data.PROBLEMS);
    AddInteger("@PARENT", data.PARENT);
    Command().ExecProc();
    const int32_t code = ReturnValue();
    // A zero or negative code is treated as nothing stored and throws.
    if (code <= 0) ThrowStoredNothing();
    // Records the opened state with 0 as the previous state.
    if (AddStateChange(code, rsOpened, data.DATE, 0) != rrDone) ThrowStoredNothing();
    for (TCustomFieldRelationshipData value : data.CustomFields) {
        value.OWNER = code;
        RequestValues_->Insert(value);
    }
    scope.Commit();
    // CODE is set only after the commit, so a failure leaves data.CODE unchanged.
    data.CODE = code;
}

bool TRequest::Select(int32_t code, TFullRequestData& full) {
    Prepare("P_REQUESTS_SELECT", false);
    AddInteger("@CODE", code);
    // The command stays open until the function returns, on every path, while the other accessors
    // run their own queries.
    const TOpenedCommand opened(Command());
    // With no row, false is returned and full is left untouched.
    if (Command().Eof()) return false;
    // Resets full so no field of an earlier request remains.
    full = TFullRequestData{};
    const TResultSet& row = Command().Rows();
    ReadRequestPrefixed(row, full.Request);
    ReadUserPrefixed(row, urRequestOperator, full.Operator);
    ReadRequestTypePrefixed(row, full.RequestType);
    ReadRequestEndPrefixed(row, full.End);
    ReadRequestApprovationPrefixed(row, full.Approvation);
    ReadRequestStateChangePrefixed(row, full.State);
    ReadUserPrefixed(row, urRequestReserved, full.ReservedBy);
    // Derives APPROVED from the state read rather than from a column.
    full.Approvation.APPROVED = full.State.STATE == rsApproved;
    full.RequestValues = RequestValues_->Select(code);
    full.EndValues = EndValues_->Select(code);
    full.ApprovationValues = ApprovationValues_->Select(code);
    full.End.RepairedCameras = Ends_->SelectCameras(code);
    full.End.RepairedIOControllers = Ends_->SelectIOControllers(code);
    full.End.RepairedVideoServers = Ends_->SelectVideoServers(code);
    return true;
}

TRequestStepResult TRequest::Reserve(int32_t code, int32_t technician) {
    return InOneTransaction(Connection(), [&] {
        // A nonzero return from the reserve procedure refuses the step before any state is
        // written. Otherwise the request moves from opened to initiated at the current time.
        Prepare("P_REQUESTS_RESERVE", true);
        AddInteger("@CODE", code);
        AddInteger("@USER", technician);
        Command().ExecProc();
        if (ReturnValue() != 0) return rrRefused;
        return AddStateChange(code, rsInitiated, Now(), rsOpened);
    });
}

TRequestStepResult TRequest::Initiate(int32_t code) {
    // The same state change as Reserve, without recording a technician.
    return InOneTransaction(Connection(), [&] { return AddStateChange(code, rsInitiated, Now(), rsOpened); });
}

TRequestStepResult TRequest::Solve(const TRequestEndData& end) {
    return InOneTransaction(Connection(), [&] {
        // The state goes first: it locks the request, so a second resolution is refused before it writes.
        if (AddStateChange(end.REQUEST, rsAwaitingApproval, end.DATE, rsInitiated) != rrDone) return rrRefused;
        Ends_->Insert(end);
        // Each custom value is copied and given the request as owner before it is inserted.
        for (TCustomFieldRelationshipData value : end.CustomFields) {
            value.OWNER = end.REQUEST;
            EndValues_->Insert(value);
        }
        return rrDone;
    });
}

TRequestStepResult TRequest::Approve(const TRequestApprovationData& approvation) {
    return InOneTransaction(Connection(), [&] {
        // The flag picks the target state, and both outcomes require the request to be awaiting
        // approval.
        const uint8_t state = approvation.APPROVED ? rsApproved : rsNotApproved;
        if (AddStateChange(approvation.REQUEST, state, approvation.DATE, rsAwaitingApproval) != rrDone) {
            return rrRefused;
        }
        Approvations_->Insert(approvation);
        for (TCustomFieldRelationshipData value : approvation.CustomFields) {
            value.OWNER = approvation.REQUEST;
            ApprovationValues_->Insert(value);
        }
        return rrDone;
    });
}

TRequestFilterList TRequest::SelectByUser(int32_t userCode) {
    Prepare("P_REQUESTS_USER", false);
    AddInteger("@USERCODE", userCode);
    // Reads unprefixed columns from the user procedure, with REQUEST_TYPE taken as a string.
    return ReadAll<TRequestFilterList>(Command(), [](const TResultSet& row, TRequestFilterItem& item) {
        item.CODE = row.FieldByName("CODE").AsInteger();
        item.DATE = row.FieldByName("DATE").AsDateTime();
        item.TITLE = row.FieldByName("TITLE").AsString();
        item.REQUEST_TYPE = row.FieldByName("REQUEST_TYPE").AsString();
        item.STATE = static_cast<uint8_t>(row.FieldByName("STATE").AsInteger());
        item.OPERATOR = row.FieldByName("OPERATOR").AsInteger();
    });
}
