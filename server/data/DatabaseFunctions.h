#pragma once

#include <cstdint>

#include "data/DatabaseAccess.h"
#include "common/Types.h"

// Counters and lookups that several pages use.
class TDatabaseFunctions : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // The earliest year with occurrences; 0 when there are none.
    int32_t GetMinOccurrenceYear();
    // The earliest year a request was opened in; 0 when there are none.
    int32_t GetMinRequestYear();
    // The e-mail addresses of the users of a type, in row order, duplicates and blanks included.
    TStringArray GetUserEmails(int32_t userType);
    // True when no stored value uses the custom-field item.
    bool CustomFieldItemCanDelete(int32_t code);
    int32_t RequestsOpenedCount();
    int32_t RequestsReservedCount(int32_t userCode);
    int32_t RequestsSolvedCount(int32_t userCode);
};
