#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/DatabaseAccess.h"
#include "database/ResultSet.h"

enum TUserTypeKind : int32_t { utAdministrator = 1, utOperator = 2, utTechnician = 3 };
using TUserTypes = std::set<int32_t>;

struct TUserData {
    int32_t CODE_PK = 0;
    int32_t CODE = 0;  // −100 asks the database for the next free code
    std::string NAME;
    std::string DESCRIPTION;
    bool ENABLED = false;
    std::string USERNAME;
    std::string PASSWORD;  // MD5Hex digest; empty while the user has none
    std::string EMAIL;
    TUserTypes Types;
    bool CHANGE_PASSWORD = false;
    std::string QUESTION;
    std::string ANSWER;  // MD5Hex of the trimmed, upper-cased answer
};
using TUserList = std::vector<TUserData>;

// Log-in and lookup results.
enum TLoginResult : int32_t {
    lrLoggedIn = 1,
    lrNotFound = 2,  // unknown user name or wrong password
    lrDisabled = 3,
    lrMustChangePassword = 4,
};

// Insert and update results.
enum TUserStoreResult : int32_t {
    usStored = 0,
    usUserNameExists = 4,
    usCodeExists = 5,
    usNameExists = 6,
};

// The roles a user plays in the rows of the searches, each read from its own prefixed columns.
enum TUserRole : int {
    urOccurrenceOperator = 0,
    urOccurrenceOwner = 1,
    urRequestOperator = 2,
    urRequestOwner = 3,
    urRequestEndOperator = 4,
    urRequestEndOwner = 5,
    urRequestReserved = 6,
};

void ReadUser(const TResultSet& row, TUserData& user);
// The same fields from the columns "T_USERS" + role infix + column (T_USERS_REQUEST_OWNER_CODE_PK ...).
void ReadUserPrefixed(const TResultSet& row, TUserRole role, TUserData& user);
int IndexOfUser(int32_t userKey, const TUserList& list);
void AppendUser(const TUserData& user, TUserList& list);
bool FindUserByName(std::string_view name, const TUserList& list, TUserData& user);

class TUserType : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    void Insert(int32_t userKey, int32_t type);
    // 1, 2 and 3 enter the set; any other stored value is left out.
    TUserTypes Select(int32_t userKey);
    // The types of every user, by user key: the lists read them in one go.
    std::map<int32_t, TUserTypes> SelectAll();
};

class TUser : public TDatabaseAccess {
public:
    explicit TUser(TDatabaseConnection& connection);
    ~TUser() override;

    // The password goes as its digest; one that already is a digest (the FTP log-in) goes unchanged.
    // On 1, 3 and 4 the user's row is read into `user` (not its types).
    TLoginResult Login(const std::string& userName, const std::string& password, TUserData& user,
                       bool passwordIsDigest);
    TLoginResult GetByUserName(const std::string& userName, TUserData& user);
    // The user's row with its types; one transaction.
    TUserStoreResult Insert(const TUserData& user);
    TUserStoreResult Update(const TUserData& user);
    // 0 deleted; 1, 2 or 3 refused because occurrences, requests, or resolutions and approvals refer to the user.
    int32_t Delete(int32_t userKey);
    // Stores MD5Hex(password) and clears the must-change flag; with updateQuestion also the question, the
    // answer (as MD5Hex of its trimmed, upper-cased text) and the e-mail.
    void UpdatePassword(int32_t userKey, const std::string& password, const std::string& question,
                        const std::string& answer, const std::string& email, bool updateQuestion);
    // Every user holding the type (every user when userType < 1), disabled ones only when asked, with types.
    TUserList Select(int32_t userType, bool includeDisabled);
    // The user with the key and its types; false when there is none.
    bool GetByKey(int32_t userKey, TUserData& user);
    // The user's change counter, which moves on with every write to the user or its types; −1 when the
    // user does not exist. Cheap enough to ask at every event.
    int32_t ChangeCount(int32_t userKey);

    TUserType& Types() { return *Types_; }

private:
    void SetTypes(int32_t userKey, const TUserTypes& types);

    std::unique_ptr<TUserType> Types_;
};
