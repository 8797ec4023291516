#include "User.h"

#include "Cipher.h"
#include "RecordHelpers.h"

void ReadUser(const TResultSet& row, TUserData& user) {
    user.CODE_PK = row.FieldByName("CODE_PK").AsInteger();
    user.CODE = row.FieldByName("CODE").AsInteger();
    user.NAME = row.FieldByName("NAME").AsString();
    user.DESCRIPTION = row.FieldByName("DESCRIPTION").AsString();
    user.ENABLED = row.FieldByName("ENABLED").AsBoolean();
    user.USERNAME = row.FieldByName("USERNAME").AsString();
    user.PASSWORD = row.FieldByName("PASSWORD").AsString();
    user.EMAIL = row.FieldByName("EMAIL").AsString();
    user.CHANGE_PASSWORD = row.FieldByName("CHANGE_PASSWORD").AsBoolean();
    user.QUESTION = row.FieldByName("QUESTION").AsString();
    user.ANSWER = row.FieldByName("ANSWER").AsString();
}

TLoginResult TUser::Login(const std::string& userName, const std::string& password, TUserData& user,
                          bool passwordIsDigest) {
    Prepare("P_USERS_LOGIN", true);
    AddString("@USERNAME", userName);
    AddString("@PASSWORD", passwordIsDigest ? password : MD5Hex(password));
    const TOpenedCommand opened(Command());
    if (Command().Eof()) return lrNotFound;
    ReadUser(Command().Rows(), user);
    if (!user.ENABLED) return lrDisabled;
    if (user.CHANGE_PASSWORD) return lrMustChangePassword;
    return lrLoggedIn;
}
