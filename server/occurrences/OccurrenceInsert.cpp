/*
 * Builds the operator's form for recording an occurrence, keeps its state across a trip to the
 * send-files page, and stores the occurrence with its uploaded files. The constructor lays out
 * grdMain as caption rows over control rows, loads the operator, type and camera lists, restores a
 * carried TOccurrenceForm and, on the plug-in road, reads the start request's cameras, date and
 * announced files. Each render rebuilds the camera and file grids from CameraChecked_ and Files_
 * and writes hidden fields naming the upload folders. OK refuses to go on while an announced
 * upload is short of its size, then gathers, validates and inserts; the browser road clears the
 * form and the plug-in road moves to TF_OccurrenceInserted.
 */
#include "occurrences/OccurrenceInsert.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Cipher.h"
#include "common/DateTime.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "core/Configuration.h"
#include "core/ServerController.h"
#include "occurrences/CustomFieldControls.h"
#include "occurrences/OccurrenceSendFiles.h"

namespace {

// Each entry is an id followed by its Portuguese and English text; the captions of grdMain's rows
// take these ids through Captions_.
constexpr TTextEntry kTexts[] = {
    {"IDS_2000", "Data", "Date"},
    {"IDS_2001", "Horário", "Time"},
    {"IDS_2002", "Operador", "Operator"},
    {"IDS_2003", "Tipo de ocorrência", "Occurrence type"},
    {"IDS_2004", "Ocorrência", "Occurrence"},
    {"IDS_2005", "Providências", "Measures"},
    {"IDS_2006", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2007", "Você não pode remover este arquivo", "This file may not be removed"},
    {"IDS_2008", "Por favor, aguarde o envio do arquivo", "Please, await sending of the file"},
    {"IDS_2009", "Occorrência salva com sucesso", "Ocurrence saved successfully"},
    {"IDS_2010", "Arquivos ainda não recebidos:", "Files not received yet:"},
    {"IDS_2011", "A ocorrência %d foi salva, mas estes arquivos não puderam ser anexados:",
     "Occurrence %d was saved, but these files could not be attached:"},
    {"lblModuleName", "Inserir Ocorrência", "Occurrence Insertion"},
    {"colOperator", "Operador", "Operator"},
    {"colOperatorCode", "Código", "Code"},
    {"colType", "Tipo de ocorrência", "Occurrence type"},
    {"colTypeCode", "Código", "Code"},
    {"colCamera", "Câmera", "Camera"},
    {"colDescription", "Descrição", "Description"},
    {"colFiles", "Arquivos", "Files"},
    {"lnkAddFile", "Adicionar arquivos", "Add files"},
    {"btnOK", "OK", "OK"},
};
const TTextTable Texts("TF_OccurrenceInsert", kTexts);

// The text is set as Html in ApplyTexts, so its tags reach the page as markup.
constexpr TTextEntry kInsertedTexts[] = {
    {"lblText", "<p align=\"center\">Ocorrência salva com sucesso.<br>Clique em Fechar para concluir.</p>",
     "<p align=\"center\">Occurrence saved successfully.<br>Click on Close to conclude.</p>"},
};
const TTextTable InsertedTexts("TF_OccurrenceInserted", kInsertedTexts);

// Shared by grdMain and every wide control, so the caption rows and the controls under them line
// up.
constexpr int kWidth = 580;

// Read anew on each call, so OnRender, Gather and ApplyStartRequest follow the current date/time
// and operator switches without the page being rebuilt.
TConfigurationData ReadConfiguration(TUserSession& session) {
    TConfigurationData configuration;
    session.Controller().Configuration().Select(configuration);
    return configuration;
}

// Each name is led by a newline: {"a.jpg", "b.mp4"} gives "\na.jpg\nb.mp4", ready to follow an
// alert line. An empty list gives an empty string.
std::string ListOfNames(const TStringArray& names) {
    std::string text;
    for (const std::string& name : names) text += "\n" + name;
    return text;
}

}  // namespace

// The order matters. The rows go in first so the indices kept in Captions_ match grdMain. The
// custom field controls sit after the measures row, and only for served sessions. The date and
// time get defaults before ApplyData, so carried data can override them.
TF_OccurrenceInsert::TF_OccurrenceInsert(TUserSession& session, TOccurrenceForm form)
    : TF_BaseMenu(session, Texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      dsDate(Add<TDateSelector>("dsDate")),
      teTime(Add<TTimeEdit>("teTime")),
      cbOperator(Add<TComboBox>("cbOperator")),
      cbOccurrenceType(Add<TComboBox>("cbOccurrenceType")),
      memOccurrence(Add<TMemo>("memOccurrence")),
      memArrangements(Add<TMemo>("memArrangements")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      lnkAddFile(Add<TLink>("lnkAddFile")),
      grdFiles(Add<TDataGrid>("grdFiles")),
      recBottom(Add<TRectangle>("recBottom")),
      btnOK(Add<TButton>("btnOK")),
      Form_(std::move(form)) {
    regContent.CssClass = "tv-content tv-text";
    grdMain.Width = kWidth;
    grdMain.CellSpacing = 4;
    // The selector offers the current year and the ten before it: year Y gives Y-10 to Y, which is
    // eleven years.
    const int year = DecodeDateTime(Now()).Year;
    dsDate.FirstYear = year - 10;
    dsDate.LastYear = year;
    for (TMemo* memo : {&memOccurrence, &memArrangements}) {
        memo->Width = kWidth;
        memo->Height = 139;
    }
    cbOperator.Width = kWidth;
    cbOccurrenceType.Width = kWidth;
    grdCameras.Width = kWidth;
    grdCameras.HideWhenEmpty = true;
    grdFiles.Width = kWidth;
    grdFiles.HideWhenEmpty = true;
    recBottom.Width = kWidth;
    recBottom.Height = 1;

    // Each AddCaptionRow adds an empty row whose first cell gets its text in ApplyTexts, and the
    // control's row follows it.
    AddCaptionRow("IDS_2000");
    AddGridRow(grdMain, {}, &dsDate);
    AddCaptionRow("IDS_2001");
    AddGridRow(grdMain, {}, &teTime);
    AddCaptionRow("IDS_2002");
    AddGridRow(grdMain, {}, &cbOperator);
    AddCaptionRow("IDS_2003");
    AddGridRow(grdMain, {}, &cbOccurrenceType);
    AddCaptionRow("IDS_2004");
    AddGridRow(grdMain, {}, &memOccurrence);
    AddCaptionRow("IDS_2005");
    AddGridRow(grdMain, {}, &memArrangements);

    // The web layer refuses the page to anyone else; nothing is read or created for those it does not serve.
    const bool serves = UserSession().MayUse(Rights());
    if (serves) {
        Fields_ = UserSession().DatabaseManager().CustomFields->Select(srOccurrences, false);
        AddCustomFieldControls(Fields_, *this, grdMain);
    }
    AddGridRow(grdMain, {}, &grdCameras);
    // Rows with no control are blank spacers around the file link, the one-high rule line and the
    // button.
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &lnkAddFile);
    AddGridRow(grdMain, {}, &grdFiles);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &recBottom);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &btnOK, TAlign::Center);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, nullptr);

    // The row key of the camera grid is the camera's index in Cameras_, so the same index reaches
    // CameraChecked_.
    grdCameras.Columns = {{.Kind = TGridColumnKind::Check, .Width = 24},
                          {.Kind = TGridColumnKind::Text},
                          {.Kind = TGridColumnKind::Text}};
    // A key outside CameraChecked_ is ignored instead of being written.
    grdCameras.OnCheck = [this](int64_t key, int, bool checked) {
        if (key >= 0 && static_cast<size_t>(key) < CameraChecked_.size())
            CameraChecked_[static_cast<size_t>(key)] = checked;
    };
    // The key of a file row is the file's index in Files_, and grdFilesImageClick receives it.
    grdFiles.Columns = {{.Kind = TGridColumnKind::Text},
                        {.Kind = TGridColumnKind::Image, .Width = 24, .Alignment = TAlign::Center,
                         .ImageUrl = "/static/delete.png"}};
    grdFiles.OnCellClick = [this](int64_t key, int) { grdFilesImageClick(key); };
    lnkAddFile.OnClick = [this] { lnkAddFileClick(); };
    btnOK.OnClick = [this] { btnOKClick(); };

    // The moment is split into its whole day and the fraction of that day. For example, 45000.75
    // gives the date 45000 and the time 0.75, which is 18:00. The split is done before the early
    // return, so every session gets it.
    const TDateTime now = Now();
    dsDate.Date = std::floor(now);
    teTime.Time = now - std::floor(now);
    // Sessions the page does not serve stop here with empty lists and no temporary folder.
    if (!serves) return;

    LoadLists();
    ApplyData(Form_.Data);
    // A form coming back from the send-files page keeps its folder. Only a fresh form creates one.
    if (Form_.TemporaryName.empty()) NewTemporaryFolder();
    if (Form_.Road == TInsertRoad::PlugIn) {
        HideMenu();
        grdMain.Left = 8;
        // The plug-in road hides the menu and moves the grid to the left before it reads the start
        // parameters.
        ApplyStartRequest();
    }
}

