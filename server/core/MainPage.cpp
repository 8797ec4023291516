/*
 * Four pages of the log-in flow share one session: the log-in page, the main page after log-in,
 * the security-question recovery and the password change. Each page reads its captions by key from
 * its own table of Portuguese and English texts. On the log-in page, OK first asks the shared
 * login throttle, and Login's result then signs the user in, opens a forced password change or
 * shows an alert. The recovery link opens the recovery page or that same change. A log-in and a
 * completed change both set the session user with its types, then call SignedIn, then show the
 * main page.
 */
#include "core/MainPage.h"

#include "web/Browser.h"
#include "common/Cipher.h"
#include "common/LoginThrottle.h"
#include "web/Html.h"
#include "core/ServerController.h"
#include "data/User.h"
#include "common/Utils.h"

namespace {

// Empty when the session has no current request, so the throttle is then given an empty address
// with the user name.
std::string ClientAddress(const TUserSession& session) {
    const THttpRequest* request = session.Request();
    return request ? request->RemoteAddress : std::string();
}

// The remembered tick, name and language last a week (24 × 7 = 168 hours) from the last log-in
// that wrote them.
constexpr auto kCookieLifetime = std::chrono::hours(24 * 7);

// Each entry holds a key, then its Portuguese text, then its English text. This is the order of
// the language box's items, which map to session languages 1 and 2.
constexpr TTextEntry kMainTexts[] = {
    {"txtWelcome",
     "<P align=\"center\">Bem vindo ao <B><I><FONT color=\"#FF0000\">Quorvex Telvora</FONT></I></B><BR>Para "
     "iniciar sua sessão, forneça seu usuário e senha.</P>",
     "<P align=\"center\">Welcome to <B><I><FONT color=\"#FF0000\">Quorvex Telvora</FONT></I></B><BR>To begin your "
     "session, provide your username and password</P>"},
    {"lblUserName", "Usuário", "Username"},
    {"lblPassword", "Senha", "Password"},
    {"lblLanguage", "Idioma", "Language"},
    {"chkRememberAccount", "Lembrar meu usuário e idioma no próximo acesso",
     "Remember my username and language upon the next access"},
    {"txtFirstAccess",
     "<p align=\"center\">Se este é o seu primeiro acesso, forneça somente o nome de usuário fornecido pelo "
     "administrador do sistema e a senha em branco.<p>",
     "<p align=\"center\">If this is your first access, inform only the username provided by the system "
     "administrator and blank password.<p>"},
    {"btnOK", "OK", "OK"},
    {"lnkRecoveryPassword",
     "Se você esqueceu sua senha, preencha o seu nome de usuário e clique aqui para enviá-la ao seu email",
     "If you forgot your password, fill in the username and click here to send to your email"},
    {"IDS_1000",
     "Atenção: Para a correta visualização do sistema é necessário o uso do Microsoft Internet Explorer 7",
     "Note: For correct view of the system, it's necessary to use Microsoft Internet Explorer 7"},
    {"IDS_1001", "Por favor, forneça o usuário", "Please inform the username"},
    {"IDS_1002", "Nome de usuário ou senha inválido", "Invalid username or password"},
    {"IDS_1003", "Usuário desabilitado", "Disabled user"},
    {"IDS_1004",
     "Não foi possível recuperar sua senha, pois não há um email cadastado. Contacte o administrador do sistema.",
     "Unable to retrieve your password, because no email has been registred. Contact your system administrator."},
    {"IDS_1005", "Por favor, forneça o usuário e senha", "Please, inform the username and password"},
    {"IDS_1006",
     "O administrador do sistema determinou que sua senha deve ser alterada. Por favor, acesse o Quorvex Telvora "
     "manualmente pelo browser e altere sua senha",
     "The system administration has defined that your password must e changed. Please, access Quorvex Telvora and "
     "change your password"},
    {"IDS_1007", "Você não tem direitos de operador para inserir uma ocorrência",
     "You don't have operator rights to insert an occurrence"},
};
// TF_Main reads its captions from this table. The IDS_ keys here are its alerts: the blank name,
// the wrong name or password, a disabled user, the missing e-mail and the plug-in cases.
const TTextTable MainTexts("TF_Main", kMainTexts);

// FormatText fills %s with the user's name and %d with a count passed as a string. A count of
// exactly 1 has its own key without a placeholder.
constexpr TTextEntry kLoggedTexts[] = {
    {"IDS_2000", "Bem vindo, %s", "Welcome, %s"},
    {"IDS_2001", "Selecione no menu à esquerda a opção desejada.",
     "Select the desired option from the menu on the left."},
    {"IDS_2002", "Existem %d chamados técnicos para serem solucionados", "There are %d requests to be resolved"},
    {"IDS_2003", "Existe 1 chamado técnico para ser solucionado", "There is 1 request to be resolved"},
    {"IDS_2004", "Existem %d chamados técnicos reservados por você para serem solucionados",
     "There are %d requests reserved by you to be solved"},
    {"IDS_2005", "Existe 1 chamado técnico reservado por você para ser solucionado",
     "There is 1 request reserved by you to be solved"},
    {"IDS_2006", "Existem %d chamados técnicos para serem aprovados", "There are %d requests to be approved"},
    {"IDS_2007", "Existe 1 chamado técnico para ser aprovado", "There is 1 request to be approved"},
    {"tbsRequest", "Notificação de novos chamados técnicos", "Notification of new requests"},
};
const TTextTable LoggedTexts("TF_Logged", kLoggedTexts);

// txtHeader takes the registered address first and the security question second. Both are escaped
// before they are filled in.
constexpr TTextEntry kRecoveryTexts[] = {
    {"lblModuleName", "Recuperação de Senha", "Password Recovery"},
    {"txtHeader",
     "Responda a pergunta abaixo para recuperar a sua senha.<BR>Ela será enviada para o seu email.<BR><BR><B>Email "
     "cadastrado: </b> %s <BR><BR><B>%s</B>",
     "Respond the question below to recover your password.<BR>It will be sent to your email.<BR><BR><B>Registered "
     "email address: </b>%s <BR><BR><B>%s</B>"},
    {"lblAnswer", "Resposta:", "Response:"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"IDS_1000", "A senha foi enviada para seu email", "The password was sent to your email"},
    {"IDS_1001", "A resposta está incorreta", "The response is incorrect"},
};
const TTextTable RecoveryTexts("TF_PasswordRecovery", kRecoveryTexts);

// Question0 to Question5 fill the security-question box in this order. The selected item's text,
// in the language of the moment, is what btnOKClick passes to UpdatePassword.
constexpr TTextEntry kChangeTexts[] = {
    {"lblModuleName", "Alterar Senha", "Change Password"},
    {"txtMsg",
     "O administrador do sistema determinou que sua senha deve ser alterada.<br>Preencha os campos abaixo para "
     "alterar sua senha.",
     "The system administrator has determined that your password must be changed.<br>Fill in the fields below to "
     "change your password."},
    {"IDS_2000", "Senha atual", "Present password"},
    {"IDS_2001", "Nova senha", "New password"},
    {"IDS_2002", "Confirmar senha", "Confirm password"},
    {"IDS_2003", "Pergunta secreta", "Ask password"},
    {"IDS_2004", "Resposta", "Response"},
    {"IDS_2005", "Por favor, forneça a sua senha atual", "Please, inform the present password"},
    {"IDS_2006", "A senha atual está incorreta", "The present password is incorrect"},
    {"IDS_2007", "Por favor, forneça a sua nova senha", "Please, inform your new password"},
    {"IDS_2008", "Por favor, forneça a confirmação da nova senha",
     "Please, inform the confirmation of the new password"},
    {"IDS_2009", "A confirmação da senha está incorreta", "Confirmation of the password is incorrect"},
    {"IDS_2010", "Por favor, forneça a pergunta secreta", "Please, inform the secret question"},
    {"IDS_2011", "Por favor, forneça a resposta da pergunta secreta",
     "Please, inform the response to the secret question"},
    {"IDS_2012", "Email", "Email"},
    {"IDS_2013", "Por favor, forneça um email válido (por exemplo, nome@empresa.com.br)",
     "Please, inform a valid email address (for example, name@company.com)"},
    {"Question0", "Qual o seu personagem preferido?", "Who is your favorite personality?"},
    {"Question1", "Qual a sua música preferida?", "What is your favorite song?"},
    {"Question2", "Qual a sua cor preferida?", "What is your favorite color?"},
    {"Question3", "Qual o seu livro preferido?", "What is your favorite book?"},
    {"Question4", "Qual o nome da sua primeira escola?", "What is the name of the your first school?"},
    {"Question5", "Qual o nome do meio do seu pai?", "What is your father's middle name?"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
};
const TTextTable ChangeTexts("TF_ChangePassword", kChangeTexts);

// The logged-in record with its types, as the session keeps it.
TUserData WithTypes(TUserSession& session, TUserData user) {
    // Both places here that set the session user go through this. The plug-in path's utOperator
    // test therefore sees the loaded types.
    user.Types = session.DatabaseManager().Users->Types().Select(user.CODE_PK);
    return user;
}

}  // namespace

// The controls are created in the initialiser, and the body only arranges them. The grid shows
// rows in the order of the AddGridRow calls, which puts OK above the first-access note and the
// recovery link.
TF_Main::TF_Main(TUserSession& session, const THttpRequest* request)
    : TF_Base(session, MainTexts),
      regContent(AddTo<TRegion>(regMain, "regContent")),
      txtWelcome(Add<THtmlText>("txtWelcome")),
      grdLogin(AddTo<TGrid>(regContent, "grdLogin")),
      lblUserName(Add<TLabel>("lblUserName")),
      edtUserName(Add<TEdit>("edtUserName")),
      lblPassword(Add<TLabel>("lblPassword")),
      edtPassword(Add<TEdit>("edtPassword")),
      lblLanguage(Add<TLabel>("lblLanguage")),
      cbLanguage(Add<TComboBox>("cbLanguage")),
      chkRememberAccount(Add<TCheckBox>("chkRememberAccount")),
      txtFirstAccess(Add<THtmlText>("txtFirstAccess")),
      btnOK(Add<TButton>("btnOK")),
      lnkRecoveryPassword(Add<TLink>("lnkRecoveryPassword")) {
    regContent.CssClass = "tv-content tv-login";
    grdLogin.CellSpacing = 4;
    AddGridRow(grdLogin, {}, &txtWelcome, TAlign::Center);
    AddGridRow(grdLogin, {}, &lblUserName);
    AddGridRow(grdLogin, {}, &edtUserName);
    AddGridRow(grdLogin, {}, &lblPassword);
    AddGridRow(grdLogin, {}, &edtPassword);
    AddGridRow(grdLogin, {}, &lblLanguage);
    AddGridRow(grdLogin, {}, &cbLanguage);
    AddGridRow(grdLogin, {}, &chkRememberAccount);
    AddGridRow(grdLogin, {}, &btnOK, TAlign::Center);
    AddGridRow(grdLogin, {}, &txtFirstAccess, TAlign::Center);
    AddGridRow(grdLogin, {}, &lnkRecoveryPassword, TAlign::Center);
    edtUserName.Width = 250;
    edtPassword.Width = 250;
    edtPassword.Password = true;
    txtFirstAccess.FontColor = "#FF0000";
    // Item 0 stands for session language 1 and item 1 for language 2, as the SetLanguage(ItemIndex
    // + 1) calls show.
    cbLanguage.Items = {"Português", "English"};
    cbLanguage.ItemIndex = 0;
    DefaultButton = "btnOK";
    btnOK.OnClick = [this] { btnOKClick(); };
    cbLanguage.OnChange = [this] { cbLanguageChange(); };
    lnkRecoveryPassword.OnClick = [this] { lnkRecoveryPasswordClick(); };

    // With neither a given request nor a session request, no cookie is read and the controller's
    // language decides.
    if (!request) request = session.Request();
    const std::string remember = request ? request->Cookie("RememberAccount") : std::string();
    // Remembered as "-1" (ticked) or "0".
    if (!remember.empty() && remember != "0") {
        chkRememberAccount.Checked = true;
        edtUserName.Text = request->Cookie("Username");
        const std::string language = request->Cookie("Language");
        // Cookie "1" selects English and "0" Portuguese. Any other value falls back to the
        // controller's language minus one; for example, language 2 gives index 1.
        cbLanguage.ItemIndex = language == "1" ? 1 : language == "0" ? 0 : session.Controller().Language() - 1;
    } else {
        // Without a remembered choice, only the English controller language selects index 1. Every
        // other value shows Portuguese.
        cbLanguage.ItemIndex = session.Controller().Language() == lgEnglish ? 1 : 0;
    }
    (edtUserName.Text.empty() ? edtUserName : edtPassword).AutoFocus = true;
    // Keeps the session language in step with the box, with the same offset of one as
    // cbLanguageChange.
    session.SetLanguage(cbLanguage.ItemIndex + 1);

    // Any start parameter at all marks plug-in mode. btnOKClick later checks only the first one
    // for the REDIRECT request.
    PluginMode_ = !session.StartParameters().Fields().empty();
    if (PluginMode_) {
        BodyClass = "tv-page tv-compact";
        // The compact page hides the rows of the recovery link and the first-access note.
        SetControlRowVisible(grdLogin, &lnkRecoveryPassword, false, false, false);
        SetControlRowVisible(grdLogin, &txtFirstAccess, false, false, false);
    }
}

// The browser check runs after the base render, so every render from a User-Agent that
// BrowserCanServePages rejects shows the notice again.
void TF_Main::OnRender() {
    TF_Base::OnRender();
    const THttpRequest* request = UserSession().Request();
    if (request && !BrowserCanServePages(request->Header("User-Agent"))) UserSession().ShowAlert(Text("IDS_1000"));
}

// The control names double as the text keys, so each caption comes from the MainTexts entry of the
// same name.
void TF_Main::ApplyTexts() {
    txtWelcome.Html = Text("txtWelcome");
    lblUserName.Caption = Text("lblUserName");
    lblPassword.Caption = Text("lblPassword");
    lblLanguage.Caption = Text("lblLanguage");
    chkRememberAccount.Caption = Text("chkRememberAccount");
    txtFirstAccess.Html = Text("txtFirstAccess");
    btnOK.Caption = Text("btnOK");
    lnkRecoveryPassword.Caption = Text("lnkRecoveryPassword");
}

// A box with nothing selected reports a negative index. It is set back to Portuguese so the
// session language stays 1 or 2.
void TF_Main::cbLanguageChange() {
    if (cbLanguage.ItemIndex < 0) cbLanguage.ItemIndex = 0;
    UserSession().SetLanguage(cbLanguage.ItemIndex + 1);
}

// Called only after a successful log-in. RememberAccount holds "-1" or "0" to match the
// constructor's test. Username and Language are written even when the box is clear, but the
// constructor reads them only while it is ticked. max keeps an unselected box from writing "-1".
void TF_Main::WriteCookies() {
    UserSession().SetCookie("RememberAccount", chkRememberAccount.Checked ? "-1" : "0", kCookieLifetime);
    UserSession().SetCookie("Username", edtUserName.Text, kCookieLifetime);
    UserSession().SetCookie("Language", std::to_string(std::max(0, cbLanguage.ItemIndex)), kCookieLifetime);
}

// Only a blank user name is stopped here. A blank password still reaches Login, since the
// first-access note asks new users to leave it empty.
void TF_Main::btnOKClick() {
    if (TrimText(edtUserName.Text).empty()) {
        ShowAlert(Text("IDS_1005"));
        return;
    }
    TUserSession& session = UserSession();
    TLoginThrottle& throttle = session.Controller().LoginThrottle();
    // The same user name and address pair is used to check the delay, record the result and log a
    // refusal.
    const std::string address = ClientAddress(session);
    // While the delay of earlier failures runs, the attempt is refused at once and unchecked with the
    // message of a wrong password: no worker thread sleeps, and a guess made meanwhile learns nothing.
    if (const auto delay = throttle.Delay(edtUserName.Text, address); delay.count() > 0) {
        throttle.Refused("login", edtUserName.Text, address, delay);
        ShowAlert(Text("IDS_1002"));
        return;
    }
    TUserData user;
    // The result decides both the throttle update and which page or alert follows.
    const TLoginResult result =
        session.DatabaseManager().Users->Login(edtUserName.Text, edtPassword.Text, user, false);
    // Only a not-found result counts as a failure. A disabled user neither adds nor clears a
    // delay, and a forced change clears it as a success does.
    if (result == lrNotFound) {
        throttle.Failed("login", edtUserName.Text, address);
    } else if (result == lrLoggedIn || result == lrMustChangePassword) {
        throttle.Succeeded(edtUserName.Text);
    }
    switch (result) {
        case lrLoggedIn: {
            session.SetUser(WithTypes(session, user));
            // A new address and key: one handed out before the log-in gives no way into the user's session.
            session.SignedIn();
            // Cookies first: opening the next page releases this one.
            WriteCookies();
            // Plug-in mode never shows the main page. A user without operator type gets the rights
            // alert while signed in. An operator moves on only when the first parameter is
            // REDIRECT with the value OCCURRENCE_INSERT, compared by SameText. Otherwise the page
            // stays as it is.
            if (!PluginMode_) {
                ShowPage<TF_Logged>();
            } else if (!session.User.Types.contains(utOperator)) {
                ShowAlert(Text("IDS_1007"));
            } else {
                const auto& parameters = session.StartParameters().Fields();
                if (!parameters.empty() && SameText(parameters.front().first, "REDIRECT") &&
                    SameText(parameters.front().second, "OCCURRENCE_INSERT")) {
                    TMenuActions::Run("pluginOccurrenceInsert");
                }
            }
            break;
        }
        // This is the same alert as an attempt refused by the throttle, so the caller cannot tell
        // a running delay from a wrong password.
        case lrNotFound: ShowAlert(Text("IDS_1002")); break;
        case lrDisabled: ShowAlert(Text("IDS_1003")); break;
        // In plug-in mode the user is told to change the password in the browser. Otherwise the
        // forced change opens with the record Login filled, without the current-password row or
        // the menu. The session user is set only when that page's OK succeeds.
        case lrMustChangePassword:
            if (PluginMode_) {
                ShowAlert(Text("IDS_1006"));
            } else {
                ShowPage<TF_ChangePassword>(user, false, false);
            }
            break;
    }
}

// The name is trimmed before the lookup, and the throttle is not consulted here. GetByUserName
// returns the log-in results: lrLoggedIn means the user was found and is enabled, and no password
// is checked.
void TF_Main::lnkRecoveryPasswordClick() {
    const std::string userName = TrimText(edtUserName.Text);
    if (userName.empty()) {
        ShowAlert(Text("IDS_1001"));
        return;
    }
    TUserData user;
    switch (UserSession().DatabaseManager().Users->GetByUserName(userName, user)) {
        case lrLoggedIn:
            // Recovery sends the new password by e-mail, so without an address the recovery page
            // is not opened.
            if (user.EMAIL.empty()) {
                ShowAlert(Text("IDS_1004"));
            } else {
                ShowPage<TF_PasswordRecovery>(user);
            }
            break;
        case lrNotFound: ShowAlert(Text("IDS_1002")); break;
        case lrDisabled: ShowAlert(Text("IDS_1003")); break;
        // A user due for a forced change is sent to that page from the recovery link as well, with
        // the current password not asked.
        case lrMustChangePassword: ShowPage<TF_ChangePassword>(user, false, false); break;
    }
}

// The tab stays hidden until AddNotification adds a row. The built-in administrator returns before
// any count is queried, so that user sees no notifications.
TF_Logged::TF_Logged(TUserSession& session)
    : TF_BaseMenu(session, LoggedTexts),
      lblTop(AddTo<TLabel>(regContent, "lblTop")),
      tbcRequest(AddTo<TTabControl>(regContent, "tbcRequest")),
      tbsRequest(Add<TRegion>("tbsRequest")) {
    tbcRequest.Tabs.push_back({"", &tbsRequest});
    tbcRequest.Visible = false;
    tbsRequest.BackgroundColor = "#EBEBEB";
    tbsRequest.CssClass = "tv-tab-page";
    if (session.IsBuiltInAdministrator()) return;
    TDatabaseFunctions& functions = *session.DatabaseManager().Functions;
    // Each count keeps its singular and plural keys for ApplyTexts, and the menu action its link
    // runs. A count of zero or less adds no row.
    AddNotification("IDS_2003", "IDS_2002", functions.RequestsOpenedCount(), "lnkRequestsOpened");
    AddNotification("IDS_2005", "IDS_2004", functions.RequestsReservedCount(session.User.CODE_PK), "lnkRequestsReserved");
    AddNotification("IDS_2007", "IDS_2006", functions.RequestsSolvedCount(session.User.CODE_PK), "lnkRequestsToApprove");
}

// The row controls take the number of notifications already added as a suffix. For example, with
// no opened requests and two reserved, the reserved row gets regNotification0, so names stay
// unique whichever counts are zero.
void TF_Logged::AddNotification(const char* one, const char* many, int32_t count, const char* action) {
    if (count <= 0) return;
    const std::string index = std::to_string(Notifications_.size());
    TRegion& row = AddTo<TRegion>(tbsRequest, "regNotification" + index);
    row.CssClass = "tv-notice";
    TImage& icon = AddTo<TImage>(row, "imgNotification" + index);
    icon.Url = "/static/link.png";
    icon.Width = icon.Height = 16;
    TLink& link = AddTo<TLink>(row, "lnkNotification" + index);
    link.Width = 530;
    // The help desk registers the request lists these links open.
    link.OnClick = [action] { TMenuActions::Run(action); };
    // The link's caption is filled in ApplyTexts, which needs the keys and the count kept here.
    Notifications_.push_back({&link, one, many, count});
    tbcRequest.Visible = true;
}

// A count of 1 uses the singular text as it stands. Any other kept count, such as 3, fills the
// plural text's placeholder with "3".
void TF_Logged::ApplyTexts() {
    lblModuleName.Caption = FormatText(Text("IDS_2000"), {UserSession().User.NAME});
    lblTop.Caption = Text("IDS_2001");
    // Tabs[0] is the single tab pushed in the constructor.
    tbcRequest.Tabs[0].Caption = Text("tbsRequest");
    for (const TNotification& notification : Notifications_) {
        notification.Link->Caption = notification.Count == 1
                                         ? Text(notification.One)
                                         : FormatText(Text(notification.Many), {std::to_string(notification.Count)});
    }
}

// The user record passed in is kept for the question, the address, the answer digest and the
// throttle's user name.
TF_PasswordRecovery::TF_PasswordRecovery(TUserSession& session, TUserData user)
    : TF_Base(session, RecoveryTexts),
      lblModuleName(Add<TLabel>("lblModuleName")),
      txtHeader(Add<THtmlText>("txtHeader")),
      lblAnswer(Add<TLabel>("lblAnswer")),
      edtAnswer(Add<TEdit>("edtAnswer")),
      btnOK(Add<TButton>("btnOK")),
      btnCancel(Add<TButton>("btnCancel")),
      IWTimer1(Add<TTimer>("IWTimer1")),
      User_(std::move(user)) {
    TRegion& content = AddTo<TRegion>(regMain, "regContent");
    content.CssClass = "tv-content";
    lblModuleName.CssClass = "tv-module-name";
    TRectangle& rule = Add<TRectangle>("recModuleName");
    rule.CssClass = "tv-module-rule";
    content.Controls = {&lblModuleName, &rule, &txtHeader, &lblAnswer, &edtAnswer, &btnOK, &btnCancel, &IWTimer1};
    edtAnswer.AutoFocus = true;
    DefaultButton = "btnOK";
    // The timer is created disabled with an interval of 2000. btnOKClick starts it after the mail
    // is sent, and it then leads back to the log-in page.
    IWTimer1.Interval = 2000;
    IWTimer1.Enabled = false;
    IWTimer1.OnTimer = [] { ShowPage<TF_Main>(); };
    btnOK.OnClick = [this] { btnOKClick(); };
    btnCancel.OnClick = [] { ShowPage<TF_Main>(); };
}

void TF_PasswordRecovery::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    // Both values are escaped because the header is HTML, and the address and question are text
    // the user typed.
    txtHeader.Html = FormatText(Text("txtHeader"), {HtmlEscape(User_.EMAIL), HtmlEscape(User_.QUESTION)});
    lblAnswer.Caption = Text("lblAnswer");
    btnOK.Caption = Text("btnOK");
    btnCancel.Caption = Text("btnCancel");
}

