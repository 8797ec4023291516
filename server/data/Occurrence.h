#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"
#include "data/CustomField.h"
#include "data/DatabaseAccess.h"
#include "data/Devices.h"
#include "data/OccurrenceFiles.h"
#include "database/ResultSet.h"

// One camera of an occurrence.
struct TOccurrenceCameraData {
    int32_t OCCURRENCE = 0;
    TCameraData Camera;
};
using TOccurrenceCameraList = std::vector<TOccurrenceCameraData>;

// One logged incident. The initial values mark what the insertion form has not chosen yet: no type, no
// operator (kNoValue), no date (−1), no recorder (−1, stored as NULL).
struct TOccurrenceData {
    int32_t CODE = kNoValue;  // the occurrence number, given by the database
    TDateTime OCCURRENCE_DATE = -1;
    int32_t OCCURRENCE_TYPE = kNoValue;
    int32_t OPERATOR = kNoValue;
    int32_t OWNER = -1;
    std::string OCCURRENCE;     // description
    std::string ARRANGEMENTS;   // measures taken
    TDateTime DATE = -1;        // when it was recorded
    TOccurrenceCameraList Cameras;
    TStringArray Files;                         // file names without folder
    TCustomFieldRelationshipList CustomFields;  // stored by Insert; reading leaves it empty
};

struct TOccurrenceTypeData {
    int32_t CODE_PK = 0;
    int32_t CODE = kNoValue;  // the code users see; kNoValue lets the database choose it
    std::string NAME;
    std::string DESCRIPTION;
    bool ENABLED = false;
};
using TOccurrenceTypeList = std::vector<TOccurrenceTypeData>;

// Results of the occurrence type's insert, update and delete.
enum TOccurrenceTypeResult : int32_t {
    otrDone = 0,
    otrNameUsed = 1,
    otrCodeUsed = 2,
    otrInUse = 3,
};

// A stored occurrence and what became of its files.
struct TOccurrenceInsertResult {
    int32_t Code = 0;
    TAttachedFiles Files;
    bool AllFilesAttached() const { return Files.NotAttached.empty(); }
};

void InitOccurrence(TOccurrenceData& data);
// From the T_OCCURRENCES_… columns of the occurrence view.
void ReadOccurrencePrefixed(const TResultSet& row, TOccurrenceData& data);
void AppendOccurrenceCamera(const TOccurrenceCameraData& camera, TOccurrenceCameraList& list);
void ReadOccurrenceType(const TResultSet& row, TOccurrenceTypeData& type);
// From the T_OCCURRENCE_TYPES_… columns of the occurrence view.
void ReadOccurrenceTypePrefixed(const TResultSet& row, TOccurrenceTypeData& type);
bool FindOccurrenceTypeByName(std::string_view name, const TOccurrenceTypeList& list, TOccurrenceTypeData& type);
int IndexOfOccurrenceType(int32_t code, const TOccurrenceTypeList& list);

class TOccurrenceCamera : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    void Insert(const TOccurrenceCameraData& camera);
    // The occurrence's cameras, by name.
    TOccurrenceCameraList Select(int32_t occurrence);
};

class TOccurrenceCustomField : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // Stores the value for its OWNER.
    void Insert(const TCustomFieldRelationshipData& value);
    // The occurrence's values, a field's rows together.
    TCustomFieldSearchList Select(int32_t occurrence);
};

class TOccurrence : public TDatabaseAccess {
public:
    explicit TOccurrence(TDatabaseConnection& connection);
    ~TOccurrence() override;

    // Stores the occurrence with its cameras and values in one transaction (a failure stores nothing and
    // moves no file), then moves the form's files, from its folder and from the FTP uploads, into the
    // occurrence's folder. The temporary name is kept with the row, so that files the server could not move
    // before it stopped still reach the occurrence at the next start. Throws std::invalid_argument for a
    // temporary name that is not a single folder name without "-".
    TOccurrenceInsertResult Insert(const TOccurrenceData& data, const std::string& occurrencePath,
                                   const std::string& temporaryName);
    // The number of the latest occurrence stored from the form with that temporary name; 0 when none was.
    int32_t FindByTemporaryName(const std::string& temporaryName);

    static TStringArray ListOccurrenceFiles(const std::string& occurrencePath, int32_t code) {
        return ::ListOccurrenceFiles(occurrencePath, code);
    }

    TOccurrenceCamera& Cameras() { return *Cameras_; }
    TOccurrenceCustomField& CustomFields() { return *CustomFields_; }

private:
    // Created in this order, freed in reverse.
    std::unique_ptr<TOccurrenceCamera> Cameras_;
    std::unique_ptr<TOccurrenceCustomField> CustomFields_;
};

class TOccurrenceType : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // otrInUse while occurrences are of that type.
    TOccurrenceTypeResult Delete(int32_t codePk);
    // otrNameUsed when another type has the name (without regard to case), otrCodeUsed when another has the
    // code; the name is checked first. CODE kNoValue lets the database choose the next free code.
    TOccurrenceTypeResult Insert(const TOccurrenceTypeData& type);
    // As Insert; CODE kNoValue keeps the type's code.
    TOccurrenceTypeResult Update(const TOccurrenceTypeData& type);
    // By name; disabled types only when asked.
    TOccurrenceTypeList Select(bool includeDisabled);

private:
    // @CODE, @NAME, @DESCRIPTION, @ENABLED, as insert and update both take them.
    void AddTypeFields(const TOccurrenceTypeData& type);
};