TPageRights TF_OccurrenceInsert::Rights() const {
    // The flag keeps the built-in administrator out even when he holds the operator type, as
    // ShowOccurrenceInsert does.
    TPageRights rights = TPageRights::UserTypes({utOperator});
    rights.NotBuiltInAdministrator = true;
    return rights;
}

std::string TF_OccurrenceInsert::TemporaryFolder() const {
    // Ends with a slash so that a file name can be appended. It is meaningful only once
    // TemporaryName is set.
    return UserSession().Controller().OccurrencePath() + Form_.TemporaryName + "/";
}

void TF_OccurrenceInsert::AddCaptionRow(std::string_view textId) {
    // The index is taken before the row is added, so it names the empty row itself.
    Captions_.emplace_back(grdMain.RowCount(), textId);
    AddGridRow(grdMain, {}, nullptr);
}

// The lists keep the order they are read in, so combo index i is entry i of Types_ or Operators_,
// which ApplyData relies on. The current user is preselected when he is an operator, and ApplyData
// may override that choice. CameraChecked_ is sized to Cameras_ with every camera unchecked.
void TF_OccurrenceInsert::LoadLists() {
    TDatabaseManager& database = UserSession().DatabaseManager();
    Types_ = database.OccurrenceTypes->Select(false);
    for (const TOccurrenceTypeData& type : Types_) {
        cbOccurrenceType.Items.push_back(type.NAME);
        cbOccurrenceType.SecondColumn.push_back(std::to_string(type.CODE));
    }
    Operators_ = database.Users->Select(utOperator, false);
    for (size_t i = 0; i < Operators_.size(); ++i) {
        cbOperator.Items.push_back(Operators_[i].NAME);
        cbOperator.SecondColumn.push_back(std::to_string(Operators_[i].CODE));
        if (Operators_[i].CODE_PK == UserSession().User.CODE_PK) cbOperator.ItemIndex = static_cast<int>(i);
    }
    Cameras_ = database.Cameras->Select(false);
    CameraChecked_.assign(Cameras_.size(), false);
}

