/*
 * Holds the state of one web session: its language, its logged-in user, its own database manager,
 * and the upload names of forms not yet saved. SetUser starts following a user; RefreshUser later
 * rereads that user when its change counter moves, and logs the session out if the user was
 * deleted or disabled. MayUse decides page access from that user. The destructor removes the
 * uploads still pending when the session ends.
 */
#include "core/UserSession.h"

#include "data/OccurrenceFiles.h"
#include "common/Log.h"
#include "core/BasePages.h"
#include "core/LostPasswordEmail.h"
#include "mail/SMTPThread.h"
#include "core/ServerController.h"
#include "common/Utils.h"


namespace {

constexpr TTextEntry kSessionTexts[] = {
    {"IDS_0000", "-- Sem Seleção --", "-- No Selection --"},
    {"IDS_1000", "Chamado técnico aberto", "Opened request"},
    {"IDS_1001", "Chamado técnico iniciado", "Initiated request"},
    {"IDS_1002", "Chamado técnico aguardando aprovação", "Request awaiting approval"},
    {"IDS_1003", "Chamado técnico finalizado e aprovado", "Request finalized and approved"},
    {"IDS_1004", "Chamado técnico finalizado e reprovado", "Request finalized but not approved"},
    {"IDS_5000", "Você não tem permissão para usar esta página.", "You are not allowed to use this page."},
    {"IDS_5001", "Sua sessão não tem um usuário conectado. Por favor, entre novamente.",
     "Your session has no logged-in user. Please log in again."},
    {"IDS_5002", "Esta função ainda não está disponível.", "This function is not available yet."},
    {"IDS_5003", "Esta página estava desatualizada e foi recarregada. Por favor, repita a operação.",
     "This page was out of date and has been reloaded. Please repeat the operation."},
    {"IDS_3000", "Você solicitou através do Quorvex Telvora o envio da sua senha por email.",
     "You requested the email sending of your password by Quorvex Telvora."},
    {"IDS_3001",
     "Para sua segurança, uma senha aleatória foi gerada e recomenda-se que no primeiro acesso essa senha seja "
     "alterada e este email excluído.",
     "For your security, a random password was generated and it's recommended that this password be changed at "
     "the time of first access and that this email be excluded."},
    {"IDS_3002", "Segue abaixo os seus dados de acesso ao Quorvex Telvora:",
     "The access data to Quorvex Telvora access are as follows:"},
    {"IDS_3003", "Usuário", "Username"},
    {"IDS_3004", "Senha", "Password"},
    {"IDS_3005", "Lembre-se, isto é apenas uma notificação. Por favor não responda a este e-mail.",
     "Remember, this is merely a notification. Please, do not respond to this email message."},
    {"IDS_3006", "Recuperação de senha", "Password recovery"},
    {"IDS_4000",
     "* As configurações de acesso ao banco de dados não foram encontradas, por favor, reinstale o Quorvex "
     "Telvora para solucionar o problema.<br><br>",
     "* The configurations of access to the data bank were not found, please, reinstall the Quorvex Telvora to "
     "solve the problem.<br><br>"},
    {"IDS_4001",
     "* O Quorvex Telvora ainda não foi configurado. Por favor, execute o programa de configuração para "
     "configurá-lo.<br><br>",
     "* Quorvex Telvora has not yet been configured. Please, execute the configuration program to configure "
     "it.<br><br>"},
    {"IDS_4002",
     "* A configuração de conexão ao banco de dados está incorreta ou servidor se banco de dados não está ativo. "
     "Por favor, execute o programa de configuração do Quorvex Telvora e certifique-se que o servidor de banco de "
     "dados esteja ativo.<br><br>",
     "* The configuration of the database connection is incorrect or the database server is inactive. Please, run "
     "the Quorvex Telvora configuration program and make sure that the data database is active.<br><br>"},
    {"IDS_4004",
     "* A porta FTP já está sendo utilizada por outro processo. Por favor, execute o programa de configuração do "
     "Quorvex Telvora e altere a porta FTP.<br><br>",
     "* The FTP port is being used by other process. Please, run the Quorvex Telvora configuration program and "
     "change the FTP port.<br><br>"},
    {"IDS_4005",
     "* A porta HTTP configurada não é um número de 1 a 65535. Por favor, execute o programa de configuração do "
     "Quorvex Telvora e corrija a porta HTTP.<br><br>",
     "* The configured HTTP port is not a number from 1 to 65535. Please, run the Quorvex Telvora configuration "
     "program and correct the HTTP port.<br><br>"},
    {"IDS_4006",
     "* A porta FTP configurada não é um número de 1 a 65535. Por favor, execute o programa de configuração do "
     "Quorvex Telvora e corrija a porta FTP.<br><br>",
     "* The configured FTP port is not a number from 1 to 65535. Please, run the Quorvex Telvora configuration "
     "program and correct the FTP port.<br><br>"},
    {"IDS_4007",
     "* A porta SMTP configurada não é um número de 1 a 65535. Por favor, execute o programa de configuração do "
     "Quorvex Telvora e corrija a porta SMTP.<br><br>",
     "* The configured SMTP port is not a number from 1 to 65535. Please, run the Quorvex Telvora configuration "
     "program and correct the SMTP port.<br><br>"},
};

}  // namespace

