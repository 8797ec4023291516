/*
 * Maps occurrence, occurrence-camera, occurrence custom-field and occurrence-type rows between
 * result sets and their data structs, and calls the stored procedures that write and read them.
 * TOccurrence owns a camera accessor and a custom-field accessor built on its own connection. Its
 * Insert stores the occurrence row, takes the code the procedure returns, stamps it on every
 * camera and custom value before inserting them, and commits. Only after that does it move the
 * form's files into the occurrence's folder. TOccurrenceType turns its procedures' negative return
 * values into TOccurrenceTypeResult.
 */
#include "data/Occurrence.h"

#include <stdexcept>

#include "data/RecordHelpers.h"

namespace {

// Return values of the type procedures.
constexpr int32_t kNameUsed = -1;
constexpr int32_t kCodeUsed = -2;
// Shares the value -1 with kNameUsed; only Delete compares against it, so the two never meet in
// one procedure's answer.
constexpr int32_t kTypeInUse = -1;

// Only -1 and -2 are told apart; any other value, including another negative such as -3, yields
// otrDone.
TOccurrenceTypeResult TypeResult(int32_t returned) {
    if (returned == kNameUsed) return otrNameUsed;
    if (returned == kCodeUsed) return otrCodeUsed;
    return otrDone;
}

// The prefix is put before each column name: "" reads plain columns, and "T_OCCURRENCE_TYPES_"
// reads e.g. "T_OCCURRENCE_TYPES_NAME" from the occurrence view.
void ReadTypeColumns(const TResultSet& row, const std::string& prefix, TOccurrenceTypeData& type) {
    type.CODE_PK = row.FieldByName(prefix + "CODE_PK").AsInteger();
    type.CODE = row.FieldByName(prefix + "CODE").AsInteger();
    type.NAME = row.FieldByName(prefix + "NAME").AsString();
    type.DESCRIPTION = row.FieldByName(prefix + "DESCRIPTION").AsString();
    type.ENABLED = row.FieldByName(prefix + "ENABLED").AsBoolean();
}

// The occurrence code comes from the occurrence view's prefixed column; the camera's own columns
// are left to ReadJoinedCameraData.
void ReadOccurrenceCamera(const TResultSet& row, TOccurrenceCameraData& camera) {
    camera.OCCURRENCE = row.FieldByName("T_OCCURRENCES_CODE").AsInteger();
    ReadJoinedCameraData(row, camera.Camera);
}

}  // namespace

// Assigning a default-constructed value restores every member initializer: kNoValue and -1 marks,
// empty strings and empty lists.
void InitOccurrence(TOccurrenceData& data) { data = TOccurrenceData{}; }

void ReadOccurrencePrefixed(const TResultSet& row, TOccurrenceData& data) {
    data.CODE = row.FieldByName("T_OCCURRENCES_CODE").AsInteger();
    data.OCCURRENCE_DATE = row.FieldByName("T_OCCURRENCES_OCCURRENCE_DATE").AsDateTime();
    data.OCCURRENCE_TYPE = row.FieldByName("T_OCCURRENCES_OCCURRENCE_TYPE").AsInteger();
    data.OPERATOR = row.FieldByName("T_OCCURRENCES_OPERATOR").AsInteger();
    data.OCCURRENCE = row.FieldByName("T_OCCURRENCES_OCCURRENCE").AsString();
    data.ARRANGEMENTS = row.FieldByName("T_OCCURRENCES_ARRANGEMENTS").AsString();
    data.OWNER = row.FieldByName("T_OCCURRENCES_OWNER").AsInteger();
    data.DATE = row.FieldByName("T_OCCURRENCES_DATE").AsDateTime();
}

void AppendOccurrenceCamera(const TOccurrenceCameraData& camera, TOccurrenceCameraList& list) {
    AppendRecord(camera, list);
}

void ReadOccurrenceType(const TResultSet& row, TOccurrenceTypeData& type) { ReadTypeColumns(row, "", type); }

void ReadOccurrenceTypePrefixed(const TResultSet& row, TOccurrenceTypeData& type) {
    ReadTypeColumns(row, "T_OCCURRENCE_TYPES_", type);
}

bool FindOccurrenceTypeByName(std::string_view name, const TOccurrenceTypeList& list, TOccurrenceTypeData& type) {
    return FindRecordByName(name, list, type);
}

int IndexOfOccurrenceType(int32_t code, const TOccurrenceTypeList& list) { return IndexOfRecord(code, list); }

// Links by the camera's CODE_PK; OCCURRENCE must already hold the stored occurrence's code, as
// TOccurrence::Insert sets it.
void TOccurrenceCamera::Insert(const TOccurrenceCameraData& camera) {
    Prepare("P_OCCURRENCE_CAMERA_INSERT", false);
    AddInteger("@OCCURRENCE", camera.OCCURRENCE);
    AddInteger("@CAMERA", camera.Camera.CODE_PK);
    Command().ExecProc();
}

TOccurrenceCameraList TOccurrenceCamera::Select(int32_t occurrence) {
    Prepare("P_OCCURRENCE_CAMERA_SELECT", false);
    AddInteger("@OCCURRENCE", occurrence);
    return ReadAll<TOccurrenceCameraList>(Command(), ReadOccurrenceCamera);
}

void TOccurrenceCustomField::Insert(const TCustomFieldRelationshipData& value) {
    Prepare("P_OCCURRENCE_CUSTOM_FIELD_INSERT", false);
    AddInteger("@OCCURRENCE", value.OWNER);
    AddInteger("@CUSTOM_FIELD_ITEM", value.CUSTOM_FIELD_ITEM);
    AddString("@VALUE", value.VALUE);
    Command().ExecProc();
}