void TF_OccurrenceInsert::ShowDate(TDateTime moment) {
    dsDate.Date = std::floor(moment);
    teTime.Time = moment - std::floor(moment);
}

// Only the fields that are set replace the defaults, but the two memos always take the carried
// text, even when it is empty. The type is matched by CODE_PK and the operator through
// IndexOfUser. Cameras are matched by name without regard to case, and a name that matches none is
// dropped. Files_ takes the carried names as they are.
void TF_OccurrenceInsert::ApplyData(const TOccurrenceData& data) {
    if (data.OCCURRENCE_DATE != kNoDateTime) ShowDate(data.OCCURRENCE_DATE);
    if (data.OCCURRENCE_TYPE != kNoValue) {
        for (size_t i = 0; i < Types_.size(); ++i) {
            if (Types_[i].CODE_PK == data.OCCURRENCE_TYPE) cbOccurrenceType.ItemIndex = static_cast<int>(i);
        }
    }
    if (data.OPERATOR != kNoValue) {
        const int index = IndexOfUser(data.OPERATOR, Operators_);
        if (index >= 0) cbOperator.ItemIndex = index;
    }
    memOccurrence.Text = data.OCCURRENCE;
    memArrangements.Text = data.ARRANGEMENTS;
    ShowCustomFieldValues(data.CustomFields, grdMain);
    for (const TOccurrenceCameraData& camera : data.Cameras) {
        for (size_t i = 0; i < Cameras_.size(); ++i) {
            if (SameText(Cameras_[i].NAME, camera.Camera.NAME)) {
                CameraChecked_[i] = true;
                break;
            }
        }
    }
    Files_ = data.Files;
}

