#pragma once

#include <cstdint>
#include <string>

#include "common/Types.h"
#include "data/CustomField.h"
#include "data/Request.h"

// Conditions on the opening step of a request. A DateFrom of −1 switches its date range off.
struct TRequestFilterInsertionData {
    TDateTime DateFrom = -1;
    TDateTime DateTo = -1;
    std::string Title;     // search terms for the title
    std::string Problems;  // search terms for the description of the problems
    TIntegerArray RequestTypes;  // request-type CODE_PKs; empty for any
    TIntegerArray Operators;     // CODE_PKs of the opener; empty for any
    TCustomFieldRelationshipList CustomFields;
    bool operator==(const TRequestFilterInsertionData&) const = default;
};

// Conditions on the resolution step.
struct TRequestFilterSolveData {
    TDateTime DateFrom = -1;
    TDateTime DateTo = -1;
    TIntegerArray Technicians;  // CODE_PKs of the reserving technician; either of them
    std::string Arrangements;   // search terms for the measures
    TCustomFieldRelationshipList CustomFields;
    TIntegerArray Cameras;  // the repaired devices are exactly these
    TIntegerArray IOControllers;
    TIntegerArray VideoServers;
    bool operator==(const TRequestFilterSolveData&) const = default;
};

// Conditions on the approval step.
struct TRequestFilterApprovationData {
    TDateTime DateFrom = -1;
    TDateTime DateTo = -1;
    std::string Obs;  // search terms for the remarks
    TCustomFieldRelationshipList CustomFields;
    bool operator==(const TRequestFilterApprovationData&) const = default;
};

// One search over requests: a plain value, copied between pages so that Back runs the same search again.
struct TRequestFilterData {
    int32_t CODE = -1;  // one request number; −1 for any
    TRequestFilterInsertionData Insertion;
    TRequestFilterSolveData Solve;
    TRequestFilterApprovationData Approvation;
    TRequestStateList States;  // current states accepted; empty for any
    bool operator==(const TRequestFilterData&) const = default;
};

inline void ClearRequestFilterInsertion(TRequestFilterInsertionData& data) {
    data = TRequestFilterInsertionData{};
}
inline void ClearRequestFilterSolve(TRequestFilterSolveData& data) {
    data = TRequestFilterSolveData{};
}
inline void ClearRequestFilterApprovation(TRequestFilterApprovationData& data) {
    data = TRequestFilterApprovationData{};
}
inline void ClearRequestFilter(TRequestFilterData& data) {
    data.CODE = -1;
    data.States.clear();
    ClearRequestFilterInsertion(data.Insertion);
    ClearRequestFilterSolve(data.Solve);
    ClearRequestFilterApprovation(data.Approvation);
}
