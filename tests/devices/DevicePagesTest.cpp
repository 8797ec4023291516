/*
 * UI tests of the three device register pages, driven through TPageHarness on a server that the
 * fixture starts. A TPageCase bundles, for one register, its page factory, control ids, table,
 * download command and expected alerts, so most tests loop one body over the registers. The
 * helpers open a page as a user with given types, fire events, type into controls and read grid
 * rows. StoredDevices and Insert work on the tables directly through SQL, so what a page wrote can
 * be compared with what the database holds. Download tests set a reply on a simulated server that
 * is created on first use, then submit the page's download panel and check the server's request
 * log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/MainPage.h"
#include "devices/DevicePages.h"
#include "tests/devices/DeviceUses.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/SimulatedQuorvex.h"
#include "common/Utf8.h"

namespace {

// One text entry per button that TF_Start adds, keyed by the button's id.
constexpr TTextEntry kStartTexts[] = {{"btnCameras", "Câmeras", "Cameras"},
                                      {"btnIOControllers", "Controladoras IO", "IO controllers"},
                                      {"btnVideoServers", "Video servers", "Video servers"}};
// Built once at namespace scope and passed to every TF_Start.
const TTextTable StartTexts("test start", kStartTexts);

// A menu page with buttons that run the menu's device actions without the links' filter, as any other
// caller of the actions could.
class TF_Start : public TF_BaseMenu {
public:
    // Each button id is built by dropping the three-character "lnk" prefix and putting "btn" in
    // front, so "lnkCameras" becomes "btnCameras". The lambda captures a pointer to a string
    // literal, which lives as long as the program.
    explicit TF_Start(TUserSession& session) : TF_BaseMenu(session, StartTexts) {
        for (const char* link : {"lnkCameras", "lnkIOControllers", "lnkVideoServers"}) {
            TButton& button = AddTo<TButton>(regContent, std::string("btn") + (link + 3));
            button.OnClick = [link] { TMenuActions::Run(link); };
        }
    }
};


// One register as the tests drive it.
struct TPageCase {
    std::string Trace;
    // Builds this register's page for a session; OpenAs calls it.
    std::function<std::unique_ptr<TPage>(TUserSession&)> Make;
    std::string AddLink;
    std::string Grid;
    std::string Table;
    // Whether the page offers the download panel; only cameras and IO controllers do.
    bool Downloads = false;
    std::string Command;    // of the surveillance server, for the registers that download
    std::string KeyPrefix;  // of the reply's entity items
    // Alert expected when a name is already taken in this register.
    std::string NameExists;
    // Alert expected when a delete is refused because the device is referred to.
    std::string InUse;
    std::string ResolutionTable;
    std::string ResolutionColumn;
};

// Adapts a page type to the factory signature that TPageCase::Make and OpenAs take.
template <class Page>
std::unique_ptr<TPage> MakePage(TUserSession& session) {
    return std::make_unique<Page>(session);
}

const TPageCase kCameras{
    "cameras",
    MakePage<TF_CameraRegister>,
    "lnkAddCamera",
    "grdCameras",
    "T_CAMERAS",
    true,
    std::string(TSimulatedQuorvex::kCameras),
    "CAMERA_",
    "Já existe uma câmera com o nome especificado",
    "Esta câmera está sendo usada, portando não poderá ser removida. Entretanto ela poderá "
    "ser desabilitada, evitando que ela seja utilizada no futuro.",
    "T_REQUESTS_END_CAMERAS",
    "CAMERA"};
const TPageCase kIOControllers{
    "IO controllers",
    MakePage<TF_IOControllers>,
    "lnkAddIOController",
    "grdIOControllers",
    "T_IO_CONTROLLERS",
    true,
    std::string(TSimulatedQuorvex::kAlarmDevices),
    "ALARMDEVICE_",
    "Já existe uma controladora IO com o nome especificado",
    "Esta controladora IO está sendo usada, portando não poderá ser removida. "
    "Entretanto ela poderá ser desabilitada, evitando que ela seja utilizada no futuro",
    "T_REQUESTS_END_IO_CONTROLLERS",
    "IO_CONTROLLER"};
// Video servers do not download, so the command and the key prefix stay empty.
const TPageCase kVideoServers{
    "video servers",
    MakePage<TF_VideoServers>,
    "lnkAddVideoServer",
    "grdVideoServers",
    "T_VIDEO_SERVERS",
    false,
    {},
    {},
    "Já existe um video server com o nome especificado",
    "Este video server está sendo usado, portando não poderá ser removido. Entretanto "
    "ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
    "T_REQUESTS_END_VIDEO_SERVERS",
    "VIDEO_SERVER"};

// A device as the database holds it.
struct TStoredDevice {
    // Taken from CODE_PK for cameras and from CODE for the other tables; see StoredDevices.
    int32_t Key = 0;
    std::string Name;
    std::string Description;
    bool Enabled = false;
    std::string Property;
};

// Cell indexes of a grid row, counted from zero; PositionOf reads colName, and Click sends colEdit
// or colDelete.
enum : int { colName, colDescription, colProperty, colEdit, colDelete };

class DevicePagesTest : public TServerTest {
protected:
    // The login and device pages are registered before the harness is built on the application.
    // The harness is only built when the base fixture did not skip or fail.
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        RegisterLoginPages();
        RegisterDevicePages();
        Harness_.emplace(*Application_);
    }

    TPageHarness& Harness() { return *Harness_; }
    // The cast to a reference throws std::bad_cast if the harness session is not a TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }

    // A session of a user (not the built-in administrator) with the types, showing the page.
    void OpenAs(const std::function<std::unique_ptr<TPage>(TUserSession&)>& make, TUserTypes types) {
        Harness_->Open();
        // The user is set up after Open and before the page is built, so the page is constructed
        // for this user's types.
        Session().User.CODE_PK = 10;
        Session().User.ENABLED = true;
        Session().User.Types = std::move(types);
        Session().SetActivePage(make(Session()));
        // Reloads so that the rendered HTML is that of the page just made active.
        Harness_->Reload();
    }
    void OpenAs(const TPageCase& page, TUserTypes types = {utAdministrator}) { OpenAs(page.Make, types); }

    TDataGrid& Grid(const TPageCase& page) { return Harness_->Control<TDataGrid>(page.Grid); }
    bool Visible(const std::string& region) { return Harness_->Control<TRegion>(region).Visible; }
    // Looks for an id attribute in the rendered HTML, so it tells whether a control was rendered
    // at all, while Visible reads a region's own flag.
    bool Shown(const std::string& control) {
        return Harness_->Html().find("id=\"" + control + "\"") != std::string::npos;
    }

    // The position of the row showing the name; −1 when none does.
    int PositionOf(const TPageCase& page, const std::string& name) {
        // PageRows lists the rows of the grid's current page in display order, so the position
        // follows any sorting. std::get throws if a name cell does not hold a string.
        const std::vector<TGridRow> rows = Grid(page).PageRows();
        for (size_t r = 0; r < rows.size(); ++r) {
            if (std::get<std::string>(rows[r].Cells[colName]) == name)
                return static_cast<int>(r);
        }
        return -1;
    }
    // The key of the row showing the name; −1 when none does.
    int64_t RowOf(const TPageCase& page, const std::string& name) {
        const int position = PositionOf(page, name);
        // The key, not the position, is what Click sends, so the key still names the right device
        // after the grid is sorted.
        return position < 0 ? -1 : Grid(page).PageRows()[position].Key;
    }
    // Counts the rows of the grid's model, not only those on the current page.
    size_t RowCount(const TPageCase& page) { return Grid(page).Model()->RowCount(); }

    void Click(const TPageCase& page, int64_t key, int column) {
        // Sends the grid the event argument "cell,<key>,<column>"; for key 5 and colDelete that is
        // "cell,5,4".
        Harness_->Fire(page.Grid, "cell," + std::to_string(key) + "," + std::to_string(column));
    }

    // The enabled checkbox is left as the panel opens it.
    void Add(const TPageCase& page, const std::string& name, const std::string& description = {},
             const std::string& property = {}) {
        Harness_->Fire(page.AddLink);
        Harness_->Type("edtName", name);
        Harness_->Type("edtDescription", description);
        Harness_->Type("edtProperty", property);
        Harness_->Fire("btnOK");
    }

    bool NameCaptionIsRed() {
        return CaptionIsRed(Harness_->Control<TGrid>("grdControls"), Harness_->Control<TEdit>("edtName"));
    }

    std::vector<TStoredDevice> StoredDevices(const std::string& table) {
        // Both key columns are aliased to DEVICE_KEY so that rows are read the same way. Ordering
        // by key puts the earliest inserted device first, which the download test relies on.
        const std::string key = table == "T_CAMERAS" ? "CODE_PK" : "CODE";
        TResultSet rows = Connection().Query("SELECT " + key +
                                             " AS DEVICE_KEY, NAME, DESCRIPTION, ENABLED, "
                                             "PROPERTY FROM " +
                                             table + " ORDER BY " + key);
        std::vector<TStoredDevice> devices;
        for (; !rows.Eof(); rows.Next()) {
            devices.push_back(
                {rows.FieldByName("DEVICE_KEY").AsInteger(), rows.FieldByName("NAME").AsString(),
                 rows.FieldByName("DESCRIPTION").AsString(), rows.FieldByName("ENABLED").AsBoolean(),
                 rows.FieldByName("PROPERTY").AsString()});
        }
        return devices;
    }
    // Compares names exactly, unlike the register's own uniqueness check, so tests can tell which
    // spelling was stored.
    std::optional<TStoredDevice> Stored(const TPageCase& page, const std::string& name) {
        for (const TStoredDevice& device : StoredDevices(page.Table)) {
            if (device.Name == name)
                return device;
        }
        return std::nullopt;
    }

    // Writes straight to the table, bypassing both the page and the data layer, so no trimming or
    // name check takes place. The key is then found by looking up the exact name.
    int32_t Insert(const TPageCase& page, const std::string& name, bool enabled,
                   const std::string& description, const std::string& property) {
        Connection().Execute(
            "INSERT INTO " + page.Table + " (NAME, DESCRIPTION, ENABLED, PROPERTY) VALUES (?, ?, ?, ?)",
            {name, description, int64_t{enabled ? 1 : 0}, property});
        return Stored(page, name)->Key;
    }

    // Opens the download panel and fills it in for the simulated server.
    void FillDownload(const std::string& address, const std::string& password) {
        Harness_->Fire("lnkSyncronize");
        Harness_->Type("edtSyncronizeAddress", address);
        Harness_->Type("speSyncronizePort", std::to_string(Quorvex().Port()));
        Harness_->Type("edtSyncronizePassword", password);
    }

    TSimulatedQuorvex& Quorvex() {
        // The simulated server is created on first use only, so tests without a download never
        // start it.
        if (!Quorvex_)
            Quorvex_.emplace();
        return *Quorvex_;
    }

private:
    // Both members are optional: the harness can only be built in SetUp after the server has
    // started, and the simulated server is built by Quorvex when first needed.
    std::optional<TPageHarness> Harness_;
    std::optional<TSimulatedQuorvex> Quorvex_;
};

TEST_P(DevicePagesTest, EveryRegisterAddsEditsAndDeletesThroughItsPanel) {
    // Each register gets its own fresh session from OpenAs; the registers store their devices in
    // separate tables.
    for (const TPageCase& page : {kCameras, kIOControllers, kVideoServers}) {
        SCOPED_TRACE(page.Trace);
        OpenAs(page);
        // An empty register shows its links and no grid; only the registers the server knows download.
        EXPECT_TRUE(Shown(page.AddLink));
        EXPECT_FALSE(Shown(page.Grid));
        EXPECT_EQ(Shown("lnkSyncronize"), page.Downloads);

        // A name of blanks is no name.
        Harness().Fire(page.AddLink);
        ASSERT_TRUE(Visible("regControls"));
        EXPECT_TRUE(Harness().Control<TCheckBox>("chkEnabled").Checked);
        Harness().Type("edtName", "   ");
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts().size(), 1u);
        EXPECT_TRUE(NameCaptionIsRed());
        EXPECT_TRUE(StoredDevices(page.Table).empty());

        // Blanks around all three fields are dropped before storing, and a successful save closes
        // the panel and clears the red caption.
        Harness().Type("edtName", "  Portão Norte ");
        Harness().Type("edtDescription", " Entrada principal ");
        Harness().Type("edtProperty", " PAT-1 ");
        Harness().Fire("btnOK");
        EXPECT_TRUE(Harness().Alerts().empty());
        EXPECT_FALSE(Visible("regControls"));
        EXPECT_FALSE(NameCaptionIsRed());
        const auto gate = Stored(page, "Portão Norte");
        ASSERT_TRUE(gate);
        EXPECT_EQ(gate->Description, "Entrada principal");
        EXPECT_EQ(gate->Property, "PAT-1");
        EXPECT_TRUE(gate->Enabled);
        ASSERT_TRUE(Shown(page.Grid));
        ASSERT_GE(RowOf(page, "Portão Norte"), 0);
        // The grid row's key is the stored row's key.
        EXPECT_EQ(RowOf(page, "Portão Norte"), gate->Key);
        Add(page, "Sala", "Depósito");

        // The same name in another spelling keeps the panel open with what was typed.
        Add(page, "PORTAO NORTE", "outra");
        // The name differs from "Portão Norte" only in case and accents; the alert is shown, and
        // the typed text is still in the panel.
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{page.NameExists});
        EXPECT_TRUE(Visible("regControls"));
        EXPECT_EQ(Harness().Control<TEdit>("edtName").Text, "PORTAO NORTE");
        EXPECT_EQ(StoredDevices(page.Table).size(), 2u);

        // Editing under another device's name changes nothing; under its own name it saves.
        Click(page, RowOf(page, "Sala"), colEdit);
        ASSERT_TRUE(Visible("regControls"));
        EXPECT_EQ(Harness().Control<TEdit>("edtName").Text, "Sala");
        EXPECT_EQ(Harness().Control<TEdit>("edtDescription").Text, "Depósito");
        // Renaming "Sala" to another device's name in another spelling is refused, and "Sala" is
        // still stored.
        Harness().Type("edtName", "portão norte");
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{page.NameExists});
        EXPECT_TRUE(Stored(page, "Sala"));
        Harness().Type("edtName", "SALA");
        Harness().Type("edtDescription", "Arquivo");
        // Typing an empty value into the checkbox clears it; the device below reads back disabled.
        Harness().Type("chkEnabled", "");
        Harness().Fire("btnOK");
        EXPECT_TRUE(Harness().Alerts().empty());
        const auto room = Stored(page, "SALA");
        ASSERT_TRUE(room);
        EXPECT_EQ(room->Description, "Arquivo");
        EXPECT_FALSE(room->Enabled);
        EXPECT_EQ(Stored(page, "Portão Norte")->Description, "Entrada principal");
        // A disabled device stays listed on its register.
        EXPECT_GE(RowOf(page, "SALA"), 0);

        // The rendered page carries a confirmation prompt for deleting; Click then fires the
        // delete event itself.
        EXPECT_NE(Harness().Html().find("data-confirm=\"Confirma a exclusão"), std::string::npos);
        Click(page, RowOf(page, "Portão Norte"), colDelete);
        EXPECT_TRUE(Harness().Alerts().empty());
        EXPECT_FALSE(Stored(page, "Portão Norte"));
        EXPECT_EQ(RowOf(page, "Portão Norte"), -1);
        // Only the disabled "SALA" is left in the grid.
        EXPECT_EQ(RowCount(page), 1u);
    }
}

// Sorting by description orders the rows "alfa" (Bravo), "mike" (Charlie), "zulu" (Alfa), so Bravo
// moves from position 1 to 0. After Bravo becomes "yankee" the order is mike, yankee, zulu,
// putting Charlie first and Bravo second.
TEST_P(DevicePagesTest, SortingTheGridThenEditingOrDeletingARowActsOnTheDeviceShownInIt) {
    OpenAs(kCameras);
    Add(kCameras, "Alfa", "zulu");
    Add(kCameras, "Bravo", "alfa");
    Add(kCameras, "Charlie", "mike");
    // The active page is held so its controls can be read directly instead of through the harness.
    auto& page = *Harness().Active<TF_CameraRegister>();
    ASSERT_EQ(PositionOf(kCameras, "Alfa"), 0);
    Harness().Fire(kCameras.Grid, "sort," + std::to_string(colDescription));
    ASSERT_EQ(PositionOf(kCameras, "Bravo"), 0);

    Click(kCameras, RowOf(kCameras, "Bravo"), colEdit);
    ASSERT_TRUE(page.regControls.Visible);
    EXPECT_EQ(page.edtName.Text, "Bravo");
    Harness().Type("edtDescription", "yankee");
    Harness().Fire("btnOK");
    EXPECT_EQ(Stored(kCameras, "Bravo")->Description, "yankee");
    EXPECT_EQ(Stored(kCameras, "Alfa")->Description, "zulu");
    // The list keeps the chosen order.
    EXPECT_EQ(PositionOf(kCameras, "Charlie"), 0);
    EXPECT_EQ(PositionOf(kCameras, "Bravo"), 1);

    Click(kCameras, RowOf(kCameras, "Charlie"), colDelete);
    EXPECT_FALSE(Stored(kCameras, "Charlie"));
    EXPECT_TRUE(Stored(kCameras, "Alfa"));
    EXPECT_TRUE(Stored(kCameras, "Bravo"));
}

TEST_P(DevicePagesTest, ADeviceInUseIsKeptWithTheRegistersMessage) {
    for (const TPageCase& page : {kCameras, kIOControllers, kVideoServers}) {
        SCOPED_TRACE(page.Trace);
        // Insert returns the new key, which is then referred to from this register's resolution
        // table.
        UseDeviceInResolution(Connection(), page.ResolutionTable, page.ResolutionColumn,
                              Insert(page, "Reparado", true, "", ""));
        Insert(page, "Livre", true, "", "");
        OpenAs(page);
        Click(page, RowOf(page, "Reparado"), colDelete);
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{page.InUse});
        EXPECT_TRUE(Stored(page, "Reparado"));
        EXPECT_GE(RowOf(page, "Reparado"), 0);
        Click(page, RowOf(page, "Livre"), colDelete);
        EXPECT_TRUE(Harness().Alerts().empty());
        EXPECT_FALSE(Stored(page, "Livre"));
    }

    // A camera that an occurrence names is in use as well.
    UseCameraInOccurrence(Connection(), Insert(kCameras, "Recepção", true, "", ""));
    OpenAs(kCameras);
    Click(kCameras, RowOf(kCameras, "Recepção"), colDelete);
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{kCameras.InUse});
    EXPECT_TRUE(Stored(kCameras, "Recepção"));
}

TEST_P(DevicePagesTest, ADownloadAddsNewNamesOnlyAndLeavesStoredDevicesAsTheyAre) {
    for (const TPageCase& page : {kCameras, kIOControllers}) {
        SCOPED_TRACE(page.Trace);
        const std::string& p = page.KeyPrefix;
        Quorvex().SetPassword("segredo");
        // The reply lists three devices, the count given first. The first entry is "PORTÃO NORTE",
        // the same name as the stored "Portão Norte" apart from case and accents, so it must not
        // add a device. Its items are separated by a comma and a blank, the others by a comma
        // alone.
        Quorvex().SetReply(
            page.Command,
            QuorvexReply(
                3, {p + "1_NAME=PORTÃO NORTE, " + p + "1_DESCRIPTION=Do servidor, " + p + "1_DEVICETYPE=1",
                    p + "2_NAME=Doca," + p + "2_DESCRIPTION=Carga," + p + "2_DEVICETYPE=2",
                    p + "3_NAME=Recepção," + p + "3_DESCRIPTION=," + p + "3_DEVICETYPE=1"}));
        // Stored beforehand as disabled and with its own texts, so the test can see that a
        // download does not overwrite it.
        Insert(page, "Portão Norte", false, "Antiga", "PAT-7");
        const size_t requests = Quorvex().Requests().size();
        OpenAs(page);
        Harness().Fire("lnkSyncronize");
        EXPECT_TRUE(Visible("regSyncronize"));
        EXPECT_FALSE(Visible("regControls"));

        // Running the download twice shows that a second run adds nothing; each run still sends
        // one request, as the count checked after the loop shows.
        for (int download = 1; download <= 2; ++download) {
            SCOPED_TRACE(download);
            FillDownload("127.0.0.1", "segredo");
            Harness().Fire("btnSyncronizeOK");
            EXPECT_TRUE(Harness().Alerts().empty());
            EXPECT_FALSE(Visible("regSyncronize"));
            const std::vector<TStoredDevice> devices = StoredDevices(page.Table);
            // Rows come back in key order: the device stored beforehand, then the downloaded ones
            // in the order of the reply.
            ASSERT_EQ(devices.size(), 3u);
            // The stored device keeps its description, property and state, disabled as it was.
            EXPECT_EQ(devices[0].Name, "Portão Norte");
            EXPECT_EQ(devices[0].Description, "Antiga");
            EXPECT_EQ(devices[0].Property, "PAT-7");
            EXPECT_FALSE(devices[0].Enabled);
            EXPECT_EQ(devices[1].Name, "Doca");
            EXPECT_EQ(devices[1].Description, "Carga");
            // A downloaded device is stored enabled and with an empty property.
            EXPECT_TRUE(devices[1].Enabled);
            EXPECT_EQ(devices[1].Property, "");
            EXPECT_EQ(devices[2].Name, "Recepção");
            EXPECT_EQ(RowCount(page), 3u);
        }
        ASSERT_EQ(Quorvex().Requests().size(), requests + 2);
        EXPECT_EQ(Quorvex().Requests().back().Path, page.Command);
        // Clears this register's reply and rows once its pass is done.
        Quorvex().SetReply(page.Command, QuorvexReply(0, {}));
        Connection().Execute("DELETE FROM " + page.Table);
    }
}

TEST_P(DevicePagesTest, ADownloadNeedsAnAddressAndSaysWhyItFailed) {
    for (const TPageCase& page : {kCameras, kIOControllers}) {
        SCOPED_TRACE(page.Trace);
        Quorvex().SetPassword("segredo");
        Quorvex().SetReply(page.Command,
                           QuorvexReply(1, {page.KeyPrefix + "1_NAME=Doca," + page.KeyPrefix +
                                            "1_DESCRIPTION=Carga," + page.KeyPrefix + "1_DEVICETYPE=1"}));
        const size_t requests = Quorvex().Requests().size();
        OpenAs(page);
        // An address of blanks is refused before any request is sent, so the request count does
        // not change.
        FillDownload("   ", "segredo");
        Harness().Fire("btnSyncronizeOK");
        EXPECT_EQ(Harness().Alerts(),
                  std::vector<std::string>{"Por favor, informe os dados de acesso ao Servidor do Quorvex"});
        EXPECT_EQ(Quorvex().Requests().size(), requests);

        // Both registers say why a download failed, in the session's language, rather than look as if the
        // server had nothing.
        FillDownload("127.0.0.1", "errada");
        Harness().Fire("btnSyncronizeOK");
        EXPECT_EQ(Harness().Alerts(),
                  std::vector<std::string>{"O servidor do Quorvex recusou a senha do usuário Admin."});
        EXPECT_TRUE(Visible("regSyncronize"));
        EXPECT_EQ(Quorvex().Requests().size(), requests + 1);
        EXPECT_TRUE(StoredDevices(page.Table).empty());
    }
}

TEST_P(DevicePagesTest, ADownloadedDeviceWithoutANameIsLeftOutAndOverlongTextsAreCut) {
    // Each "Câ" is two characters and three bytes, since "â" takes two bytes in UTF-8.
    std::string longName;
    for (int i = 0; i < 60; ++i)
        longName += "Câ";  // 120 characters, 180 bytes
    const std::string longDescription(250, 'd');
    // The first entry has an empty name and must be left out. The second has a 120-character name
    // and a 250-character description.
    Quorvex().SetReply(TSimulatedQuorvex::kCameras,
                       QuorvexReply(2, {"CAMERA_1_NAME=,CAMERA_1_DESCRIPTION=Sem nome,CAMERA_1_DEVICETYPE=1",
                                        "CAMERA_2_NAME=" + longName + ",CAMERA_2_DESCRIPTION=" +
                                            longDescription + ",CAMERA_2_DEVICETYPE=1"}));
    OpenAs(kCameras);
    FillDownload("127.0.0.1", "");
    Harness().Fire("btnSyncronizeOK");
    ASSERT_NE(Harness().Active<TF_CameraRegister>(), nullptr);
    EXPECT_TRUE(Harness().Alerts().empty());
    const std::vector<TStoredDevice> devices = StoredDevices("T_CAMERAS");
    ASSERT_EQ(devices.size(), 1u);
    // 150 bytes is 50 "Câ" pairs, so the name is cut to its first 100 characters without splitting
    // a character. The ASCII description is cut to 200 characters, which is also 200 bytes.
    EXPECT_EQ(devices[0].Name, longName.substr(0, 150));  // the first 100 characters
    EXPECT_EQ(devices[0].Description, longDescription.substr(0, 200));
}

TEST_P(DevicePagesTest, OnlyAnAdministratorOpensOrUsesTheRegisters) {
    // The menu's links open the three registers for an administrator.
    OpenAs(kVideoServers);
    Harness().Fire("lnkCameras");
    EXPECT_NE(Harness().Active<TF_CameraRegister>(), nullptr);
    Harness().Fire("lnkIOControllers");
    EXPECT_NE(Harness().Active<TF_IOControllers>(), nullptr);
    Harness().Fire("lnkVideoServers");
    EXPECT_NE(Harness().Active<TF_VideoServers>(), nullptr);

    // Everyone else is refused and lands on the main page.
    for (const char* button : {"btnCameras", "btnIOControllers", "btnVideoServers"}) {
        // TF_Start's buttons call the menu actions without the links' filter, so the refusal has
        // to come from the actions themselves: operators and technicians get the alert and end up
        // on TF_Logged.
        OpenAs(MakePage<TF_Start>, {utOperator, utTechnician});
        Harness().Fire(button);
        EXPECT_NE(Harness().Active<TF_Logged>(), nullptr) << button;
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Você não tem permissão para usar esta página."});
    }

    // A register built for someone else is never shown.
    Insert(kCameras, "Doca", true, "", "");
    // A register page built for an operator is not active, and neither its grid, its add link nor
    // its download link is rendered.
    OpenAs(kCameras, {utOperator});
    EXPECT_EQ(Harness().Active<TF_CameraRegister>(), nullptr);
    for (const std::string& control : {kCameras.Grid, kCameras.AddLink, std::string("lnkSyncronize")})
        EXPECT_FALSE(Shown(control)) << control;

    // Rights lost after the page was shown: the events that were still on the page are refused.
    OpenAs(kCameras);
    Harness().Fire(kCameras.AddLink);
    Harness().Type("edtName", "Intrusa");
    // The user's types change after the page was shown: the pending save is refused, nothing is
    // stored, and the register stops being the active page.
    Session().User.Types = {utOperator};
    Harness().Fire("btnOK");
    EXPECT_FALSE(Stored(kCameras, "Intrusa"));
    EXPECT_EQ(Harness().Active<TF_CameraRegister>(), nullptr);
    OpenAs(kCameras);
    const int64_t doca = RowOf(kCameras, "Doca");
    // A delete fired after the rights were lost leaves the device stored.
    Session().User.Types = {utOperator};
    Click(kCameras, doca, colDelete);
    EXPECT_TRUE(Stored(kCameras, "Doca"));

    Quorvex().SetReply(TSimulatedQuorvex::kCameras,
                       QuorvexReply(1, {"CAMERA_1_NAME=Nova,CAMERA_1_DESCRIPTION=,CAMERA_1_DEVICETYPE=1"}));
    OpenAs(kCameras);
    FillDownload("127.0.0.1", "");
    // A technician's download is refused before any request reaches the simulated server, and
    // nothing new is stored.
    Session().User.Types = {utTechnician};
    Harness().Fire("btnSyncronizeOK");
    EXPECT_TRUE(Quorvex().Requests().empty());
    EXPECT_FALSE(Stored(kCameras, "Nova"));
}

// Runs every test of this fixture once for each configured backend.
TELVORA_INSTANTIATE_BACKENDS(DevicePagesTest);

}  // namespace