// The table session texts are read from, and the one the lost-password email is built with.
const TTextTable SessionTexts("session", kSessionTexts);

// Each session gets its own database manager on the controller's connection.
TUserSession::TUserSession(std::string id, TIWServerController& controller)
    : TWebSession(std::move(id)),
      Controller_(controller),
      Manager_(std::make_unique<TDatabaseManager>(controller.DatabaseConnection)) {}

TUserSession::~TUserSession() {
    // Upload folders of forms never saved, and the FTP uploads announced under their names. A form that was
    // saved keeps its files: whatever is left of them goes to its occurrence.
    const std::string occurrencePath = Controller_.OccurrencePath();
    // With no occurrence path configured, no pending upload is removed.
    if (occurrencePath.empty()) return;
    for (const std::string& name : PendingUploads_) {
        RemoveFormUploads(Controller_.DatabaseConnection, occurrencePath, name);
    }
}

void TUserSession::SendLostPasswordEmail(const std::string& userName, const std::string& newPassword,
                                         const std::string& address) {
    // The email is built in the session's language and queued on the controller's SMTP queue; it
    // is not sent within this call.
    TLostPasswordEmail email({address}, userName, newPassword, SessionTexts, Language_);
    email.SetFilesFolder(Controller_.FilesFolder());
    Controller_.SMTP().Enqueue(email.BuildMessage());
}

// Any value other than lgEnglish, including an unknown one, gives Portuguese.
void TUserSession::SetLanguage(int language) { Language_ = language == lgEnglish ? lgEnglish : lgPortuguese; }

std::string TUserSession::Text(std::string_view id) const { return SessionTexts.Text(id, Language_); }

std::string TUserSession::OutOfDateText() const { return Text("IDS_5003"); }

void TUserSession::AddPendingUpload(const std::string& name) { PendingUploads_.push_back(name); }

// Only the first matching name is removed, so a name added twice needs two removals.
void TUserSession::RemovePendingUpload(const std::string& name) {
    for (auto it = PendingUploads_.begin(); it != PendingUploads_.end(); ++it) {
        if (*it == name) {
            PendingUploads_.erase(it);
            return;
        }
    }
}

// Null when there is no current web session or it is not a TUserSession.
TUserSession* CurrentSession() { return dynamic_cast<TUserSession*>(CurrentWebSession()); }

void ShowAlert(std::string text) {
    // With no current user session the alert is dropped.
    if (TUserSession* session = CurrentSession()) session->ShowAlert(std::move(text));
}

void TUserSession::SetUser(const TUserData& user) {
    User = user;
    FollowedUser_ = user.CODE_PK;
    // The unknown count makes the next RefreshUser reread the user whatever counter it finds.
    UserChangeCount_ = kUnknownCount;
}

void TUserSession::RefreshUser() {
    // Does nothing with no user logged in, or once User no longer holds the user SetUser followed.
    if (User.CODE_PK == 0 || User.CODE_PK != FollowedUser_) return;
    TUser& users = *Manager_->Users;
    // The counter first: a change after this read moves it again, and the next refresh reads once more.
    const int32_t count = users.ChangeCount(User.CODE_PK);
    if (count == UserChangeCount_) return;
    TUserData fresh;
    // A negative count means the user was deleted. A failed read or a cleared ENABLED flag also
    // logs the session out.
    if (count < 0 || !users.GetByKey(User.CODE_PK, fresh) || !fresh.ENABLED) {
        Log(TLogLevel::Warning, "session",
            "user '" + User.USERNAME + "' was " + (count < 0 ? "deleted" : "disabled") + "; the session logs out");
        // Clearing the user and the followed key makes MayUse refuse every page that needs a
        // login.
        User = {};
        FollowedUser_ = 0;
        UserChangeCount_ = kUnknownCount;
        return;
    }
    User = std::move(fresh);
    UserChangeCount_ = count;
}

// Checks in order: open pages pass; then a missing or disabled user is refused; then pages that
// only need a login pass; then the built-in administrator is refused where the rights exclude it.
// Otherwise one shared user type is enough. For example, a user with only utOperator is refused
// rights of {utAdministrator}.
bool TUserSession::MayUse(const TPageRights& rights) const {
    if (rights.Who == TPageRights::TWho::Anyone) return true;
    if (User.CODE_PK == 0 || !User.ENABLED) return false;
    if (rights.Who == TPageRights::TWho::LoggedIn) return true;
    if (rights.NotBuiltInAdministrator && IsBuiltInAdministrator()) return false;
    for (const int32_t type : User.Types) {
        if (rights.Types.contains(type)) return true;
    }
    return false;
}
