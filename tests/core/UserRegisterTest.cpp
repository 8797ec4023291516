/*
 * Drives the user register page through a page harness, against a server started for each database
 * backend. The cases cover adding, validating, refusing duplicates, editing after sorting,
 * deleting users that are in use, the protected built-in administrator, access limited to
 * administrators, rights that change while a page is open, and downloading users from a simulated
 * surveillance server. OpenAs puts a user into the session and shows a page. AddUser fills in and
 * submits the edit panel. PositionOf and RowOf turn a shown name into a display position or a row
 * key, and Stored reads what the database holds. Clicks address rows by key, so they still reach
 * the right user after the grid is re-sorted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/SimulatedQuorvex.h"
#include "data/User.h"
#include "core/MainPage.h"
#include "devices/DevicePages.h"
#include "tests/support/TestPorts.h"
#include "core/UserRegister.h"

namespace {

// One caption in Portuguese and English for the test menu's only button.
constexpr TTextEntry kStartTexts[] = {{"btnUsers", "Usuários", "Users"}};
const TTextTable StartTexts("test start", kStartTexts);

// A menu page with a button that runs the menu's "Users" action without the link's filter, as any other
// caller of the action could.
class TF_Start : public TF_BaseMenu {
public:
    // The button is added to regContent so it is rendered. Its click calls the action directly, so
    // any rights check has to happen inside the action and not in the link.
    explicit TF_Start(TUserSession& session)
        : TF_BaseMenu(session, StartTexts), btnUsers(Add<TButton>("btnUsers")) {
        regContent.Controls.push_back(&btnUsers);
        btnUsers.OnClick = [] { TMenuActions::Run("lnkUsers"); };
    }
    TButton& btnUsers;
};

// The font colour the page uses to mark fields that need attention.
const std::string kRed = "#FF0000";

class UserRegisterTest : public TServerTest {
protected:
    // The pages are registered before the harness is created. The harness is held in an optional
    // because it can only be built once the application exists.
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        RegisterLoginPages();
        RegisterUserRegisterPage();
        RegisterDevicePages();
        Harness_.emplace(*Application_);
    }

    TPageHarness& Harness() { return *Harness_; }
    // The reference dynamic_cast throws std::bad_cast if the session is not a TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }
    // Only valid while the register is the active page, because Active returns null otherwise.
    TF_UserRegister& Page() { return *Harness_->Active<TF_UserRegister>(); }

    // A session of a user (not the built-in administrator) with the types, showing the page.
    template <class T>
    void OpenAs(TUserTypes types) {
        // The user is filled in before the page is built, because a page built for a user without
        // the right type is not shown. Reload then renders with that user.
        Harness_->Open();
        Session().User.CODE_PK = 10;
        Session().User.ENABLED = true;
        Session().User.Types = std::move(types);
        Session().SetActivePage(std::make_unique<T>(Session()));
        Harness_->Reload();
    }

    // Adds a user through the panel; the code is generated when none is given.
    void AddUser(const std::string& name, const std::string& userName, const std::string& code = {}) {
        // A ticked chkCode means the code is generated. Typing "" unticks it, and firing it lets
        // the page enable edtCode.
        Harness_->Fire("lnkAddUser");
        Harness_->Type("chkCode", code.empty() ? "1" : "");
        Harness_->Fire("chkCode");
        if (!code.empty())
            Harness_->Type("edtCode", code);
        Harness_->Type("edtName", name);
        Harness_->Type("edtUsername", userName);
        // Operator is always ticked so the panel never fails for lack of a type.
        Harness_->Type("chkOperator", "1");
        Harness_->Fire("btnOK");
    }

    // The rows the grid shows.
    std::vector<TGridRow> Rows() { return Page().grdItems.PageRows(); }
    // The position of the row showing the user's name; −1 when none does.
    int PositionOf(const std::string& name) {
        // Positions follow the grid's current display order, so they change when the grid is
        // sorted.
        const std::vector<TGridRow> rows = Rows();
        for (size_t r = 0; r < rows.size(); ++r) {
            if (GridCellText(rows[r], TF_UserRegister::colName) == name)
                return static_cast<int>(r);
        }
        return -1;
    }
    // The key of the row showing the user's name; −1 when none does.
    int64_t RowOf(const std::string& name) {
        const int position = PositionOf(name);
        // The key belongs to the user, not the position, so it stays valid after sorting.
        return position < 0 ? -1 : Rows()[position].Key;
    }

    void Click(int64_t key, int column) {
        // Builds a "cell,<key>,<column>" event, the same form the grid posts.
        Harness_->Fire("grdItem", "cell," + std::to_string(key) + "," + std::to_string(column));
    }

    TUserList StoredUsers() { return TUser(Connection()).Select(0, true); }
    std::optional<TUserData> Stored(const std::string& name) {
        TUserData user;
        if (!FindUserByName(name, StoredUsers(), user))
            return std::nullopt;
        return user;
    }

    // The :: reaches the free function of the same name instead of calling this member again.
    bool CaptionIsRed(const TControl& control) { return ::CaptionIsRed(Page().grdControls, control); }

private:
    std::optional<TPageHarness> Harness_;
};

TEST_P(UserRegisterTest, AnAddedUserIsListedAndStoredWithItsTypesAndNoPassword) {
    OpenAs<TF_UserRegister>({utAdministrator});
    Harness().Fire("lnkAddUser");
    ASSERT_TRUE(Page().regControls.Visible);
    // Spaces are typed around the name and description to show that both are stored trimmed.
    Harness().Type("edtName", "  Maria Souza ");
    Harness().Type("edtDescription", " Turno da noite ");
    Harness().Type("edtUsername", "maria");
    Harness().Type("chkOperator", "1");
    Harness().Type("chkTechnician", "1");
    Harness().Fire("btnOK");

    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(Page().regControls.Visible);
    ASSERT_GE(RowOf("Maria Souza"), 0);
    const auto maria = Stored("Maria Souza");
    ASSERT_TRUE(maria);
    EXPECT_EQ(maria->USERNAME, "maria");
    EXPECT_EQ(maria->DESCRIPTION, "Turno da noite");
    EXPECT_EQ(maria->Types, (TUserTypes{utOperator, utTechnician}));
    EXPECT_TRUE(maria->ENABLED);
    // A generated code is above 1. A new user has no password and has to set one at the first
    // log-in.
    EXPECT_GT(maria->CODE, 1);
    EXPECT_TRUE(maria->PASSWORD.empty());
    EXPECT_TRUE(maria->CHANGE_PASSWORD);
    EXPECT_EQ(GridCellText(Rows()[PositionOf("Maria Souza")], TF_UserRegister::colCode), std::to_string(maria->CODE));

    // A typed code is stored as typed.
    AddUser("João Lima", "joao", "4711");
    ASSERT_TRUE(Stored("João Lima"));
    EXPECT_EQ(Stored("João Lima")->CODE, 4711);
}

TEST_P(UserRegisterTest, ValidationNamesEveryProblemInOneAlertAndMarksTheFields) {
    OpenAs<TF_UserRegister>({utAdministrator});
    TF_UserRegister& page = Page();
    Harness().Fire("lnkAddUser");
    // Unticking chkCode with nothing typed leaves an empty code, which counts as a missing field
    // too.
    Harness().Type("chkCode", "");
    Harness().Fire("chkCode");
    ASSERT_TRUE(page.edtCode.Enabled);
    Harness().Fire("btnOK");

    // All the problems are gathered into one alert with one line per kind. Each empty field is
    // marked, the optional description is not, and the three type boxes are marked because none is
    // ticked.
    ASSERT_EQ(Harness().Alerts().size(), 1u);
    EXPECT_EQ(Harness().Alerts()[0],
              "Os seguintes erros foram encontrados\n* Preencha os campos sinalizados\n");
    EXPECT_TRUE(CaptionIsRed(page.edtName));
    EXPECT_TRUE(CaptionIsRed(page.edtUsername));
    EXPECT_TRUE(CaptionIsRed(page.regCode));
    EXPECT_FALSE(CaptionIsRed(page.edtDescription));
    for (const TCheckBox* box : {&page.chkAdministrator, &page.chkOperator, &page.chkTechnician}) {
        EXPECT_EQ(box->FontColor, kRed) << box->Name();
    }
    EXPECT_NE(Harness().Html().find("color:#FF0000"), std::string::npos);
    EXPECT_TRUE(page.regControls.Visible);

    // Once filled in, only the code that is not a valid one is left, and the other marks are gone.
    Harness().Type("edtCode", "0");
    Harness().Type("edtName", "Pedro");
    Harness().Type("edtUsername", "pedro");
    Harness().Type("chkAdministrator", "1");
    Harness().Fire("btnOK");
    ASSERT_EQ(Harness().Alerts().size(), 1u);
    EXPECT_EQ(Harness().Alerts()[0],
              "Os seguintes erros foram encontrados\n* O código deve ser superior a 1\n");
    EXPECT_FALSE(CaptionIsRed(page.edtName));
    EXPECT_FALSE(CaptionIsRed(page.regCode));
    EXPECT_TRUE(page.chkAdministrator.FontColor.empty());
    EXPECT_EQ(StoredUsers().size(), 1u);
    EXPECT_EQ(page.edtName.Text, "Pedro");
}

TEST_P(UserRegisterTest, ARefusedUserKeepsThePanelAndStoresNothing) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Ana", "ana", "50");
    ASSERT_TRUE(Stored("Ana"));
    struct TCase {
        std::string Name;
        std::string UserName;
        std::string Code;
        std::string Alert;
    };
    // Duplicates are refused by user name even in another case, by code, and by name even in
    // another case. Each case ends with the same two stored users: the built-in administrator and
    // the first user added here.
    const TCase cases[] = {
        {"Ana Paula", "ANA", "", "Já existe um usuário com o nome de usuário especificado"},
        {"Ana Paula", "anapaula", "50", "Já existe um usuário com o código especificado"},
        {"ana", "anapaula", "", "Já existe um usuário com o nome especificado"},
    };
    for (const TCase& test : cases) {
        AddUser(test.Name, test.UserName, test.Code);
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{test.Alert})
            << test.UserName << " " << test.Code;
        EXPECT_TRUE(Page().regControls.Visible);
        EXPECT_EQ(Page().edtUsername.Text, test.UserName);
        EXPECT_EQ(StoredUsers().size(), 2u);
    }
}

TEST_P(UserRegisterTest, EditingAfterSortingChangesTheUserOfTheClickedRow) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Alberto", "alberto", "30");
    AddUser("Beatriz", "beatriz", "10");
    AddUser("Carlos", "carlos", "20");
    // By code the rows no longer follow the name order: Beatriz, second by name, is second by code too,
    // and Alberto now sits where he was not.
    ASSERT_EQ(PositionOf("Alberto"), 1);
    Harness().Fire("grdItem", "sort," + std::to_string(TF_UserRegister::colCode));
    ASSERT_EQ(PositionOf("Beatriz"), 1);
    ASSERT_EQ(PositionOf("Alberto"), 3);

    // The click uses the key taken after sorting, so it edits the user shown in that row.
    Click(RowOf("Beatriz"), TF_UserRegister::colEdit);
    TF_UserRegister& page = Page();
    ASSERT_TRUE(page.regControls.Visible);
    EXPECT_EQ(page.edtName.Text, "Beatriz");
    EXPECT_EQ(page.edtCode.Text, "10");
    // When editing, the code can be neither regenerated nor changed.
    EXPECT_FALSE(page.chkCode.Checked);
    EXPECT_FALSE(page.chkCode.Enabled);
    EXPECT_TRUE(page.chkOperator.Checked);

    Harness().Type("edtDescription", "Supervisora");
    Harness().Type("chkTechnician", "1");
    // Unticking chkEnabled disables the user. The checks on the other user show that only the
    // clicked row changed.
    Harness().Type("chkEnabled", "");
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    const auto beatriz = Stored("Beatriz");
    ASSERT_TRUE(beatriz);
    EXPECT_EQ(beatriz->CODE, 10);
    EXPECT_EQ(beatriz->DESCRIPTION, "Supervisora");
    EXPECT_FALSE(beatriz->ENABLED);
    EXPECT_EQ(beatriz->Types, (TUserTypes{utOperator, utTechnician}));
    EXPECT_TRUE(Stored("Alberto")->DESCRIPTION.empty());
    EXPECT_TRUE(Stored("Alberto")->ENABLED);
    // The list keeps the chosen order.
    EXPECT_EQ(PositionOf("Beatriz"), 1);

    // Adding after an edit starts from the usual ticks again.
    Harness().Fire("lnkAddUser");
    // A new addition starts again from a generated code and an enabled user.
    EXPECT_TRUE(page.chkCode.Checked);
    EXPECT_TRUE(page.chkEnabled.Checked);
    EXPECT_FALSE(page.edtCode.Enabled);
}

TEST_P(UserRegisterTest, AUserInUseIsKeptAndAFreeOneIsDeleted) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Paulo", "paulo");
    AddUser("Rita", "rita");
    const int32_t paulo = Stored("Paulo")->CODE_PK;
    // An occurrence that names the first user as its operator makes that user in use.
    Connection().Execute(
        "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (1, 1, 'Intrusão', 1)");
    Connection().Execute(
        "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
        "VALUES ('2024-05-01 10:00:00', 1, " +
        std::to_string(paulo) + ", '2024-05-01 10:05:00')");
    // The delete cell asks the browser for confirmation. The harness click fires the event
    // straight away.
    EXPECT_NE(Harness().Html().find("data-confirm=\"Confirma a exclusão do usuário selecionado?\""),
              std::string::npos);

    Click(RowOf("Paulo"), TF_UserRegister::colDelete);
    // The user in use gets the alert and stays stored and listed. The free one is deleted, which
    // leaves two rows.
    EXPECT_EQ(Harness().Alerts(),
              std::vector<std::string>{
                  "Este usuário está sendo usado, portando não poderá ser removido. Entretanto "
                  "ele poderá ser desabilitado, evitando que ele seja utilizado no futuro."});
    EXPECT_TRUE(Stored("Paulo"));
    EXPECT_GE(RowOf("Paulo"), 0);

    Click(RowOf("Rita"), TF_UserRegister::colDelete);
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(Stored("Rita"));
    EXPECT_EQ(RowOf("Rita"), -1);
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_P(UserRegisterTest, TheBuiltInAdministratorCanBeNeitherEditedNorDeleted) {
    OpenAs<TF_UserRegister>({utAdministrator});
    // In English, the built-in administrator's description is shown translated, though its name is
    // unchanged.
    Session().SetLanguage(lgEnglish);
    Harness().Reload();
    const int64_t row = RowOf("Administrador do sistema");
    ASSERT_GE(row, 0);
    EXPECT_EQ(GridCellText(Rows()[PositionOf("Administrador do sistema")], TF_UserRegister::colDescription),
              "System administrator");
    // Editing and deleting are refused the same way, and no panel opens.
    for (const int column : {TF_UserRegister::colEdit, TF_UserRegister::colDelete}) {
        Click(row, column);
        EXPECT_EQ(Harness().Alerts(),
                  std::vector<std::string>{
                      "It's not possible to alter the configurations of the user Administrator"});
        EXPECT_FALSE(Page().regControls.Visible);
    }
    EXPECT_EQ(StoredUsers().size(), 1u);
}

TEST_P(UserRegisterTest, OnlyAnAdministratorOpensOrUsesTheRegister) {
    const std::vector<std::string> refused = {"Você não tem permissão para usar esta página."};
    // The menu's action opens the register for an administrator; anyone else lands on the main page.
    OpenAs<TF_Start>({utOperator, utTechnician});
    Harness().Fire("btnUsers");
    EXPECT_NE(Harness().Active<TF_Logged>(), nullptr);
    EXPECT_EQ(Harness().Alerts(), refused);
    OpenAs<TF_Start>({utAdministrator});
    Harness().Fire("lnkUsers");
    ASSERT_NE(Harness().Active<TF_UserRegister>(), nullptr);

    // A register built for someone else is never shown.
    OpenAs<TF_UserRegister>({utOperator});
    EXPECT_EQ(Harness().Active<TF_UserRegister>(), nullptr);
    EXPECT_EQ(Harness().Html().find("id=\"grdItem\""), std::string::npos);
    EXPECT_EQ(Harness().Alerts(), refused);

    // Rights lost after the page was shown: the events that were still on the page are refused.
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Rita", "rita");
    Harness().Fire("lnkAddUser");
    Harness().Type("edtName", "Intrusa");
    Harness().Type("edtUsername", "intrusa");
    Harness().Type("chkAdministrator", "1");
    // The key is read while the user is still an administrator. The types are then taken away in
    // the session only, so the next event meets the reduced rights.
    const int64_t rita = RowOf("Rita");
    Session().User.Types = {utOperator};
    Harness().Fire("btnOK");
    EXPECT_FALSE(Stored("Intrusa"));
    EXPECT_NE(Harness().Active<TF_Logged>(), nullptr);
    OpenAs<TF_UserRegister>({utAdministrator});
    Session().User.Types = {utOperator};
    Click(rita, TF_UserRegister::colDelete);
    EXPECT_TRUE(Stored("Rita"));
    EXPECT_EQ(Harness().Html().find("id=\"grdItem\""), std::string::npos);
}

TEST_P(UserRegisterTest, AnAdministratorWhoTakesTheTypeFromHimselfLosesTheRegisterAtOnce) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Rita", "rita");
    // The session user becomes the stored operator, with the administrator type given in the
    // session only. The edit panel therefore shows the box unticked, because it reflects the
    // stored types.
    Session().User = *Stored("Rita");
    Session().User.Types = {utAdministrator};
    Click(RowOf("Rita"), TF_UserRegister::colEdit);
    ASSERT_FALSE(Page().chkAdministrator.Checked);
    // Saving writes operator only. The session picks this up at once, so the register and the menu
    // link to it both disappear.
    Harness().Fire("btnOK");
    EXPECT_EQ(Session().User.Types, TUserTypes{utOperator});
    EXPECT_EQ(Harness().Active<TF_UserRegister>(), nullptr);
    EXPECT_EQ(Harness().Html().find("id=\"grdItem\""), std::string::npos);
    EXPECT_EQ(Harness().Html().find("id=\"lnkUsers\""), std::string::npos);
}

TEST_P(UserRegisterTest, AnAdministratorWhoseRightsWereRevokedLosesThemAtTheNextClick) {
    struct TCase {
        const char* What;
        std::function<void(TUser&, TUserData)> Revoke;
        bool StaysLoggedIn;
    };
    // Each case takes the rights away in the database while the page is open. Removing the type
    // keeps the session logged in, while disabling or deleting ends it, which leaves CODE_PK at 0.
    const TCase cases[] = {
        {"the administrator type removed",
         [](TUser& users, TUserData user) {
             user.Types = {utOperator};
             ASSERT_EQ(users.Update(user), usStored);
         },
         true},
        {"disabled",
         [](TUser& users, TUserData user) {
             user.ENABLED = false;
             ASSERT_EQ(users.Update(user), usStored);
         },
         false},
        {"deleted", [](TUser& users, TUserData user) { ASSERT_EQ(users.Delete(user.CODE_PK), 0); }, false},
    };
    int number = 0;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // Numbered names keep each case's administrator apart from those added in earlier cases.
        const std::string name = "Chefe " + std::to_string(++number);
        TUserData chief;
        // kNoValue leaves the code for Insert to choose.
        chief.CODE = kNoValue;
        chief.NAME = name;
        chief.USERNAME = "chefe" + std::to_string(number);
        chief.ENABLED = true;
        chief.Types = {utAdministrator};
        TUser users(Connection());
        ASSERT_EQ(users.Insert(chief), usStored);
        Harness().Open();
        Session().SetUser(*Stored(name));
        Session().SetActivePage(std::make_unique<TF_UserRegister>(Session()));
        Harness().Reload();
        Harness().Fire("lnkAddUser");
        ASSERT_TRUE(Page().regControls.Visible);
        Harness().Type("edtName", "Intrusa");
        Harness().Type("edtUsername", "intrusa");
        Harness().Type("chkAdministrator", "1");

        // Another administrator revokes the rights while the page is open.
        test.Revoke(users, *Stored(name));
        Harness().Fire("btnOK");
        EXPECT_FALSE(Stored("Intrusa"));
        EXPECT_EQ(Harness().Html().find("id=\"grdItem\""), std::string::npos);
        EXPECT_EQ(Session().User.CODE_PK != 0, test.StaysLoggedIn);
        if (test.StaysLoggedIn) {
            EXPECT_EQ(Session().User.Types, TUserTypes{utOperator});
        }
    }
}

TEST_P(UserRegisterTest, ASessionSeesChangesToItsUserAtTheNextClick) {
    TUserData operatorUser;
    operatorUser.CODE = kNoValue;
    operatorUser.NAME = "Rita";
    operatorUser.USERNAME = "rita";
    operatorUser.ENABLED = true;
    operatorUser.Types = {utOperator};
    TUser users(Connection());
    ASSERT_EQ(users.Insert(operatorUser), usStored);
    Harness().Open();
    Session().SetUser(*Stored("Rita"));
    Session().SetActivePage(std::make_unique<TF_UserRegister>(Session()));
    Harness().Reload();
    // An operator is not shown the register.
    EXPECT_EQ(Harness().Html().find("id=\"grdItem\""), std::string::npos);

    // Made an administrator and renamed elsewhere: the next rendering shows the register to her.
    TUserData rita = *Stored("Rita");
    rita.NAME = "Rita Lima";
    rita.Types = {utOperator, utAdministrator};
    ASSERT_EQ(users.Update(rita), usStored);
    Harness().Reload();
    EXPECT_EQ(Session().User.NAME, "Rita Lima");
    EXPECT_EQ(Session().User.Types, (TUserTypes{utAdministrator, utOperator}));
    // A new register page is built, because the earlier one was refused while she was only an
    // operator.
    Session().SetActivePage(std::make_unique<TF_UserRegister>(Session()));
    Harness().Reload();
    EXPECT_NE(Harness().Html().find("id=\"grdItem\""), std::string::npos);
}

// Types the surveillance server's address, port and password into the open download panel and downloads.
void Download(TPageHarness& harness, const TSimulatedQuorvex& server, const std::string& password) {
    harness.Type("edtSyncronizeAddress", "127.0.0.1");
    harness.Type("speSyncronizePort", std::to_string(server.Port()));
    harness.Type("edtSyncronizePassword", password);
    harness.Fire("btnSyncronizeOK");
}

// The download panel opens hidden. Opening it from an edit leaves edit mode and shows only this
// panel.
TEST_P(UserRegisterTest, TheDownloadPanelTakesTheEditPanelsPlaceAndStartsEmpty) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Rita", "rita");
    TF_UserRegister& page = Page();
    EXPECT_NE(Harness().Html().find("Baixar usuários do Quorvex"), std::string::npos);
    EXPECT_FALSE(page.regSyncronize.Visible);

    Click(RowOf("Rita"), TF_UserRegister::colEdit);
    ASSERT_TRUE(page.EditMode());
    Harness().Fire("lnkSyncronize");
    EXPECT_FALSE(page.EditMode());
    EXPECT_FALSE(page.regControls.Visible);
    ASSERT_TRUE(page.regSyncronize.Visible);
    // The page sets 8601 as the port before anything is typed.
    EXPECT_EQ(page.speSyncronizePort.Value, 8601);
    EXPECT_NE(Harness().Html().find("Endereço do servidor"), std::string::npos);
    EXPECT_NE(Harness().Html().find("Senha do usuário Admin"), std::string::npos);
    const std::string& html = Harness().Html();
    const size_t address = html.find("id=\"edtSyncronizeAddress\"");
    ASSERT_NE(address, std::string::npos);
    // The autofocus attribute is looked for only inside the address field's own opening tag.
    EXPECT_NE(html.substr(address, html.find('>', address) - address).find("autofocus"), std::string::npos);
    EXPECT_NE(Harness().Html().find("data-default-button=\"btnSyncronizeOK\""), std::string::npos);

    // What was typed last time is gone when the panel opens again.
    Harness().Type("edtSyncronizeAddress", "10.0.0.5");
    Harness().Type("edtSyncronizePassword", "secret");
    // Cancel hides the panel but keeps what was typed. It is cleared only when the panel opens
    // again.
    Harness().Fire("btnSyncronizeCancel");
    EXPECT_FALSE(page.regSyncronize.Visible);
    EXPECT_EQ(page.edtSyncronizeAddress.Text, "10.0.0.5");
    Harness().Fire("lnkSyncronize");
    EXPECT_TRUE(page.edtSyncronizeAddress.Text.empty());
    EXPECT_TRUE(page.edtSyncronizePassword.Text.empty());

    // Adding a user closes it again, and an addition after an edit starts from the usual ticks.
    Harness().Fire("lnkAddUser");
    EXPECT_FALSE(page.regSyncronize.Visible);
    EXPECT_TRUE(page.regControls.Visible);
    EXPECT_TRUE(page.chkCode.Checked);
    EXPECT_TRUE(page.chkCode.Enabled);
    EXPECT_NE(Harness().Html().find("data-default-button=\"btnOK\""), std::string::npos);
}

TEST_P(UserRegisterTest, DownloadedUsersAreAddedOnceAndTheRegistersOwnAreLeftAsTheyAre) {
    TSimulatedQuorvex server;
    server.SetPassword("secret");
    // A 51-character name and a description of 199 characters followed by two accented ones probe
    // the length limits.
    const std::string longName(51, 'N');
    const std::string longDescription = std::string(199, 'd') + "çé";
    server.SetReply(TSimulatedQuorvex::kUsers,
                    QuorvexReply(8, {"USER_1_NAME=Ana Lima,USER_1_DESCRIPTION=Recepção",
                                     "USER_2_NAME=Admin,USER_2_DESCRIPTION=Quorvex administrator",
                                     "USER_3_NAME=RITA,USER_3_DESCRIPTION=From the server",
                                     "USER_4_NAME=maria,USER_4_DESCRIPTION=Same user name",
                                     "USER_5_NAME=" + longName + ",USER_5_DESCRIPTION=Too long a name",
                                     "USER_6_NAME=,USER_6_DESCRIPTION=No name",
                                     "USER_7_NAME=Carla,USER_7_DESCRIPTION=" + longDescription,
                                     "USER_8_NAME=Bruno,USER_8_DESCRIPTION="}));
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Rita", "rita");
    AddUser("Maria Souza", "maria");
    const TUserData rita = *Stored("Rita");

    // Downloading twice with the same reply shows that nothing is added a second time. Each round
    // sends exactly one request.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("download " + std::to_string(round));
        Harness().Fire("lnkSyncronize");
        Download(Harness(), server, "secret");
        ASSERT_NE(Harness().Active<TF_UserRegister>(), nullptr);
        EXPECT_TRUE(Harness().Alerts().empty());
        EXPECT_FALSE(Page().regSyncronize.Visible);
        EXPECT_EQ(server.Requests().size(), static_cast<size_t>(round));

        const TUserList stored = StoredUsers();
        std::vector<std::string> names;
        for (const TUserData& user : stored)
            names.push_back(user.NAME);
        // Of the eight entries, these are added: Ana Lima, Bruno and Carla. Skipped are the entry
        // named Admin, a name that matches Rita apart from case, an entry whose name equals the
        // existing user name maria, the over-long name and the empty one. The two users made here
        // stay unchanged.
        EXPECT_EQ(names, (std::vector<std::string>{"Administrador do sistema", "Ana Lima", "Bruno", "Carla",
                                                   "Maria Souza", "Rita"}));
        EXPECT_EQ(Page().grdItems.Model()->RowCount(), stored.size());
        EXPECT_GE(RowOf("Ana Lima"), 0);
    }

    const auto ana = Stored("Ana Lima");
    ASSERT_TRUE(ana);
    // A downloaded user gets its name as user name and the operator type. Like a new user, it has
    // no password and must set one.
    EXPECT_EQ(ana->USERNAME, "Ana Lima");
    EXPECT_EQ(ana->DESCRIPTION, "Recepção");
    EXPECT_EQ(ana->Types, TUserTypes{utOperator});
    EXPECT_TRUE(ana->ENABLED);
    EXPECT_GT(ana->CODE, 1);
    EXPECT_TRUE(ana->PASSWORD.empty());
    EXPECT_TRUE(ana->CHANGE_PASSWORD);
    // The description is cut to 200 characters. The first accented character is kept and the
    // second is dropped.
    EXPECT_EQ(Stored("Carla")->DESCRIPTION, std::string(199, 'd') + "ç");
    EXPECT_TRUE(Stored("Bruno")->DESCRIPTION.empty());
    const TUserData ritaAfter = *Stored("Rita");
    EXPECT_EQ(ritaAfter.DESCRIPTION, rita.DESCRIPTION);
    EXPECT_EQ(ritaAfter.CODE, rita.CODE);
    EXPECT_EQ(ritaAfter.Types, rita.Types);
    EXPECT_EQ(Stored("Maria Souza")->USERNAME, "maria");
}

TEST_P(UserRegisterTest, AFailedDownloadSaysWhyInTheSessionsLanguageKeepsThePanelAndStoresNothing) {
    TSimulatedQuorvex server;
    server.SetPassword("secret");
    struct TCase {
        const char* What;
        std::string Address;
        int Port;
        std::string Password;
        std::string Reply;
        std::string Alert;
    };
    const std::string users = "USER_1_NAME=Ana,USER_1_DESCRIPTION=Reception";
    const std::string unreadable = "O servidor do Quorvex deu uma resposta que não pôde ser lida.";
    // Each failure gets its own alert. A reply that cannot be read, either because it is too short
    // or because its count is not a number, gets one shared text.
    const TCase cases[] = {
        {"no address", "  ", server.Port(), "secret", QuorvexReply(1, {users}), "* Preencha os campos sinalizados"},
        {"an unknown host", "no-such-host.invalid", server.Port(), "secret", QuorvexReply(1, {users}),
         "O servidor do Quorvex não foi encontrado. Verifique o endereço."},
        {"a closed port", "127.0.0.1", FreePort(), "secret", QuorvexReply(1, {users}),
         "O servidor do Quorvex recusou a conexão. Verifique o endereço e a porta."},
        {"a wrong password", "127.0.0.1", server.Port(), "wrong", QuorvexReply(1, {users}),
         "O servidor do Quorvex recusou a senha do usuário Admin."},
        {"a reply too short to read", "127.0.0.1", server.Port(), "secret", "COUNT=1," + users, unreadable},
        {"a count that is no number", "127.0.0.1", server.Port(), "secret", "A\r\nB\r\nCOUNT=x\r\n" + users,
         unreadable},
    };
    OpenAs<TF_UserRegister>({utAdministrator});
    // After each failure the panel stays open with the address as typed, and only the built-in
    // administrator is stored.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        server.SetReply(TSimulatedQuorvex::kUsers, test.Reply);
        Harness().Fire("lnkSyncronize");
        Harness().Type("edtSyncronizeAddress", test.Address);
        Harness().Type("speSyncronizePort", std::to_string(test.Port));
        Harness().Type("edtSyncronizePassword", test.Password);
        Harness().Fire("btnSyncronizeOK");
        ASSERT_NE(Harness().Active<TF_UserRegister>(), nullptr);
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{test.Alert});
        EXPECT_TRUE(Page().regSyncronize.Visible);
        EXPECT_EQ(Page().edtSyncronizeAddress.Text, test.Address);
        EXPECT_EQ(StoredUsers().size(), 1u);
    }
    // The caption of a missing address is marked; in English the texts are English.
    EXPECT_EQ(Harness().Html().find("color:#FF0000"), std::string::npos);
    Session().SetLanguage(lgEnglish);
    Harness().Type("edtSyncronizeAddress", "");
    // Blanking the address in English brings back the mark and the English alert. The wrong
    // password is then refused in English too.
    Harness().Fire("btnSyncronizeOK");
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"* Fill in the highlighted fields"});
    EXPECT_NE(Harness().Html().find("color:#FF0000"), std::string::npos);
    Download(Harness(), server, "wrong");
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"The Quorvex server refused the Admin user's password."});
}

TEST_P(UserRegisterTest, OnePanelIsOpenAtATimeAndEnterPostsTheOpenOne) {
    OpenAs<TF_UserRegister>({utAdministrator});
    AddUser("Rita", "rita");
    TF_UserRegister& page = Page();
    Harness().Fire("lnkSyncronize");
    // Opening an edit closes the download panel, and only the edit panel names a default button.
    Click(RowOf("Rita"), TF_UserRegister::colEdit);
    EXPECT_TRUE(page.regControls.Visible);
    EXPECT_FALSE(page.regSyncronize.Visible);
    EXPECT_EQ(page.OpenPanel(), &page.regControls);
    EXPECT_NE(Harness().Html().find("data-default-button=\"btnOK\""), std::string::npos);
    EXPECT_EQ(Harness().Html().find("data-default-button=\"btnSyncronizeOK\""), std::string::npos);
    Harness().Fire("lnkSyncronize");
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_EQ(Harness().Html().find("data-default-button=\"btnOK\""), std::string::npos);
    // The panel names its own button, so Enter inside it posts that one.
    const std::string& html = Harness().Html();
    const size_t panel = html.find("id=\"regSyncronize\"");
    ASSERT_NE(panel, std::string::npos);
    EXPECT_NE(html.substr(panel, html.find('>', panel) - panel).find("data-default-button=\"btnSyncronizeOK\""),
              std::string::npos);
}

TEST_P(UserRegisterTest, OnlyAnAdministratorDownloadsUsers) {
    TSimulatedQuorvex server;
    // No password is set on the simulated server, and the empty password sent is never checked
    // because no request reaches it.
    server.SetReply(TSimulatedQuorvex::kUsers,
                    QuorvexReply(1, {"USER_1_NAME=Ana,USER_1_DESCRIPTION=Reception"}));
    // Rights lost while the panel was open: its OK does nothing.
    OpenAs<TF_UserRegister>({utAdministrator});
    Harness().Fire("lnkSyncronize");
    ASSERT_TRUE(Page().regSyncronize.Visible);
    // Rights are lost after the panel is open. The OK click sends no request, stores nothing and
    // leaves the register.
    Session().User.Types = {utOperator};
    Download(Harness(), server, "");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(StoredUsers().size(), 1u);
    EXPECT_EQ(Harness().Active<TF_UserRegister>(), nullptr);
}

// Runs every test in this file once for each database backend.
TELVORA_INSTANTIATE_BACKENDS(UserRegisterTest);

}  // namespace