void TF_PasswordRecovery::btnOKClick() {
    // Answers are guessed like passwords, and count with the log-ins of the user.
    TLoginThrottle& throttle = UserSession().Controller().LoginThrottle();
    const std::string address = ClientAddress(UserSession());
    // A throttled attempt gets the wrong-answer alert, and the answer typed is not checked at all.
    if (const auto delay = throttle.Delay(User_.USERNAME, address); delay.count() > 0) {
        throttle.Refused("recovery", User_.USERNAME, address, delay);
        ShowAlert(Text("IDS_1001"));
        return;
    }
    // The stored answer is the digest of the trimmed, upper-cased answer; an empty one stores nothing.
    if (!SameText(MD5Hex(UpperText(TrimText(edtAnswer.Text))), User_.ANSWER)) {
        // A wrong answer is recorded against the same user name as the log-in page's failures, so
        // both add to one delay.
        throttle.Failed("recovery", User_.USERNAME, address);
        ShowAlert(Text("IDS_1001"));
        return;
    }
    throttle.Succeeded(User_.USERNAME);
    // The new password is stored first and mailed after. The empty question, answer and address
    // arguments and false differ from TF_ChangePassword's call, which passes the typed values and
    // true.
    const std::string password = RandomPassword();
    UserSession().DatabaseManager().Users->UpdatePassword(User_.CODE_PK, password, {}, {}, {}, false);
    UserSession().SendLostPasswordEmail(User_.USERNAME, password, User_.EMAIL);
    ShowAlert(Text("IDS_1000"));
    // OK is disabled so the answer cannot be sent again before the timer returns to the log-in
    // page.
    btnOK.Enabled = false;
    IWTimer1.Enabled = true;
}