// The cameras are checked by name. The plug-in's moment is kept in Form_ and is shown only when
// the user may pick the date and time. Each announced file is kept for MissingUploads and is also
// added as a file row.
void TF_OccurrenceInsert::ApplyStartRequest() {
    TUserSession& session = UserSession();
    const TStartRequest start = ReadStartRequest(session.StartParameters().Fields());
    for (const std::string& name : start.Cameras) {
        for (size_t i = 0; i < Cameras_.size(); ++i) {
            if (SameText(Cameras_[i].NAME, name)) {
                CameraChecked_[i] = true;
                break;
            }
        }
    }
    if (start.DateTime) {
        Form_.PlugInDate = *start.DateTime;
        if (ReadConfiguration(session).OCCURRENCE_SELECT_DATETIME) ShowDate(Form_.PlugInDate);
    }
    for (const TOccurrenceFile& file : start.Files) {
        Form_.Announced.push_back(file);
        Files_.push_back(file.Name);
    }
    // A later rebuild of the form (back from the send-files page) must not announce the files twice.
    session.SetStartParameters({});
}

// A failure to create the folder is only logged and the form goes on. The name is then registered
// with the session as a pending upload.
void TF_OccurrenceInsert::NewTemporaryFolder() {
    Form_.TemporaryName = NewTemporaryName();
    std::error_code error;
    std::filesystem::create_directories(TemporaryFolder(), error);
    if (error) Log(TLogLevel::Error, "occurrence", "cannot create " + TemporaryFolder() + ": " + error.message());
    UserSession().AddPendingUpload(Form_.TemporaryName);
}

void TF_OccurrenceInsert::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    for (const auto& [row, id] : Captions_) grdMain.Cell(row, 0).Text = Text(id);
    // The no-selection text comes from the session's common table, not from this page's.
    for (TComboBox* list : {&cbOperator, &cbOccurrenceType}) list->NoSelectionText = UserSession().Text("IDS_0000");
    grdCameras.Columns[1].Caption = Text("colCamera");
    grdCameras.Columns[2].Caption = Text("colDescription");
    grdFiles.Columns[0].Caption = Text("colFiles");
    lnkAddFile.Caption = Text("lnkAddFile");
    btnOK.Caption = Text("btnOK");
}

// The date, time and operator rows follow the configuration on every render. Both grid models are
// rebuilt from CameraChecked_ and Files_, keyed by index, so the keys posted back match the
// vectors.
void TF_OccurrenceInsert::OnRender() {
    TF_BaseMenu::OnRender();
    TUserSession& session = UserSession();
    const TConfigurationData configuration = ReadConfiguration(session);
    SetControlRowVisible(grdMain, &dsDate, configuration.OCCURRENCE_SELECT_DATETIME, true, false);
    SetControlRowVisible(grdMain, &teTime, configuration.OCCURRENCE_SELECT_DATETIME, true, false);
    SetControlRowVisible(grdMain, &cbOperator, configuration.OCCURRENCE_SELECT_OPERATOR, true, false);

    auto cameras = std::make_unique<TListGridModel>();
    for (size_t i = 0; i < Cameras_.size(); ++i) {
        cameras->Items.push_back({static_cast<int64_t>(i),
                                  {TGridValue(static_cast<bool>(CameraChecked_[i])), Cameras_[i].NAME,
                                   Cameras_[i].DESCRIPTION}});
    }
    grdCameras.SetModel(std::move(cameras));
    auto files = std::make_unique<TListGridModel>();
    for (size_t i = 0; i < Files_.size(); ++i) files->Items.push_back({static_cast<int64_t>(i), {Files_[i], {}}});
    grdFiles.SetModel(std::move(files));
    // A grid with no rows also hides its row in grdMain.
    SetControlRowVisible(grdMain, &grdCameras, !Cameras_.empty(), false, false);
    SetControlRowVisible(grdMain, &grdFiles, !Files_.empty(), false, false);

    // The hidden fields hand the page's client side the FTP root, this form's temporary name, and
    // the user's name and password, each passed through EncryptText.
    SetHiddenField("QTV_PAGE_ACTION", "QTV_OCCURRENCE_INSERT");
    SetHiddenField("QTV_OCCURRENCE_INSERT_DIR", session.Controller().FtpRootPath());
    SetHiddenField("QTV_OCCURRENCE_TEMP_DIR", Form_.TemporaryName);
    SetHiddenField("QTV_OCCURRENCE_USERNAME", EncryptText(session.User.USERNAME, CipherKeyText()));
    SetHiddenField("QTV_OCCURRENCE_PASSWORD", EncryptText(session.User.PASSWORD, CipherKeyText()));
}

