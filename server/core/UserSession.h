#pragma once

#include <memory>
#include <string>

#include "data/DatabaseManager.h"
#include "core/TextTable.h"
#include "common/Types.h"
#include "data/User.h"
#include "web/WebSession.h"

class TIWServerController;
struct TPageRights;

// The session's own texts: list captions, request states, the password-recovery e-mail, start-up problems.
extern const TTextTable SessionTexts;

// One browser's session of the server: its language, its data-access objects, the logged-in user and the
// upload folders its insertion pages opened.
class TUserSession : public TWebSession {
public:
    TUserSession(std::string id, TIWServerController& controller);
    ~TUserSession() override;

    TIWServerController& Controller() const { return Controller_; }
    TDatabaseManager& DatabaseManager() { return *Manager_; }

    int Language() const { return Language_; }
    void SetLanguage(int language);
    // A text of the session's table in the session's language.
    std::string Text(std::string_view id) const;
    std::string OutOfDateText() const override;

    // The logged-in user; the log-in pages set it with SetUser. Cleared (CODE_PK 0) when the user was deleted
    // or disabled since.
    TUserData User;
    // Makes the user the session's logged-in user; its state is read again from the database at the next
    // RefreshUser, so a change made meanwhile is not missed.
    void SetUser(const TUserData& user);
    // Reads the user and its types again when they changed since the session last read them (one cheap
    // query when they did not). A user that was deleted or disabled is cleared, and so has no rights.
    // Only a user made current with SetUser is followed.
    void RefreshUser();
    bool IsBuiltInAdministrator() const { return User.CODE_PK == 1; }
    // Whether the session's user may use a page with these rights.
    bool MayUse(const TPageRights& rights) const;

    // Queues the message with the user's new password on the server's SMTP sender.
    void SendLostPasswordEmail(const std::string& userName, const std::string& newPassword,
                               const std::string& address);

    const TStringArray& PendingUploads() const { return PendingUploads_; }
    void AddPendingUpload(const std::string& name);
    void RemovePendingUpload(const std::string& name);

private:
    TIWServerController& Controller_;
    int Language_ = lgPortuguese;
    std::unique_ptr<TDatabaseManager> Manager_;
    TStringArray PendingUploads_;
    // The user SetUser made current and the change counter last read for it (kUnknownCount: not yet read).
    static constexpr int32_t kUnknownCount = -2;
    int32_t FollowedUser_ = 0;
    int32_t UserChangeCount_ = kUnknownCount;
};

// The session of the request being served on this thread; nullptr elsewhere.
TUserSession* CurrentSession();

// Shows a text in a browser alert with the next answer of the current session.
void ShowAlert(std::string text);

// Makes a new page of type T, built with the current session and the arguments, the active page.
template <class T, class... Args>
T& ShowPage(Args&&... args) {
    TUserSession* session = CurrentSession();
    auto page = std::make_unique<T>(*session, std::forward<Args>(args)...);
    T& shown = *page;
    session->SetActivePage(std::move(page));
    return shown;
}