// The menu change passes true for both flags. The forced change from the log-in page or the
// recovery link passes false for both.
TF_ChangePassword::TF_ChangePassword(TUserSession& session, TUserData user, bool voluntary, bool askCurrentPassword)
    : TF_BaseMenu(session, ChangeTexts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      txtMsg(Add<THtmlText>("txtMsg")),
      recSeparator(Add<TRectangle>("recSeparator")),
      grdPassword(Add<TGrid>("grdPassword")),
      edtOldPassword(Add<TEdit>("edtOldPassword")),
      edtNewPassword(Add<TEdit>("edtNewPassword")),
      edtConfirmPassword(Add<TEdit>("edtConfirmPassword")),
      edtEmail(Add<TEdit>("edtEmail")),
      cbQuestion(Add<TComboBox>("cbQuestion")),
      edtAnswer(Add<TEdit>("edtAnswer")),
      grdButtons(Add<TGrid>("grdButtons")),
      btnOK(Add<TButton>("btnOK")),
      btnCancel(Add<TButton>("btnCancel")),
      User_(std::move(user)),
      Voluntary_(voluntary),
      AskCurrentPassword_(askCurrentPassword) {
    TLabel& spacer1 = Add<TLabel>("lblSpacer1");
    TLabel& spacer2 = Add<TLabel>("lblSpacer2");
    TLabel& spacer3 = Add<TLabel>("lblSpacer3");
    AddGridRow(grdMain, {}, &txtMsg);
    AddGridRow(grdMain, {}, &spacer1);
    AddGridRow(grdMain, {}, &recSeparator);
    AddGridRow(grdMain, {}, &spacer2);
    AddGridRow(grdMain, {}, &grdPassword);
    AddGridRow(grdMain, {}, &spacer3);
    AddGridRow(grdMain, {}, &grdButtons);
    recSeparator.CssClass = "tv-rect";

    grdPassword.SetSize(6, 2);
    // Row 4 has no edit, and the question box fills its cell instead. The order matches kCaptions
    // in ApplyTexts; for example, row 3 is the e-mail edit captioned by IDS_2012.
    TEdit* edits[] = {&edtOldPassword, &edtNewPassword, &edtConfirmPassword, &edtEmail, nullptr, &edtAnswer};
    for (size_t row = 0; row < 6; ++row) {
        grdPassword.Cell(row, 0).Width = 106;
        grdPassword.Cell(row, 1).Control = edits[row] ? static_cast<TControl*>(edits[row]) : &cbQuestion;
        // MaxLength of 50 is set only on the five edits, not on the question box.
        if (edits[row]) edits[row]->MaxLength = 50;
    }
    edtOldPassword.Password = edtNewPassword.Password = edtConfirmPassword.Password = true;
    grdButtons.SetSize(1, 2);
    grdButtons.Cell(0, 0).Control = &btnOK;
    grdButtons.Cell(0, 0).Alignment = TAlign::Right;
    grdButtons.Cell(0, 1).Control = &btnCancel;
    grdButtons.Cell(0, 1).Alignment = TAlign::Left;
    DefaultButton = "btnOK";
    btnOK.OnClick = [this] { btnOKClick(); };
    btnCancel.OnClick = [this] { btnCancelClick(); };

    // Only the menu's own change asks for the present password; the forced one shows its reason instead.
    SetControlRowVisible(grdPassword, &edtOldPassword, AskCurrentPassword_, false, true);
    SetControlRowVisible(grdMain, &txtMsg, !Voluntary_, false, false);
    SetControlRowVisible(grdMain, &recSeparator, !Voluntary_, true, false);
    (AskCurrentPassword_ ? edtOldPassword : edtNewPassword).AutoFocus = true;
    // Without the menu, a forced change can be left only through OK or through Cancel back to the
    // log-in page.
    if (!Voluntary_) RemoveMenu();
    // The stored address is offered for editing, and the password and answer fields start empty.
    edtEmail.Text = User_.EMAIL;
}

// The question list is rebuilt in the session's language. The chosen index is kept and restored,
// so the selection survives a language change.
void TF_ChangePassword::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    txtMsg.Html = Text("txtMsg");
    for (size_t row = 0; row < 6; ++row) {
        static constexpr const char* kCaptions[] = {"IDS_2000", "IDS_2001", "IDS_2002", "IDS_2012", "IDS_2003", "IDS_2004"};
        grdPassword.Cell(row, 0).Text = Text(kCaptions[row]);
    }
    const int selected = cbQuestion.ItemIndex;
    cbQuestion.Items.clear();
    for (int i = 0; i < 6; ++i) cbQuestion.Items.push_back(Text("Question" + std::to_string(i)));
    // A space shows while no question is chosen. btnOKClick refuses an index below zero.
    cbQuestion.NoSelectionText = " ";
    cbQuestion.ItemIndex = selected;
    btnOK.Caption = Text("btnOK");
    btnCancel.Caption = Text("btnCancel");
}

