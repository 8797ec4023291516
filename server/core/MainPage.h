#pragma once

#include "core/BasePages.h"

// The log-in page: the first page of every healthy session and where "Exit" leads.
class TF_Main : public TF_Base {
public:
    // The request whose cookies restore the remembered user name and language; the session's current
    // request when none is given.
    explicit TF_Main(TUserSession& session, const THttpRequest* request = nullptr);

    TRegion& regContent;
    THtmlText& txtWelcome;
    TGrid& grdLogin;
    TLabel& lblUserName;
    TEdit& edtUserName;
    TLabel& lblPassword;
    TEdit& edtPassword;
    TLabel& lblLanguage;
    TComboBox& cbLanguage;
    TCheckBox& chkRememberAccount;
    THtmlText& txtFirstAccess;
    TButton& btnOK;
    TLink& lnkRecoveryPassword;

    // Opened by the client plug-in: the session's first request carried parameters.
    bool PluginMode() const { return PluginMode_; }

protected:
    void OnRender() override;
    void ApplyTexts() override;

private:
    void btnOKClick();
    void cbLanguageChange();
    void lnkRecoveryPasswordClick();
    void WriteCookies();

    bool PluginMode_ = false;
};

// The main page after log-in, with the help-desk work waiting for the user.
class TF_Logged : public TF_BaseMenu {
public:
    explicit TF_Logged(TUserSession& session);

    TLabel& lblTop;
    TTabControl& tbcRequest;
    TRegion& tbsRequest;

protected:
    void ApplyTexts() override;

private:
    struct TNotification {
        TLink* Link;
        const char* One;
        const char* Many;
        int32_t Count;
    };
    void AddNotification(const char* one, const char* many, int32_t count, const char* action);
    std::vector<TNotification> Notifications_;
};

// The security question; a right answer gets a new random password by e-mail.
class TF_PasswordRecovery : public TF_Base {
public:
    TF_PasswordRecovery(TUserSession& session, TUserData user);

    TLabel& lblModuleName;
    THtmlText& txtHeader;
    TLabel& lblAnswer;
    TEdit& edtAnswer;
    TButton& btnOK;
    TButton& btnCancel;
    TTimer& IWTimer1;

protected:
    void ApplyTexts() override;

private:
    void btnOKClick();
    TUserData User_;
};

// A new password with its security question: from the menu (the current password is asked) or forced at
// log-in (no current password, no menu).
class TF_ChangePassword : public TF_BaseMenu {
public:
    TF_ChangePassword(TUserSession& session, TUserData user, bool voluntary, bool askCurrentPassword);

    TGrid& grdMain;
    THtmlText& txtMsg;
    TRectangle& recSeparator;
    TGrid& grdPassword;
    TEdit& edtOldPassword;
    TEdit& edtNewPassword;
    TEdit& edtConfirmPassword;
    TEdit& edtEmail;
    TComboBox& cbQuestion;
    TEdit& edtAnswer;
    TGrid& grdButtons;
    TButton& btnOK;
    TButton& btnCancel;

    bool Voluntary() const { return Voluntary_; }
    // The forced change comes before the log-in is complete: the session has no user yet.
    TPageRights Rights() const override {
        return Voluntary_ ? TPageRights::LoggedIn() : TPageRights::Anyone();
    }

protected:
    void ApplyTexts() override;

private:
    void btnOKClick();
    void btnCancelClick();
    TUserData User_;
    bool Voluntary_;
    bool AskCurrentPassword_;
};

// Wires the menu rows of these pages ("Main page", "Change password", "Exit").
void RegisterLoginPages();
