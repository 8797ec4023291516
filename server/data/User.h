#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DatabaseAccess.h"
#include "ResultSet.h"

enum TUserTypeKind : int32_t { utAdministrator = 1, utOperator = 2, utTechnician = 3 };
using TUserTypes = std::set<int32_t>;

struct TUserData {
    int32_t CODE_PK = 0;
    int32_t CODE = 0;
    std::string NAME;
    std::string DESCRIPTION;
    bool ENABLED = false;
    std::string USERNAME;
    std::string PASSWORD;
    std::string EMAIL;
    TUserTypes Types;
    bool CHANGE_PASSWORD = false;
    std::string QUESTION;
    std::string ANSWER;
};
using TUserList = std::vector<TUserData>;

// Log-in and lookup results.
enum TLoginResult : int32_t {
    lrLoggedIn = 1,
    lrNotFound = 2,  // unknown user name or wrong password
    lrDisabled = 3,
    lrMustChangePassword = 4,
};

void ReadUser(const TResultSet& row, TUserData& user);

class TUser : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // The password goes as its digest; one that already is a digest (the FTP log-in) goes unchanged.
    TLoginResult Login(const std::string& userName, const std::string& password, TUserData& user,
                       bool passwordIsDigest);
};
