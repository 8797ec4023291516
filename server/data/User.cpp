/*
 * Maps user records and their types onto stored procedures. Each method prepares one procedure,
 * binds named parameters, then either executes it for a return value or opens it and reads rows.
 * TUser owns a TUserType on the same connection for the user-to-type links. Insert and Update open
 * a TTransactionScope, so SetTypes writes inside the same transaction as the user row. Rows are
 * read column by column into TUserData, either under plain column names or under a role prefix
 * when one search row carries several users.
 */
#include "data/User.h"

#include <array>
#include <optional>

#include "common/Cipher.h"
#include "data/RecordHelpers.h"
#include "common/Utils.h"

namespace {

// Indexed by TUserRole's value, so the order must match that enum: urOccurrenceOperator (0) picks
// the first infix and urRequestReserved (6) the last.
constexpr std::array<const char*, 7> kRoleInfixes = {
    "_OCCURRENCE_OPERATOR_",  "_OCCURRENCE_OWNER_",  "_REQUEST_OPERATOR_", "_REQUEST_OWNER_",
    "_REQUEST_END_OPERATOR_", "_REQUEST_END_OWNER_", "_REQUEST_RESERVED_"};

// Every column is read as prefix + name, so one reader serves plain rows (empty prefix) and
// role-prefixed ones alike. Types is never touched here.
void ReadUserColumns(const TResultSet& row, const std::string& prefix, TUserData& user) {
    const auto field = [&](const char* column) { return row.FieldByName(prefix + column); };
    user.CODE_PK = field("CODE_PK").AsInteger();
    user.CODE = field("CODE").AsInteger();
    user.NAME = field("NAME").AsString();
    user.DESCRIPTION = field("DESCRIPTION").AsString();
    user.ENABLED = field("ENABLED").AsBoolean();
    user.USERNAME = field("USERNAME").AsString();
    user.PASSWORD = field("PASSWORD").AsString();
    user.EMAIL = field("EMAIL").AsString();
    user.CHANGE_PASSWORD = field("CHANGE_PASSWORD").AsBoolean();
    user.QUESTION = field("QUESTION").AsString();
    user.ANSWER = field("ANSWER").AsString();
}

// Reads the first row of a log-in or lookup into `user` and says what it means.
TLoginResult ReadLoginRow(TStoredProcedure& command, TUserData& user) {
    // An empty result leaves `user` untouched. Disabled is tested before the must-change flag, so
    // a disabled user who must also change the password gets lrDisabled.
    if (command.Eof())
        return lrNotFound;
    ReadUser(command.Rows(), user);
    if (!user.ENABLED)
        return lrDisabled;
    if (user.CHANGE_PASSWORD)
        return lrMustChangePassword;
    return lrLoggedIn;
}

// The refusal a return value names; nothing when it names none.
std::optional<TUserStoreResult> RefusalOf(int32_t returnValue) {
    // Maps the procedures' negative codes onto the enum's own values, e.g. −1 becomes
    // usUserNameExists (4). Callers treat any other value as an error to throw, not as a refusal.
    switch (returnValue) {
        case -1:
            return usUserNameExists;
        case -2:
            return usCodeExists;
        case -3:
            return usNameExists;
        default:
            return std::nullopt;
    }
}

}  // namespace

void ReadUser(const TResultSet& row, TUserData& user) {
    ReadUserColumns(row, "", user);
}

void ReadUserPrefixed(const TResultSet& row, TUserRole role, TUserData& user) {
    // at() throws std::out_of_range for a role outside 0..6 instead of reading past the table.
    // Example: urRequestOwner reads T_USERS_REQUEST_OWNER_NAME, T_USERS_REQUEST_OWNER_EMAIL and so
    // on.
    ReadUserColumns(row, std::string("T_USERS") + kRoleInfixes.at(static_cast<size_t>(role)), user);
}

int IndexOfUser(int32_t userKey, const TUserList& list) {
    return IndexOfRecord(userKey, list);
}