// The date is date plus time when the date/time choice is on, a date is picked and the time is not
// negative, so date 45000 with time 0.5 gives 45000.5. With a date but a negative time, the date
// alone is used. Otherwise the plug-in's moment is used when there is one, and otherwise now.
// DATE, the moment of recording, is always now.
TOccurrenceData TF_OccurrenceInsert::Gather() const {
    TUserSession& session = UserSession();
    const TConfigurationData configuration = ReadConfiguration(session);
    TOccurrenceData data;
    InitOccurrence(data);
    const TDateTime now = Now();
    if (configuration.OCCURRENCE_SELECT_DATETIME && dsDate.Date != kNoDateTime && teTime.Time >= 0) {
        data.OCCURRENCE_DATE = dsDate.Date + teTime.Time;
    } else if (configuration.OCCURRENCE_SELECT_DATETIME && dsDate.Date != kNoDateTime) {
        data.OCCURRENCE_DATE = dsDate.Date;
    } else if (Form_.PlugInDate != kNoDateTime) {
        data.OCCURRENCE_DATE = Form_.PlugInDate;
    } else {
        data.OCCURRENCE_DATE = now;
    }
    data.DATE = now;
    data.OWNER = session.User.CODE_PK;
    data.OCCURRENCE = memOccurrence.Text;
    data.ARRANGEMENTS = memArrangements.Text;
    // The type is found by the combo's text. When nothing matches, the type keeps the value
    // InitOccurrence gave it.
    TOccurrenceTypeData type;
    if (cbOccurrenceType.ItemIndex >= 0 && FindOccurrenceTypeByName(cbOccurrenceType.Text(), Types_, type))
        data.OCCURRENCE_TYPE = type.CODE_PK;
    // With the operator choice off, the session's user is the operator. Without a match, kNoValue
    // is stored for Validate to flag.
    if (configuration.OCCURRENCE_SELECT_OPERATOR) {
        TUserData user;
        data.OPERATOR = cbOperator.ItemIndex >= 0 && FindUserByName(cbOperator.Text(), Operators_, user)
                            ? user.CODE_PK
                            : kNoValue;
    } else {
        data.OPERATOR = session.User.CODE_PK;
    }
    for (size_t i = 0; i < Cameras_.size(); ++i) {
        if (!CameraChecked_[i]) continue;
        TOccurrenceCameraData camera;
        camera.Camera = Cameras_[i];
        AppendOccurrenceCamera(camera, data.Cameras);
    }
    for (const std::string& name : Files_) AppendText(name, data.Files, true);
    data.CustomFields = ReadCustomFieldControls(Fields_, grdMain);
    return data;
}

// Every check runs even after one fails, so each empty field's caption is marked at once, and the
// required custom fields are checked last. A single alert covers all the failures.
bool TF_OccurrenceInsert::Validate(const TOccurrenceData& data) {
    bool valid = true;
    const auto check = [&](const TControl& control, bool filled) {
        MarkCaption(grdMain, &control, filled);
        valid = valid && filled;
    };
    check(cbOperator, data.OPERATOR != kNoValue);
    check(cbOccurrenceType, data.OCCURRENCE_TYPE != kNoValue);
    check(memOccurrence, !data.OCCURRENCE.empty());
    check(memArrangements, !data.ARRANGEMENTS.empty());
    if (!ValidateRequiredCustomFields(Fields_, grdMain)) valid = false;
    if (!valid) ShowAlert(Text("IDS_2006"));
    return valid;
}

TStringArray TF_OccurrenceInsert::MissingUploads() const {
    const std::string ftpRoot = UserSession().Controller().FtpRootPath();
    TStringArray missing;
    for (const TOccurrenceFile& file : Form_.Announced) {
        if (GetFileSize(ftpRoot + Form_.TemporaryName + "-" + file.Name) != file.Size) missing.push_back(file.Name);
    }
    return missing;
}