// The checks run in the form's order and stop at the first failure with its own alert. Nothing is
// stored until all of them pass. refuse only shows the alert; the return around it ends the
// handler.
void TF_ChangePassword::btnOKClick() {
    const auto refuse = [](const std::string& text) {
        ShowAlert(text);
        return;
    };
    if (AskCurrentPassword_ && TrimText(edtOldPassword.Text).empty()) return refuse(Text("IDS_2005"));
    // The present password is compared as the MD5 hex digest of the text as typed, untrimmed,
    // against the session user's stored value.
    if (AskCurrentPassword_ && !SameText(MD5Hex(edtOldPassword.Text), UserSession().User.PASSWORD)) {
        return refuse(Text("IDS_2006"));
    }
    if (TrimText(edtNewPassword.Text).empty()) return refuse(Text("IDS_2007"));
    if (TrimText(edtConfirmPassword.Text).empty()) return refuse(Text("IDS_2008"));
    // The trimmed texts are compared, so "abc " confirms "abc".
    if (!SameText(TrimText(edtNewPassword.Text), TrimText(edtConfirmPassword.Text))) return refuse(Text("IDS_2009"));
    if (cbQuestion.ItemIndex < 0) return refuse(Text("IDS_2010"));
    if (TrimText(edtAnswer.Text).empty()) return refuse(Text("IDS_2011"));
    // An address the mail server refuses would cost the user the password recovery; none at all is allowed.
    const std::string email = TrimText(edtEmail.Text);
    if (!email.empty() && !IsValidEmailAddress(email)) return refuse(Text("IDS_2013"));

    TUserSession& session = UserSession();
    TUser& users = *session.DatabaseManager().Users;
    // The new password and the answer are passed as typed, and the address as trimmed, which may
    // be empty.
    users.UpdatePassword(User_.CODE_PK, edtNewPassword.Text, cbQuestion.Text(), edtAnswer.Text, email, true);
    TUserData refreshed;
    // Logging in again with the new password refreshes the record, including the stored password a
    // later menu change compares against.
    users.Login(User_.USERNAME, edtNewPassword.Text, refreshed, false);
    session.SetUser(WithTypes(session, refreshed));
    // As at log-in, SetUser comes before SignedIn, so a forced change also ends with the user
    // signed in on the main page.
    session.SignedIn();
    ShowPage<TF_Logged>();
}

// A menu change returns to the main page, and a forced change returns to the log-in page.
void TF_ChangePassword::btnCancelClick() {
    if (Voluntary_) {
        ShowPage<TF_Logged>();
    } else {
        ShowPage<TF_Main>();
    }
}

// Menu rows run these by name. lnkChangePassword opens the menu form, which asks for the present
// password of the session's current user.
void RegisterLoginPages() {
    TMenuActions::Set("lnkMainPage", [] { ShowPage<TF_Logged>(); });
    TMenuActions::Set("lnkChangePassword", [] {
        TUserSession* session = CurrentSession();
        ShowPage<TF_ChangePassword>(session->User, true, true);
    });
    TMenuActions::Set("lnkExit", [] { ShowPage<TF_Main>(); });
}
