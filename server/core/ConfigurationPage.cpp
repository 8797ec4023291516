/*
 * Builds the administrators' configuration page, loads it from the process-wide TConfiguration,
 * validates a post and saves it. The constructor lays out one grid of captions and controls and
 * stores only text ids. ApplyTexts later fills those ids in the session's language from kTexts. On
 * OK, every problem is collected first and shown in one alert, and nothing is saved when any is
 * found. Otherwise the record (row and language) is saved before the uploaded logo is written. A
 * logo failure therefore leaves the settings saved and only changes the message; the form is then
 * reloaded from what was stored.
 */
#include "core/ConfigurationPage.h"

#include <charconv>
#include <exception>
#include <string>

#include "common/Log.h"
#include "common/Utils.h"
#include "core/CompanyLogo.h"
#include "core/Configuration.h"
#include "core/ServerController.h"

namespace {

// Each entry holds an id and its Portuguese and English texts, the two languages of
// kLanguageNames. Checkbox ids equal the control names, because ApplyTexts looks captions up by
// box->Name().
constexpr TTextEntry kTexts[] = {
    {"IDS_2000", "Configurações salvas com sucesso", "Configurations saved successfully"},
    {"IDS_2001", "Os seguintes erros foram encontrados", "The following errors were found"},
    {"IDS_2002", "* O número de horas deve estar entre 0 e 999999",
     "* The number of hours must be between 0 and 999999"},
    {"IDS_2003", "* O logotipo deve ser uma imagem JPEG ou PNG",
     "* The logo must be a JPEG or PNG picture"},
    {"IDS_2004", "* O logotipo não pode ter mais de 5 MB", "* The logo cannot be larger than 5 MB"},
    {"IDS_2005", "* Selecione o idioma do servidor", "* Select the server language"},
    {"IDS_2006", "As configurações foram salvas, mas o logotipo não pôde ser gravado. O logotipo anterior foi mantido.",
     "The configurations were saved, but the logo could not be written. The previous logo was kept."},
    {"lblModuleName", "Configurações", "Configurations"},
    {"lblOccurrence", "Configurações do módulo de Ocorrências", "Occurrence module configurations"},
    {"chkOccurrenceSelectOperator", "Permitir que o usuário selecione o operador da ocorrência",
     "Allow user to select the operator of the occurrence"},
    {"chkOccurrenceSelectDateTime", "Permitir que o usuário selecione a data da ocorrência",
     "Allow user to select the date of the occurrence"},
    {"lblHelpDesk", "Configurações do módulo de Help Desk", "Help Desk module configurations"},
    {"chkHelpDeskSendEmailTimeOut",
     "Enviar emails diários de notificação para o técnico responsável quando o prazo de resolução de um "
     "chamado não for cumprido",
     "Send daily email messages to the responsible technician when the deadline for the resolution of the "
     "request is not held"},
    {"chkHelpDeskSendEmailEnding",
     "Enviar emails para o técnico responsável quando o prazo de resolução de um chamado for menor que X horas",
     "Send daily email messages to the responsible technician when the deadline for the resolution of the "
     "request is less then X hours"},
    {"lblHelpDeskEnding", "X = ", "X = "},
    {"chkHelpDeskSendEmailAdmin", "Enviar uma cópia de todos os emails do Help Desk para os administradores",
     "Send a copy of all email messages of the Help Desk to the administrators"},
    {"lblGeneral", "Configurações gerais", "General configurations"},
    {"lblCompanyName", "Nome da empresa - Digite aqui o nome da empresa que será exibido no topo das impressões",
     "Name of the company - Enter here the company name that will be shown at head of the printouts"},
    {"lblLanguage", "Idioma do servidor", "Server language"},
    {"lblCompanyLogo", "Logotipo da empresa - Selecione o logotipo que será exibido no topo das impressões",
     "Logo of the company - Select the logo that will be shown at the head of the printouts"},
    {"btnOK", "OK", "OK"},
};
const TTextTable Texts("TF_Configurations", kTexts);

// The server's languages by their own names, in language-number order.
const TStringArray kLanguageNames = {"Português (Brasil)", "English"};

// Colour given to the "X = " label when the hour count is refused.
constexpr std::string_view kRed = "#FF0000";

}  // namespace

// A field missing from the post leaves both Value and InRange as they were.
void TCheckedSpinEdit::ReadPost(const TFormData& form) {
    if (!form.Has(Name()))
        return;
    const std::string text = TrimText(form.Value(Name()));
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Example: "  12 " trims to "12", parses fully and 0 <= 12 <= 999999, so it is accepted. "12a"
    // stops early, "-1" is below MinValue, and "1000000" or an int overflow is refused. An empty
    // text is also refused. MaxValue <= MinValue means there is no upper limit.
    InRange = !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= MinValue &&
              (MaxValue <= MinValue || value <= MaxValue);
    // Only an accepted value is stored, so a refused post keeps the previous Value.
    if (InRange)
        Value = value;
}