void AppendUser(const TUserData& user, TUserList& list) {
    AppendRecord(user, list);
}

bool FindUserByName(std::string_view name, const TUserList& list, TUserData& user) {
    return FindRecordByName(name, list, user);
}

void TUserType::Insert(int32_t userKey, int32_t type) {
    Prepare("P_USER_TYPES_INSERT", false);
    AddInteger("@USER_CODE", userKey);
    AddInteger("@USER_TYPE", type);
    Command().ExecProc();
}

TUserTypes TUserType::Select(int32_t userKey) {
    Prepare("P_USER_TYPES_SELECT", false);
    AddInteger("@USER_CODE", userKey);
    const TOpenedCommand opened(Command());
    TUserTypes types;
    for (; !Command().Eof(); Command().Next()) {
        const int32_t type = Command().FieldByName("USERTYPE").AsInteger();
        // Stored values outside utAdministrator..utTechnician are dropped, so a caller only ever
        // sees 1, 2 or 3.
        if (type >= utAdministrator && type <= utTechnician)
            types.insert(type);
    }
    return types;
}

// One pass over every stored pair. A user with no valid type gets no map entry at all.
std::map<int32_t, TUserTypes> TUserType::SelectAll() {
    Prepare("P_USER_TYPES_SELECT_ALL", false);
    const TOpenedCommand opened(Command());
    std::map<int32_t, TUserTypes> types;
    for (; !Command().Eof(); Command().Next()) {
        const int32_t type = Command().FieldByName("USERTYPE").AsInteger();
        if (type >= utAdministrator && type <= utTechnician)
            types[Command().FieldByName("USER_CODE").AsInteger()].insert(type);
    }
    return types;
}

TUser::TUser(TDatabaseConnection& connection)
    : TDatabaseAccess(connection), Types_(std::make_unique<TUserType>(connection)) {}

TUser::~TUser() = default;

TLoginResult TUser::Login(const std::string& userName, const std::string& password, TUserData& user,
                          bool passwordIsDigest) {
    Prepare("P_USERS_LOGIN", true);
    AddString("@USERNAME", userName);
    // With passwordIsDigest the text is sent as given. Otherwise it is hashed with MD5Hex first,
    // the same form UpdatePassword stores.
    AddString("@PASSWORD", passwordIsDigest ? password : MD5Hex(password));
    // `opened` keeps the procedure's result open while ReadLoginRow reads it.
    const TOpenedCommand opened(Command());
    return ReadLoginRow(Command(), user);
}

TLoginResult TUser::GetByUserName(const std::string& userName, TUserData& user) {
    Prepare("GET_USER_BY_USERNAME", false);
    AddString("@USERNAME", userName);
    const TOpenedCommand opened(Command());
    return ReadLoginRow(Command(), user);
}

// The row and its types stand or fall together: a failure between them would leave a user who can log in
// but holds no type, or an update whose old types are gone and new ones missing.
TUserStoreResult TUser::Insert(const TUserData& user) {
    // If any step below throws or returns a refusal, Commit is never reached. An outermost scope
    // then rolls back in its destructor, so no half-stored user remains.
    TTransactionScope scope(Connection());
    Prepare("P_USERS_INSERT", true);
    AddInteger("@CODE", user.CODE);
    AddString("@NAME", user.NAME);
    AddString("@DESCRIPTION", user.DESCRIPTION);
    AddBoolean("@ENABLED", user.ENABLED);
    AddString("@USERNAME", user.USERNAME);
    Command().ExecProc();
    // A positive return value is the new user's key. Zero or below is either a mapped refusal or,
    // failing that, an exception.
    const int32_t key = ReturnValue();
    if (key <= 0) {
        if (const auto refusal = RefusalOf(key)) return *refusal;
        ThrowStoredNothing();
    }
    // The types are written under the key the procedure just returned, inside the same
    // transaction.
    SetTypes(key, user.Types);
    scope.Commit();
    return usStored;
}

