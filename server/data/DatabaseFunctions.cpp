/*
 * Wraps single-purpose procedures: each method prepares its call and executes it, then reads
 * either the return value or, for GetUserEmails, the rows of the result.
 */
#include "data/DatabaseFunctions.h"

#include "data/RecordHelpers.h"

int32_t TDatabaseFunctions::GetMinOccurrenceYear() {
    Prepare("GET_MIN_OCCURRENCE_YEAR", true);
    Command().ExecProc();
    return ReturnValue();
}

int32_t TDatabaseFunctions::GetMinRequestYear() {
    Prepare("GET_MIN_REQUEST_YEAR", true);
    Command().ExecProc();
    return ReturnValue();
}

TStringArray TDatabaseFunctions::GetUserEmails(int32_t userType) {
    Prepare("GET_USER_EMAILS", false);
    // A userType of -1 goes as NULL.
    AddInteger("@USER_TYPE", userType);
    // Each row's EMAIL column becomes one string of the array.
    return ReadAll<TStringArray>(Command(), [](const TResultSet& row, std::string& email) {
        email = row.FieldByName("EMAIL").AsString();
    });
}

bool TDatabaseFunctions::CustomFieldItemCanDelete(int32_t code) {
    Prepare("P_CUSTOM_FIELDS_ITEMS_CAN_DELETE", true);
    AddInteger("@CODE", code);
    Command().ExecProc();
    // Return value 0 means deletable; any other value gives false.
    return ReturnValue() == 0;
}

int32_t TDatabaseFunctions::RequestsOpenedCount() {
    Prepare("P_REQUESTS_OPENED_COUNT", true);
    Command().ExecProc();
    return ReturnValue();
}

int32_t TDatabaseFunctions::RequestsReservedCount(int32_t userCode) {
    Prepare("P_REQUESTS_RESERVED_COUNT", true);
    // A userCode of -1 goes as NULL, as in every AddInteger call.
    AddInteger("@USERCODE", userCode);
    Command().ExecProc();
    return ReturnValue();
}

int32_t TDatabaseFunctions::RequestsSolvedCount(int32_t userCode) {
    Prepare("P_REQUESTS_SOLVED_COUNT", true);
    AddInteger("@USERCODE", userCode);
    Command().ExecProc();
    return ReturnValue();
}