// The uploads are checked before anything else. The captions are reset before Gather, so Validate
// marks only the present gaps. Insert gets the temporary name to take the files from that folder.
void TF_OccurrenceInsert::btnOKClick() {
    if (const TStringArray missing = MissingUploads(); !missing.empty()) {
        ShowAlert(Text("IDS_2008") + "\n\n" + Text("IDS_2010") + ListOfNames(missing));
        return;
    }
    ResetCaptionColors(grdMain);
    ResetCustomFieldCaptions(Fields_, grdMain);
    const TOccurrenceData data = Gather();
    if (!Validate(data)) return;

    TUserSession& session = UserSession();
    const TOccurrenceInsertResult result = session.DatabaseManager().Occurrences->Insert(
        data, session.Controller().OccurrencePath(), Form_.TemporaryName);
    std::string notAttached;
    // A partial attach still counts as saved. The message names the new code and the files left
    // out, and a warning is logged.
    if (!result.AllFilesAttached()) {
        notAttached = Text("IDS_2011");
        notAttached.replace(notAttached.find("%d"), 2, std::to_string(result.Code));
        notAttached += ListOfNames(result.Files.NotAttached);
        Log(TLogLevel::Warning, "occurrence",
            "occurrence " + std::to_string(result.Code) + " saved without " +
                std::to_string(result.Files.NotAttached.size()) + " of its files");
    }
    // On the plug-in road the form is not cleared; the closing page follows instead.
    if (Form_.Road == TInsertRoad::PlugIn) {
        if (!notAttached.empty()) ShowAlert(notAttached);
        ShowPage<TF_OccurrenceInserted>();
        return;
    }
    // On the browser road the form stays open and is emptied for the next occurrence.
    ClearForm();
    ShowAlert(notAttached.empty() ? Text("IDS_2009") : Text("IDS_2009") + "\n\n" + notAttached);
}

// The operator, date and time stay as they are. The plug-in state is dropped, and a new temporary
// folder keeps the next uploads apart from the saved ones.
void TF_OccurrenceInsert::ClearForm() {
    cbOccurrenceType.ItemIndex = -1;
    memOccurrence.Text.clear();
    memArrangements.Text.clear();
    Files_.clear();
    CameraChecked_.assign(Cameras_.size(), false);
    ClearCustomFieldControls(Fields_, grdMain);
    ResetCaptionColors(grdMain);
    ResetCustomFieldCaptions(Fields_, grdMain);
    Form_.Announced.clear();
    Form_.PlugInDate = kNoDateTime;
    NewTemporaryFolder();
}

void TF_OccurrenceInsert::lnkAddFileClick() {
    // The copy carries the unsaved entries too, so the send-files page can rebuild this form from
    // it.
    TOccurrenceForm form = Form_;
    form.Data = Gather();
    ShowPage<TF_OccurrenceSendFiles>(std::move(form));
}

void TF_OccurrenceInsert::grdFilesImageClick(int64_t row) {
    // The key is the file's index in Files_; other keys are ignored.
    if (row < 0 || static_cast<size_t>(row) >= Files_.size()) return;
    const size_t index = static_cast<size_t>(row);
    // The announced files are the first rows.
    if (Form_.Road == TInsertRoad::PlugIn && index < Form_.Announced.size()) {
        ShowAlert(Text("IDS_2007"));
        return;
    }
    // The row's name was made safe when the file was stored; it names a file of this form's folder only.
    if (const std::string name = SafeUploadName(Files_[index]); !name.empty()) {
        std::error_code error;
        std::filesystem::remove(TemporaryFolder() + name, error);
        if (error) Log(TLogLevel::Error, "occurrence", "cannot delete " + name + ": " + error.message());
    }
    // The row is dropped even when SafeUploadName yields no name or the removal fails.
    Files_.erase(Files_.begin() + static_cast<std::ptrdiff_t>(index));
}

TF_OccurrenceInserted::TF_OccurrenceInserted(TUserSession& session)
    : TF_Base(session, InsertedTexts), lblText(AddTo<THtmlText>(regMain, "lblText")) {
    // The plug-in's window: no menu, the text centred on white.
    BodyClass = "tv-page tv-compact";
    lblText.Alignment = TAlign::Center;
}

void TF_OccurrenceInserted::ApplyTexts() { lblText.Html = Text("lblText"); }

void TF_OccurrenceInserted::OnRender() {
    TF_Base::OnRender();
    SetHiddenField("QTV_PAGE_ACTION", "QTV_OCCURRENCE_INSERTED");
}

void ShowOccurrenceInsert(TOccurrenceForm form) {
    TUserSession* session = CurrentSession();
    // Does nothing without a session, for the built-in administrator, or for a user without the
    // operator type.
    if (!session || session->IsBuiltInAdministrator() || !session->User.Types.contains(utOperator)) return;
    ShowPage<TF_OccurrenceInsert>(std::move(form));
}

// Both actions open the same page. The plug-in one only sets the road, which makes the constructor
// read the start request.
void RegisterOccurrenceInsertPages() {
    TMenuActions::Set("lnkOccurrenceInsert", [] { ShowOccurrenceInsert({}); });
    TMenuActions::Set("pluginOccurrenceInsert", [] {
        TOccurrenceForm form;
        form.Road = TInsertRoad::PlugIn;
        ShowOccurrenceInsert(std::move(form));
    });
}