TUserStoreResult TUser::Update(const TUserData& user) {
    TTransactionScope scope(Connection());
    Prepare("P_USERS_UPDATE", true);
    AddInteger("@CODE_PK", user.CODE_PK);
    AddInteger("@CODE", user.CODE);
    AddString("@NAME", user.NAME);
    AddString("@DESCRIPTION", user.DESCRIPTION);
    AddBoolean("@ENABLED", user.ENABLED);
    AddString("@USERNAME", user.USERNAME);
    Command().ExecProc();
    const int32_t result = ReturnValue();
    // Unlike Insert, which expects a new key, Update counts only 0 as success.
    if (result != 0) {
        if (const auto refusal = RefusalOf(result)) return *refusal;
        ThrowStoredNothing();
    }
    SetTypes(user.CODE_PK, user.Types);
    scope.Commit();
    return usStored;
}

int32_t TUser::Delete(int32_t userKey) {
    Prepare("P_USERS_DELETE", true);
    AddInteger("@CODE_PK", userKey);
    Command().ExecProc();
    // −1, −2 and −3 become 1, 2 and 3. Every other return value reads as 0, meaning deleted.
    switch (ReturnValue()) {
        case -1:
            return 1;
        case -2:
            return 2;
        case -3:
            return 3;
        default:
            return 0;
    }
}

void TUser::UpdatePassword(int32_t userKey, const std::string& password, const std::string& question,
                           const std::string& answer, const std::string& email, bool updateQuestion) {
    Prepare("P_USERS_UPDATE_PASSWORD", false);
    AddInteger("@CODE", userKey);
    AddString("@PASSWORD", MD5Hex(password));
    AddString("@QUESTION", question);
    // The answer is trimmed and upper-cased before hashing, so its case and surrounding blanks do
    // not change the stored digest.
    AddString("@ANSWER", MD5Hex(UpperText(TrimText(answer))));
    AddBoolean("@UPDATE_QUESTION", updateQuestion);
    AddString("@EMAIL", email);
    Command().ExecProc();
}

TUserList TUser::Select(int32_t userType, bool includeDisabled) {
    // The types of all users in one read first, rather than one read per listed user.
    const std::map<int32_t, TUserTypes> types = Types_->SelectAll();
    Prepare("P_USERS_SELECT", false);
    AddBoolean("@DISABLED", includeDisabled);
    // A type below 1 binds NULL, which stands for every user type.
    if (userType < 1) {
        AddNullInteger("@USER_TYPE");
    } else {
        AddInteger("@USER_TYPE", userType);
    }
    // Each row's types come from the map read above by CODE_PK, so listing n users costs two
    // reads, not n + 1.
    return ReadAll<TUserList>(Command(), [&](const TResultSet& row, TUserData& user) {
        ReadUser(row, user);
        if (const auto it = types.find(user.CODE_PK); it != types.end()) user.Types = it->second;
    });
}

bool TUser::GetByKey(int32_t userKey, TUserData& user) {
    Prepare("GET_USER_BY_CODE", false);
    AddInteger("@CODE_PK", userKey);
    {
        // The inner block closes the user's result before the separate type query runs.
        const TOpenedCommand opened(Command());
        if (Command().Eof()) return false;
        ReadUser(Command().Rows(), user);
    }
    user.Types = Types_->Select(userKey);
    return true;
}

int32_t TUser::ChangeCount(int32_t userKey) {
    Prepare("P_USERS_CHANGE_COUNT", true);
    AddInteger("@CODE_PK", userKey);
    Command().ExecProc();
    return ReturnValue();
}

void TUser::SetTypes(int32_t userKey, const TUserTypes& types) {
    // Walks the three known types in order, so any other value in the set is never written.
    for (const int32_t type : {utAdministrator, utOperator, utTechnician}) {
        if (types.contains(type))
            Types_->Insert(userKey, type);
    }
}
