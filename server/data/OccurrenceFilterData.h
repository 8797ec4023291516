#pragma once

#include <cstdint>
#include <string>

#include "common/Types.h"
#include "data/CustomField.h"

// Sort choices of the occurrence search.
enum TOccurrenceOrder : uint8_t {
    ooNumber = 0,
    ooDate = 1,
    ooType = 2,
    ooOperator = 3,
};
enum TSortDirection : uint8_t {
    sdAscending = 0,
    sdDescending = 1,
};

// The criteria of one occurrence search; every unset criterion accepts any occurrence.
struct TOccurrenceFilterData {
    int32_t Code = -1;           // one occurrence number; −1 for any
    TIntegerArray TypeCodes;     // occurrence-type CODE_PKs accepted
    TIntegerArray OperatorCodes; // operator CODE_PKs accepted
    TIntegerArray CameraCodes;   // the occurrence involves at least one of these cameras
    TDateTime MinDate = -1;      // −1 switches the date range off
    TDateTime MaxDate = -1;
    std::string OccurrenceWords;    // words that must all occur in the description
    std::string ArrangementsWords;  // words that must all occur in the measures
    TCustomFieldRelationshipList CustomFields;  // every condition must hold
    uint8_t OrderBy = ooNumber;
    uint8_t Direction = sdDescending;
};

inline void InitOccurrenceFilter(TOccurrenceFilterData& data) {
    data = TOccurrenceFilterData{};
}