TCustomFieldSearchList TOccurrenceCustomField::Select(int32_t occurrence) {
    Prepare("P_OCCURRENCE_CUSTOM_FIELD_SELECT", false);
    AddInteger("@OCCURRENCE", occurrence);
    return ReadAll<TCustomFieldSearchList>(Command(), ReadCustomFieldSearch);
}

// Both accessors use the same connection as this object, so their inserts run on the connection
// that Insert's transaction scope was opened on.
TOccurrence::TOccurrence(TDatabaseConnection& connection)
    : TDatabaseAccess(connection),
      Cameras_(std::make_unique<TOccurrenceCamera>(connection)),
      CustomFields_(std::make_unique<TOccurrenceCustomField>(connection)) {}

TOccurrence::~TOccurrence() {
    CustomFields_.reset();
    Cameras_.reset();
}

TOccurrenceInsertResult TOccurrence::Insert(const TOccurrenceData& data, const std::string& occurrencePath,
                                            const std::string& temporaryName) {
    // The name becomes part of paths: refuse it before anything is stored.
    if (!IsValidTemporaryName(temporaryName))
        throw std::invalid_argument("not a temporary folder name: '" + temporaryName + "'");

    TOccurrenceInsertResult result;
    {
        // An occurrence without its cameras or values would be evidence half told.
        TTransactionScope scope(Connection());
        Prepare("P_OCCURRENCE_INSERT", true);
        AddDateTime("@OCCURRENCE_DATE", data.OCCURRENCE_DATE);
        AddInteger("@OCCURRENCE_TYPE", data.OCCURRENCE_TYPE);
        AddInteger("@OPERATOR", data.OPERATOR);
        AddString("@OCCURRENCE", data.OCCURRENCE);
        AddString("@ARRANGEMENTS", data.ARRANGEMENTS);
        AddInteger("@OWNER", data.OWNER);
        AddDateTime("@DATE", data.DATE);
        AddString("@TEMPORARY_NAME", temporaryName);
        Command().ExecProc();
        // The procedure returns the new occurrence number. Zero or a negative value throws here,
        // before Commit, so the scope ends uncommitted.
        result.Code = ReturnValue();
        if (result.Code <= 0) ThrowStoredNothing();
        // Each camera and value is copied, so the caller's data keeps its OCCURRENCE and OWNER.
        // With result.Code 57, every row is stored for occurrence 57.
        for (TOccurrenceCameraData camera : data.Cameras) {
            camera.OCCURRENCE = result.Code;
            Cameras_->Insert(camera);
        }
        for (TCustomFieldRelationshipData value : data.CustomFields) {
            value.OWNER = result.Code;
            CustomFields_->Insert(value);
        }
        // A throw from any camera or value insert skips this line, so none of the rows is
        // committed.
        scope.Commit();
    }
    // Only once the rows are committed: files moved for an occurrence that was rolled back would be lost.
    result.Files = AttachOccurrenceFiles(occurrencePath, temporaryName, result.Code);
    return result;
}

int32_t TOccurrence::FindByTemporaryName(const std::string& temporaryName) {
    Prepare("P_OCCURRENCE_BY_TEMPORARY_NAME", true);
    AddString("@TEMPORARY_NAME", temporaryName);
    Command().ExecProc();
    // The procedure's return value is passed on unchanged.
    return ReturnValue();
}

void TOccurrenceType::AddTypeFields(const TOccurrenceTypeData& type) {
    AddInteger("@CODE", type.CODE);
    AddString("@NAME", type.NAME);
    AddString("@DESCRIPTION", type.DESCRIPTION);
    AddBoolean("@ENABLED", type.ENABLED);
}

TOccurrenceTypeResult TOccurrenceType::Delete(int32_t codePk) {
    Prepare("P_OCCURRENCE_TYPE_DELETE", true);
    AddInteger("@CODE_PK", codePk);
    Command().ExecProc();
    // -1 means occurrences still use the type; every other return value counts as deleted.
    return ReturnValue() == kTypeInUse ? otrInUse : otrDone;
}

TOccurrenceTypeResult TOccurrenceType::Insert(const TOccurrenceTypeData& type) {
    Prepare("P_OCCURRENCE_TYPE_INSERT", true);
    AddTypeFields(type);
    Command().ExecProc();
    const int32_t returned = ReturnValue();
    // A negative value is mapped by TypeResult, e.g. -2 to otrCodeUsed. Zero means no row was
    // stored and throws. A positive value is success.
    if (returned < 0) return TypeResult(returned);
    if (returned == 0) ThrowStoredNothing();
    return otrDone;
}

TOccurrenceTypeResult TOccurrenceType::Update(const TOccurrenceTypeData& type) {
    Prepare("P_OCCURRENCE_TYPE_UPDATE", true);
    AddInteger("@CODE_PK", type.CODE_PK);
    AddTypeFields(type);
    Command().ExecProc();
    // Unlike Insert, success here is 0. Only -1 and -2 are mapped; any other value, positive or
    // negative, throws below.
    const int32_t returned = ReturnValue();
    if (returned == kNameUsed || returned == kCodeUsed) return TypeResult(returned);
    // A type another session deleted meanwhile: saying "done" would lose the administrator's changes.
    if (returned != 0) ThrowStoredNothing();
    return otrDone;
}

TOccurrenceTypeList TOccurrenceType::Select(bool includeDisabled) {
    Prepare("P_OCCURRENCE_TYPE_SELECT", false);
    // True adds the disabled types to the enabled ones.
    AddBoolean("@DISABLED", includeDisabled);
    return ReadAll<TOccurrenceTypeList>(Command(), ReadOccurrenceType);
}