TF_Configurations::TF_Configurations(TUserSession& session)
    : TF_BaseMenu(session, Texts),
      grdControls(AddTo<TGrid>(regContent, "grdControls")),
      chkOccurrenceSelectOperator(Add<TCheckBox>("chkOccurrenceSelectOperator")),
      chkOccurrenceSelectDateTime(Add<TCheckBox>("chkOccurrenceSelectDateTime")),
      chkHelpDeskSendEmailTimeOut(Add<TCheckBox>("chkHelpDeskSendEmailTimeOut")),
      chkHelpDeskSendEmailEnding(Add<TCheckBox>("chkHelpDeskSendEmailEnding")),
      grdHelpDeskEnding(Add<TGrid>("grdHelpDeskEnding")),
      speHelpDeskEnding(Add<TCheckedSpinEdit>("speHelpDeskEnding")),
      chkHelpDeskSendEmailAdmin(Add<TCheckBox>("chkHelpDeskSendEmailAdmin")),
      edtCompanyName(Add<TEdit>("edtCompanyName")),
      cbLanguage(Add<TComboBox>("cbLanguage")),
      flCompanyLogo(Add<TFileUpload>("flCompanyLogo")),
      imgCompanyLogo(Add<TImage>("imgCompanyLogo")),
      btnOK(Add<TButton>("btnOK")) {
    regContent.CssClass = "tv-content tv-text";

    speHelpDeskEnding.MinValue = 0;
    // Matches the limit that IDS_2002 states to the user.
    speHelpDeskEnding.MaxValue = kMaxEndingHours;
    speHelpDeskEnding.Width = 80;
    // One row with two cells: the "X = " label in cell 0, filled by ApplyTexts, and the spin edit
    // in cell 1.
    grdHelpDeskEnding.SetSize(1, 2);
    grdHelpDeskEnding.Cell(0, 1).Control = &speHelpDeskEnding;
    edtCompanyName.MaxLength = 100;
    edtCompanyName.Width = 500;
    cbLanguage.Items = kLanguageNames;
    cbLanguage.Width = 200;
    imgCompanyLogo.ContentType = "image/jpeg";

    // Row order on the page is the order of these calls; each caption row's index is recorded as
    // it is added.
    AddCaptionRow("lblOccurrence", true);
    AddGridRow(grdControls, {}, &chkOccurrenceSelectOperator);
    AddGridRow(grdControls, {}, &chkOccurrenceSelectDateTime);
    AddCaptionRow("lblHelpDesk", true);
    AddGridRow(grdControls, {}, &chkHelpDeskSendEmailTimeOut);
    AddGridRow(grdControls, {}, &chkHelpDeskSendEmailEnding);
    AddGridRow(grdControls, {}, &grdHelpDeskEnding);
    AddGridRow(grdControls, {}, &chkHelpDeskSendEmailAdmin);
    AddCaptionRow("lblGeneral", true);
    AddCaptionRow("lblCompanyName", false);
    AddGridRow(grdControls, {}, &edtCompanyName);
    AddCaptionRow("lblLanguage", false);
    AddGridRow(grdControls, {}, &cbLanguage);
    AddCaptionRow("lblCompanyLogo", false);
    AddGridRow(grdControls, {}, &flCompanyLogo);
    AddGridRow(grdControls, {}, &imgCompanyLogo);
    AddGridRow(grdControls, {}, &btnOK);

    btnOK.OnClick = [this] { btnOKClick(); };
    DefaultButton = "btnOK";

    // The web layer refuses the page to anyone else; the form is only read for those it serves.
    if (UserSession().MayUse(Rights()))
        LoadForm();
}

void TF_Configurations::AddCaptionRow(std::string_view textId, bool heading) {
    // RowCount is read before AddGridRow appends, so it is the index of the row about to be added.
    Captions_.emplace_back(grdControls.RowCount(), textId);
    if (heading) {
        AddGridRow(grdControls, {}, nullptr, TAlign::Left, {.Bold = true}, "#EBEBEB");
    } else {
        AddGridRow(grdControls, {}, nullptr);
    }
}

void TF_Configurations::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    // Rows were built with ids only; their visible text is set here, so a language change
    // refreshes every recorded caption.
    for (const auto& [row, id] : Captions_)
        grdControls.Cell(row, 0).Text = Text(id);
    for (TCheckBox* box : {&chkOccurrenceSelectOperator, &chkOccurrenceSelectDateTime, &chkHelpDeskSendEmailTimeOut,
                           &chkHelpDeskSendEmailEnding, &chkHelpDeskSendEmailAdmin}) {
        box->Caption = Text(box->Name());
    }
    grdHelpDeskEnding.Cell(0, 0).Text = Text("lblHelpDeskEnding");
    btnOK.Caption = Text("btnOK");
}

