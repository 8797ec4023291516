/*
 * Provides the page where an operator uploads up to five files at a time for an occurrence being
 * inserted. Send takes each chosen upload and checks its name and size. It then moves the file
 * into a folder named after the form's TemporaryName under the controller's occurrence path, and
 * adds each accepted name to Form_.Data.Files. Refused files and their reasons are gathered into
 * one alert. Back hands Form_, with the files it gained, to the insertion page.
 */
#include "occurrences/OccurrenceSendFiles.h"

#include <filesystem>
#include <system_error>

#include "common/Files.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "core/ServerController.h"

namespace {

constexpr TTextEntry kTexts[] = {
    {"IDS_2000",
     "Arquivos enviados com sucesso. Você pode enviar mais arquivos, ou clique em Voltar para concluir.",
     "Files sent successfully. You can send more files, or click Back to conclude."},
    {"IDS_2001", "Por favor, selecione os arquivos a serem enviados", "Please, select the files to be sent"},
    {"IDS_2002", "Estes arquivos não foram enviados:", "These files were not sent:"},
    {"IDS_2003", "o nome do arquivo não é válido", "the file name is not valid"},
    {"IDS_2004", "o arquivo é maior que o limite de %s", "the file is larger than the limit of %s"},
    {"IDS_2005", "o arquivo não pôde ser gravado", "the file could not be written"},
    {"lblModuleName", "Enviar Arquivos", "Send Files"},
    {"lblCaption", "Selecione os arquivos a serem enviados", "Select the files to be sent"},
    {"btnSend", "Enviar", "Send"},
    {"btnBack", "Voltar", "Back"},
};
// Each entry holds a key, then the Portuguese text, then the English text.
const TTextTable Texts("TF_OccurrenceSendFiles", kTexts);

// Divides by 1024 only while the division is exact, so the text stays an exact figure rather than
// a rounded one: 10485760 gives "10 MB", but 1536 gives "1536 bytes" because 1536 % 1024 is 512.
// The unit index stops at "TB" whatever the size.
std::string SizeText(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    size_t unit = 0;
    while (bytes >= 1024 && bytes % 1024 == 0 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + kUnits[unit];
}

}  // namespace

// Lays the grid out as a caption row, then one row per file chooser, then a last row holding Send
// and Back side by side.
TF_OccurrenceSendFiles::TF_OccurrenceSendFiles(TUserSession& session, TOccurrenceForm form)
    : TF_BaseMenu(session, Texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      lblCaption(Add<TLabel>("lblCaption")),
      fl1(Add<TFileUpload>("fl1")),
      fl2(Add<TFileUpload>("fl2")),
      fl3(Add<TFileUpload>("fl3")),
      fl4(Add<TFileUpload>("fl4")),
      fl5(Add<TFileUpload>("fl5")),
      btnSend(Add<TButton>("btnSend")),
      btnBack(Add<TButton>("btnBack")),
      Form_(std::move(form)) {
    regContent.CssClass = "tv-content tv-text";
    grdMain.CellSpacing = 4;
    AddGridRow(grdMain, {}, &lblCaption);
    for (TFileUpload* chooser : {&fl1, &fl2, &fl3, &fl4, &fl5}) {
        chooser->Width = 578;
        AddGridRow(grdMain, {}, chooser);
    }
    // The extra row has two cells, so Send sits right-aligned next to Back. Every row above it is
    // spanned across both columns by the loop that follows.
    grdMain.SetSize(grdMain.RowCount() + 1, 2);
    grdMain.Cell(grdMain.RowCount() - 1, 0).Control = &btnSend;
    grdMain.Cell(grdMain.RowCount() - 1, 0).Alignment = TAlign::Right;
    grdMain.Cell(grdMain.RowCount() - 1, 1).Control = &btnBack;
    for (size_t row = 0; row + 1 < grdMain.RowCount(); ++row) grdMain.Cell(row, 0).ColSpan = 2;
    btnSend.OnClick = [this] { btnSendClick(); };
    btnBack.OnClick = [this] { btnBackClick(); };
    if (Form_.Road == TInsertRoad::PlugIn) {
        HideMenu();
        grdMain.Left = 8;
    }
}

// Only operators may open the page, and the built-in administrator is kept out even though it may
// otherwise pass the user-type check.
TPageRights TF_OccurrenceSendFiles::Rights() const {
    TPageRights rights = TPageRights::UserTypes({utOperator});
    rights.NotBuiltInAdministrator = true;
    return rights;
}

void TF_OccurrenceSendFiles::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lblCaption.Caption = Text("lblCaption");
    btnSend.Caption = Text("btnSend");
    btnBack.Caption = Text("btnBack");
}

void TF_OccurrenceSendFiles::btnSendClick() {
    TIWServerController& controller = UserSession().Controller();
    // Every file of this form goes into the same folder, so repeated sends add to it. The folder
    // is created on the first file that passes the checks.
    const std::string folder = controller.OccurrencePath() + Form_.TemporaryName + "/";
    const uint64_t limit = controller.MaxUploadBytes();
    bool any = false;
    std::string refused;
    for (TFileUpload* chooser : {&fl1, &fl2, &fl3, &fl4, &fl5}) {
        if (!chooser->File) continue;
        any = true;
        const TUploadedFile& file = *chooser->File;
        const std::string name = SafeUploadName(file.FileName);
        std::string problem;
        // An empty result from SafeUploadName means the browser's name could not be turned into a
        // usable one, so the file is refused without being stored.
        if (name.empty()) {
            problem = Text("IDS_2003");
        } else if (file.Size > limit) {
            problem = Text("IDS_2004");
            // The limit is put into the "%s" of the text, so a limit of 10485760 bytes reads "the
            // file is larger than the limit of 10 MB".
            problem.replace(problem.find("%s"), 2, SizeText(limit));
        } else {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            // A file of that name already in the folder stays as it is.
            if (!std::filesystem::exists(folder + name, error)) {
                // A rename moves the upload without copying it. It fails, leaving error set, when
                // the temporary upload and the folder are on different volumes, which is the case
                // the branch below handles.
                std::filesystem::rename(file.Path(), folder + name, error);
                if (error) {
                    // Another volume: copy under a hidden name, then rename into place.
                    std::error_code copyError;
                    // The copy goes to a dot-prefixed ".part" name first, so a half-written copy
                    // is never seen under the real name. Only the final rename makes it appear. On
                    // failure the partial file is removed.
                    const std::string hidden = folder + "." + name + ".part";
                    std::filesystem::copy_file(file.Path(), hidden, std::filesystem::copy_options::overwrite_existing,
                                               copyError);
                    if (!copyError) std::filesystem::rename(hidden, folder + name, copyError);
                    if (copyError) {
                        std::filesystem::remove(hidden, copyError);
                        Log(TLogLevel::Error, "occurrence",
                            "cannot store the upload " + name + " in " + folder + ": " + error.message());
                        problem = Text("IDS_2005");
                    }
                }
            }
        }
        // Clearing the chooser's file means a second click on Send does not handle the same upload
        // again.
        chooser->File.reset();
        if (problem.empty()) {
            AppendText(name, Form_.Data.Files, true);
        } else {
            // Each refusal is one line: the cleaned name, or the browser's own name when cleaning
            // left nothing, then the reason.
            refused += "\n" + (name.empty() ? file.FileName : name) + ": " + problem;
        }
    }
    // One alert sums up the click. With no file chosen it asks for files. With any refusal it
    // lists only the refused ones, the accepted ones having been stored already. Otherwise it
    // reports success.
    if (!any) {
        ShowAlert(Text("IDS_2001"));
    } else if (!refused.empty()) {
        ShowAlert(Text("IDS_2002") + refused);
    } else {
        ShowAlert(Text("IDS_2000"));
    }
}

// Form_ is moved out to the insertion page, so nothing here may read it afterwards.
void TF_OccurrenceSendFiles::btnBackClick() { ShowOccurrenceInsert(std::move(Form_)); }