void TF_Configurations::LoadForm() {
    TConfigurationData configuration;
    UserSession().Controller().Configuration().Select(configuration);
    chkOccurrenceSelectOperator.Checked = configuration.OCCURRENCE_SELECT_OPERATOR;
    chkOccurrenceSelectDateTime.Checked = configuration.OCCURRENCE_SELECT_DATETIME;
    chkHelpDeskSendEmailTimeOut.Checked = configuration.HELP_DESK_SEND_EMAIL_TIMEOUT;
    // An ending of 0 means no warning, so only a positive count checks the box. The spin edit
    // shows 0 while the box is unchecked.
    chkHelpDeskSendEmailEnding.Checked = configuration.HELP_DESK_SEND_EMAIL_ENDING > 0;
    chkHelpDeskSendEmailAdmin.Checked = configuration.HELP_DESK_SEND_EMAIL_ADMIN;
    edtCompanyName.Text = configuration.GENERAL_COMPANY_NAME;
    // A language the server does not know reads as the first, as a missing one does.
    const bool known = configuration.Language >= 1 && configuration.Language <= static_cast<int>(kLanguageNames.size());
    // Example: Language 2 selects index 1 (English); 0 or 3 falls back to index 0.
    cbLanguage.ItemIndex = known ? configuration.Language - 1 : 0;
    speHelpDeskEnding.Value = chkHelpDeskSendEmailEnding.Checked ? configuration.HELP_DESK_SEND_EMAIL_ENDING : 0;
    // Cleared so a value refused by an earlier post cannot block a save after the reload.
    speHelpDeskEnding.InRange = true;

    imgCompanyLogo.Data = CompanyLogoPreview(UserSession().Controller().FilesFolder(), kLogoSide);
    // Hidden when the preview comes back empty, e.g. when no logo is stored.
    imgCompanyLogo.Visible = !imgCompanyLogo.Data.empty();
}

void TF_Configurations::btnOKClick() {
    // Marks from a previous failed attempt are cleared before validating again.
    ResetCaptionColors(grdControls);
    grdHelpDeskEnding.Cell(0, 0).FontColor.clear();
    std::string problems;
    // The hours are checked only when the box is checked; an unchecked box stores 0 whatever the
    // spin edit holds.
    if (chkHelpDeskSendEmailEnding.Checked && !speHelpDeskEnding.InRange) {
        problems += Text("IDS_2002") + "\n";
        grdHelpDeskEnding.Cell(0, 0).FontColor = kRed;
    }
    // A negative index means no language is selected.
    if (cbLanguage.ItemIndex < 0) {
        problems += Text("IDS_2005") + "\n";
        MarkCaption(grdControls, &cbLanguage, false);
    }
    std::string logo;
    if (flCompanyLogo.File) {
        // Fills logo, which StoreCompanyLogo writes later. Checking before the save means a bad
        // upload stops the whole save.
        switch (PrepareCompanyLogo(flCompanyLogo.File->Path(), logo)) {
            case TLogoCheck::Accepted:
                break;
            case TLogoCheck::TooLarge:
                problems += Text("IDS_2004") + "\n";
                MarkCaption(grdControls, &flCompanyLogo, false);
                break;
            case TLogoCheck::NotAPicture:
                problems += Text("IDS_2003") + "\n";
                MarkCaption(grdControls, &flCompanyLogo, false);
                break;
        }
    }
    // All problems are reported together, and the configuration is left untouched.
    if (!problems.empty()) {
        ShowAlert(Text("IDS_2001") + "\n" + problems);
        return;
    }

    TConfigurationData configuration;
    configuration.OCCURRENCE_SELECT_OPERATOR = chkOccurrenceSelectOperator.Checked;
    configuration.OCCURRENCE_SELECT_DATETIME = chkOccurrenceSelectDateTime.Checked;
    configuration.HELP_DESK_SEND_EMAIL_TIMEOUT = chkHelpDeskSendEmailTimeOut.Checked;
    // A checked box with 0 entered stores 0, which reloads as unchecked.
    configuration.HELP_DESK_SEND_EMAIL_ENDING = chkHelpDeskSendEmailEnding.Checked ? speHelpDeskEnding.Value : 0;
    configuration.HELP_DESK_SEND_EMAIL_ADMIN = chkHelpDeskSendEmailAdmin.Checked;
    configuration.GENERAL_COMPANY_NAME = edtCompanyName.Text;
    // Combo index 0 is language 1.
    configuration.Language = cbLanguage.ItemIndex + 1;
    TIWServerController& controller = UserSession().Controller();
    // Saves the row and the language and runs the change callback before returning, unless an
    // overlapping save is still delivering.
    controller.Configuration().Update(configuration);

    std::string message = Text("IDS_2000");
    // The logo is written only after the settings are saved; a failure is logged and reported with
    // IDS_2006 instead of the success text.
    if (flCompanyLogo.File) {
        try {
            StoreCompanyLogo(controller.FilesFolder(), logo);
        } catch (const std::exception& e) {
            Log(TLogLevel::Error, "configuration", std::string("cannot store the company logo: ") + e.what());
            message = Text("IDS_2006");
        }
    }
    // Reload so the form shows what was stored, including the new logo preview.
    LoadForm();
    ShowAlert(message);
}

void RegisterConfigurationPage() {
    // The menu action opens the page only for a current session whose user is an administrator;
    // other clicks do nothing.
    TMenuActions::Set("lnkConfigurations", [] {
        const TUserSession* session = CurrentSession();
        if (session && session->User.Types.contains(utAdministrator))
            ShowPage<TF_Configurations>();
    });
}
