/*
 * Drives the administrator's configuration page through a page harness on a started test server,
 * and checks what reaches storage, the controller and the logo file. The fixture registers the
 * log-in and configuration pages. Each test opens the page as an administrator with Open, fills
 * fields with Type or Attach, and submits with Save. It then reads the results back through
 * Stored, the controller's in-memory configuration and LogoPath. Store writes a configuration
 * straight to storage, so a test can see how the form shows it, and the helpers at the top build
 * the pictures the logo checks feed in.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Jpeg.h"
#include "core/CompanyLogo.h"
#include "core/ConfigurationPage.h"
#include "core/MainPage.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

// A picture with a colour gradient, so that a conversion that loses it shows.
TRgbImage Gradient(unsigned width, unsigned height) {
    TRgbImage image;
    image.Width = width;
    image.Height = height;
    // Pixels are packed RGB rows, three bytes per pixel. Red rises with x and green with y, so at
    // width 300 the pixel at x 150 gets red 150 * 255 / 300 = 127, while blue stays 128
    // throughout.
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            image.Pixels.push_back(static_cast<uint8_t>(x * 255 / width));
            image.Pixels.push_back(static_cast<uint8_t>(y * 255 / height));
            image.Pixels.push_back(128);
        }
    }
    return image;
}

// A PNG with an alpha channel: opaque red on the left half, fully transparent on the right.
std::string HalfTransparentPng(unsigned width, unsigned height) {
    // Pixels are four bytes each in RGBA order. With width 40, columns 0 to 19 pass x < width / 2
    // and get alpha 255, and columns 20 to 39 get alpha 0.
    std::vector<uint8_t> pixels;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const bool opaque = x < width / 2;
            pixels.insert(pixels.end(), {255, 0, 0, static_cast<uint8_t>(opaque ? 255 : 0)});
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer, libpng only reports in size how many bytes the encoding needs, so the
    // string can be allocated before the real write below.
    png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    // A failed write returns an empty string, which the logo test rejects with ASSERT_FALSE before
    // using it. The resize trims the string to the size libpng finally wrote.
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the picture bytes unchanged. A file that cannot be opened reads as an
    // empty string, which never equals a logo in the comparisons below.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// This is the alert the page raises after a save that went through; tests compare the whole alert
// list against it.
const std::string kSaved = "Configurations saved successfully";

class ConfigurationPageTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // When the base set-up skipped this backend or failed fatally, the server must not be
        // started and no pages registered on it.
        if (IsSkipped() || HasFatalFailure()) return;
        // The server is started before the pages are registered on it.
        Start();
        RegisterLoginPages();
        RegisterConfigurationPage();
    }

    // A dynamic_cast to a reference throws std::bad_cast, rather than giving null, when the
    // harness session is not a user session.
    TUserSession& SessionOf(TPageHarness& harness) { return dynamic_cast<TUserSession&>(harness.Session()); }

    // The page as an administrator (not the built-in one) sees it, in English.
    void Open(TPageHarness& harness) {
        // The session exists only after the first open, so the user can be set up only afterwards.
        // Reload then renders the configuration page under those rights, and the assertion ends
        // the helper when that page did not become active.
        harness.Open();
        TUserSession& session = SessionOf(harness);
        session.SetLanguage(lgEnglish);
        session.User.CODE_PK = 10;
        session.User.USERNAME = "ana";
        session.User.ENABLED = true;
        session.User.Types = {utAdministrator};
        session.SetActivePage(std::make_unique<TF_Configurations>(session));
        harness.Reload();
        ASSERT_NE(harness.Active<TF_Configurations>(), nullptr);
    }

    // Reads the configuration as storage holds it now, not as the controller or the page keep it
    // in memory.
    TConfigurationData Stored() {
        TConfigurationData stored;
        Controller_->Configuration().Select(stored);
        return stored;
    }

    // Writes straight to storage, bypassing the page and its checks.
    void Store(const TConfigurationData& configuration) { Controller_->Configuration().Update(configuration); }

    // The path is a plain concatenation of the folder and the logo file name.
    std::string LogoPath() const { return FilesFolder() + kCompanyLogoFile; }

    // Saves the form with a company name that shows whether anything was stored, and a logo when given.
    void Save(TPageHarness& harness, const std::string& companyName,
              const std::optional<TPageHarness::TChosenFile>& logo = std::nullopt) {
        // A distinct company name per save lets a test tell from storage whether the save was
        // written at all.
        harness.Type("edtCompanyName", companyName);
        if (logo) harness.Attach("flCompanyLogo", *logo);
        harness.Fire("btnOK");
    }
};

// Besides the stored flags, this checks that the ending box and spin edit are derived from the
// stored hours, that the language combo falls back for an unknown number, and that the company
// name is escaped in the HTML.
TEST_P(ConfigurationPageTest, TheFormShowsWhatIsStored) {
    // A fresh server: no language in the settings file.
    {
        TPageHarness harness(*Application_);
        Open(harness);
        auto& page = *harness.Active<TF_Configurations>();
        // Item 0 of the language combo is Portuguese, which is also what the controller reports
        // when the settings file names no language. With no logo file, the image stays hidden.
        EXPECT_EQ(page.cbLanguage.ItemIndex, 0);
        EXPECT_NE(harness.Html().find("selected>Português (Brasil)<"), std::string::npos);
        EXPECT_EQ(Controller_->Language(), lgPortuguese);
        EXPECT_FALSE(page.imgCompanyLogo.Visible);
    }
    struct TCase {
        int32_t Hours;
        bool Ticked;
        int Spin;
        int32_t Language;
        int LanguageIndex;
    };
    // The ending box is ticked exactly when the stored hours are above zero, and the spin edit
    // then shows them: 36 shows 36, while 0 and -4 both show an unticked box and a spin of 0. The
    // other four flags follow Ticked only because the loop stores them so. Language index 1 is
    // English.
    const TCase cases[] = {
        {0, false, 0, lgEnglish, 1},
        {36, true, 36, lgPortuguese, 0},
        {-4, false, 0, lgEnglish, 1},
        // A language number the server does not know shows the first language.
        {999999, true, 999999, 7, 0},
    };
    for (const TCase& test : cases) {
        const std::string what = "stored hours " + std::to_string(test.Hours);
        TConfigurationData configuration;
        configuration.OCCURRENCE_SELECT_OPERATOR = test.Ticked;
        configuration.OCCURRENCE_SELECT_DATETIME = !test.Ticked;
        configuration.HELP_DESK_SEND_EMAIL_TIMEOUT = test.Ticked;
        configuration.HELP_DESK_SEND_EMAIL_ADMIN = !test.Ticked;
        configuration.HELP_DESK_SEND_EMAIL_ENDING = test.Hours;
        // The angle brackets and the ampersand must come back unchanged in the edit but as
        // entities in the rendered HTML, checked at the end of the loop.
        configuration.GENERAL_COMPANY_NAME = "Vigilância <Sul> & Cia " + std::to_string(test.Hours);
        configuration.Language = test.Language;
        Store(configuration);

        TPageHarness harness(*Application_);
        Open(harness);
        auto& page = *harness.Active<TF_Configurations>();
        EXPECT_EQ(page.chkOccurrenceSelectOperator.Checked, test.Ticked) << what;
        EXPECT_EQ(page.chkOccurrenceSelectDateTime.Checked, !test.Ticked) << what;
        EXPECT_EQ(page.chkHelpDeskSendEmailTimeOut.Checked, test.Ticked) << what;
        EXPECT_EQ(page.chkHelpDeskSendEmailAdmin.Checked, !test.Ticked) << what;
        EXPECT_EQ(page.chkHelpDeskSendEmailEnding.Checked, test.Ticked) << what;
        EXPECT_EQ(page.speHelpDeskEnding.Value, test.Spin) << what;
        EXPECT_EQ(page.edtCompanyName.Text, configuration.GENERAL_COMPANY_NAME) << what;
        EXPECT_EQ(page.cbLanguage.ItemIndex, test.LanguageIndex) << what;
        EXPECT_NE(harness.Html().find("Vigilância &lt;Sul&gt; &amp; Cia"), std::string::npos) << what;
    }
}

TEST_P(ConfigurationPageTest, OkStoresEveryValueAndSwitchesTheServerLanguageAtOnce) {
    TPageHarness harness(*Application_);
    Open(harness);
    // A checkbox typed "1" is stored as ticked and one typed "" as unticked. Typing "1" into
    // cbLanguage selects English, the second item.
    harness.Type("chkOccurrenceSelectOperator", "1");
    harness.Type("chkOccurrenceSelectDateTime", "");
    harness.Type("chkHelpDeskSendEmailTimeOut", "1");
    harness.Type("chkHelpDeskSendEmailEnding", "1");
    harness.Type("speHelpDeskEnding", "48");
    harness.Type("chkHelpDeskSendEmailAdmin", "1");
    harness.Type("cbLanguage", "1");
    Save(harness, "Segurança Total");
    // Exactly one alert, the success message, shows that no check refused the values.
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});

    const TConfigurationData stored = Stored();
    EXPECT_TRUE(stored.OCCURRENCE_SELECT_OPERATOR);
    EXPECT_FALSE(stored.OCCURRENCE_SELECT_DATETIME);
    EXPECT_TRUE(stored.HELP_DESK_SEND_EMAIL_TIMEOUT);
    EXPECT_EQ(stored.HELP_DESK_SEND_EMAIL_ENDING, 48);
    EXPECT_TRUE(stored.HELP_DESK_SEND_EMAIL_ADMIN);
    EXPECT_EQ(stored.GENERAL_COMPANY_NAME, "Segurança Total");
    EXPECT_EQ(stored.Language, lgEnglish);
    // The texts made outside a session follow at once, without a restart.
    EXPECT_EQ(Controller_->Language(), lgEnglish);
    // The same save refreshes the controller's in-memory configuration, so code reading it sees
    // the new company name and hours.
    EXPECT_EQ(Controller_->CurrentConfiguration().GENERAL_COMPANY_NAME, "Segurança Total");
    EXPECT_EQ(Controller_->CurrentConfiguration().HELP_DESK_SEND_EMAIL_ENDING, 48);

    // Unticked, the warning is off: 0 is stored whatever the spin edit shows, and the form reads it back so.
    harness.Type("chkHelpDeskSendEmailEnding", "");
    // 72 is typed while the box is unticked, and the save must drop it.
    harness.Type("speHelpDeskEnding", "72");
    harness.Type("cbLanguage", "0");
    Save(harness, "Segurança Total");
    EXPECT_EQ(Stored().HELP_DESK_SEND_EMAIL_ENDING, 0);
    // Combo item 0 switches the server back to Portuguese with the same save.
    EXPECT_EQ(Controller_->Language(), lgPortuguese);
    auto& page = *harness.Active<TF_Configurations>();
    EXPECT_FALSE(page.chkHelpDeskSendEmailEnding.Checked);
    EXPECT_EQ(page.speHelpDeskEnding.Value, 0);
}

TEST_P(ConfigurationPageTest, HoursOutsideTheRangeAreRefusedAndNothingIsStored) {
    struct TCase {
        std::string Typed;
        bool Accepted;
        int32_t Stored;
    };
    // Accepted input is a whole number from 0 to 999999 inclusive, after surrounding spaces are
    // trimmed, so " 12 " stores 12. One past the top, a negative, a fraction, letters, an empty
    // field and a number too large for 32 bits all raise the same range alert.
    const TCase cases[] = {
        {"0", true, 0},          {"999999", true, 999999}, {" 12 ", true, 12},  {"1000000", false, 0},
        {"-1", false, 0},        {"abc", false, 0},        {"", false, 0},      {"12.5", false, 0},
        {"99999999999", false, 0},
    };
    int saves = 0;
    for (const TCase& test : cases) {
        const std::string what = "typed '" + test.Typed + "'";
        // Each case starts from an empty stored configuration, so a refused save must leave the
        // company name empty and the hours at 0.
        Store(TConfigurationData{});
        TPageHarness harness(*Application_);
        Open(harness);
        harness.Type("chkHelpDeskSendEmailEnding", "1");
        harness.Type("speHelpDeskEnding", test.Typed);
        // A new name per case keeps a save from an earlier case from passing as this one's.
        const std::string name = "Empresa " + std::to_string(++saves);
        Save(harness, name);
        const TConfigurationData stored = Stored();
        if (test.Accepted) {
            EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kSaved}) << what;
            EXPECT_EQ(stored.GENERAL_COMPANY_NAME, name) << what;
            EXPECT_EQ(stored.HELP_DESK_SEND_EMAIL_ENDING, test.Stored) << what;
        } else {
            EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"The following errors were found\n"
                                                                 "* The number of hours must be between 0 and 999999\n"})
                << what;
            EXPECT_EQ(stored.GENERAL_COMPANY_NAME, "") << what;
            EXPECT_EQ(stored.HELP_DESK_SEND_EMAIL_ENDING, 0) << what;
        }
    }
}

TEST_P(ConfigurationPageTest, OnlyARealJpegOrPngOfAtMostFiveMegabytesReplacesTheLogo) {
    // The picture is 300 by 150 at quality 90, wider than the page's square, so the preview must
    // be scaled.
    const std::string firstLogo = EncodeJpeg(Gradient(300, 150), 90);
    const std::string png = HalfTransparentPng(40, 20);
    ASSERT_FALSE(png.empty());
    // A real JPEG made larger than the limit by data after its end, which decoders ignore.
    std::string oversized = EncodeJpeg(Gradient(64, 64), 90);
    // The file is one byte over kCompanyLogoMaxBytes. atLimit below is padded the same way to
    // exactly the limit and must be accepted, so the limit is inclusive.
    oversized.resize(kCompanyLogoMaxBytes + 1, '\0');
    const std::string atLimit = [&] {
        std::string jpeg = EncodeJpeg(Gradient(64, 64), 90);
        jpeg.resize(kCompanyLogoMaxBytes, '\0');
        return jpeg;
    }();
    // These are the first half of the encoded bytes, so the file begins like the PNG but is cut
    // off.
    std::string brokenPng = png.substr(0, png.size() / 2);

    TPageHarness harness(*Application_);
    Open(harness);
    Save(harness, "Primeira", TPageHarness::TChosenFile{"logo.jpg", "image/jpeg", firstLogo});
    // ASSERT stops the test here, since every later check compares the logo file against this
    // first logo.
    ASSERT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    EXPECT_EQ(ReadFile(LogoPath()), firstLogo);
    // The page shows the logo fitted into its square.
    TRgbImage shown;
    ASSERT_TRUE(DecodeJpeg(harness.Active<TF_Configurations>()->imgCompanyLogo.Data, shown));
    // Fitting keeps the 2:1 ratio: the width becomes 185 and the height 150 * 185 / 300 = 92.5,
    // kept as 92.
    EXPECT_EQ(shown.Width, 185u);
    EXPECT_EQ(shown.Height, 92u);
    // The preview is embedded in the page as a base64 data URI rather than linked.
    EXPECT_NE(harness.Html().find("src=\"data:image/jpeg;base64,"), std::string::npos);

    // Saving without a file keeps the logo.
    Save(harness, "Segunda");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    EXPECT_EQ(ReadFile(LogoPath()), firstLogo);

    const std::string header = "The following errors were found\n";
    const std::string notAPicture = header + "* The logo must be a JPEG or PNG picture\n";
    const std::string tooLarge = header + "* The logo cannot be larger than 5 MB\n";
    struct TCase {
        std::string What;
        TPageHarness::TChosenFile File;
        std::string Alert;
    };
    // A refused file rejects the whole save, which is why the company name stays at the last
    // accepted value and the logo file stays byte for byte the first one. The first four fail the
    // content check whatever their name and type say. Only the oversized one, a real JPEG, meets
    // the size alert.
    const std::vector<TCase> refused = {
        {"a text file named .jpg", {"logo.jpg", "image/jpeg", "not a picture at all\n"}, notAPicture},
        {"a JPEG signature over garbage", {"logo.jpg", "image/jpeg", std::string("\xFF\xD8\xFF\xE0garbage", 11)}, notAPicture},
        {"half a PNG", {"logo.png", "image/png", brokenPng}, notAPicture},
        {"an empty file", {"logo.png", "image/png", ""}, notAPicture},
        {"a JPEG over 5 MB", {"logo.jpg", "image/jpeg", oversized}, tooLarge},
    };
    for (const TCase& test : refused) {
        Save(harness, "Recusada", test.File);
        EXPECT_EQ(harness.Alerts(), std::vector<std::string>{test.Alert}) << test.What;
        EXPECT_EQ(ReadFile(LogoPath()), firstLogo) << test.What;
        EXPECT_EQ(Stored().GENERAL_COMPANY_NAME, "Segunda") << test.What;
    }
    // No temporary file is left beside the logo.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FilesFolder()), {}), 1);

    Save(harness, "No limite", TPageHarness::TChosenFile{"logo.jpeg", "image/jpeg", atLimit});
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    EXPECT_EQ(ReadFile(LogoPath()), atLimit);
    // The page carries the picture, not the bytes after it.
    const std::string& preview = harness.Active<TF_Configurations>()->imgCompanyLogo.Data;
    // The preview is under 64 KiB while the stored file is about kCompanyLogoMaxBytes long. It is
    // still 64 pixels wide, since that picture fits the square without scaling.
    EXPECT_LT(preview.size(), 64u * 1024);
    ASSERT_TRUE(DecodeJpeg(preview, shown));
    EXPECT_EQ(shown.Width, 64u);

    // A PNG, whatever its name says, is stored as a JPEG that every reader of the logo takes; its
    // transparent half lands on white.
    Save(harness, "Com PNG", TPageHarness::TChosenFile{"logo.jpg", "application/octet-stream", png});
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    // The content decides the format: a PNG named .jpg and sent as application/octet-stream is
    // still recognised. Read back through LoadCompanyLogo, it must decode as a JPEG of the PNG's
    // own 40 by 20 size.
    const std::string stored = LoadCompanyLogo(FilesFolder(), false);
    TRgbImage image;
    ASSERT_TRUE(DecodeJpeg(stored, image));
    ASSERT_EQ(image.Width, 40u);
    ASSERT_EQ(image.Height, 20u);
    // Offsets are in packed RGB. Row 10, column 5 is (10 * 40 + 5) * 3 = 1215 bytes in, inside the
    // opaque red half (columns 0 to 19), and column 35 lies in the transparent half. Thresholds of
    // 230 and 30 leave room for JPEG loss.
    const uint8_t* left = image.Pixels.data() + (10 * 40 + 5) * 3;
    const uint8_t* right = image.Pixels.data() + (10 * 40 + 35) * 3;
    // Red stays red, and the transparent half comes out near white in all three channels rather
    // than black.
    EXPECT_GT(left[0], 230);
    EXPECT_LT(left[1], 30);
    EXPECT_GT(right[0], 230);
    EXPECT_GT(right[1], 230);
    EXPECT_GT(right[2], 230);
    // Small enough to be shown as it is.
    EXPECT_EQ(harness.Active<TF_Configurations>()->imgCompanyLogo.Data, stored);
}

TEST_P(ConfigurationPageTest, ASaveByAUserNoLongerAdministratorStoresNothing) {
    TPageHarness harness(*Application_);
    Open(harness);
    // The rights are taken away after the page opened, so only a check made at save time can stop
    // the write.
    SessionOf(harness).User.Types = {utOperator};
    Save(harness, "Intrusa", TPageHarness::TChosenFile{"logo.jpg", "image/jpeg", EncodeJpeg(Gradient(8, 8), 90)});
    // The page is closed, no company name is stored and no logo file is written, even though a
    // valid JPEG was attached.
    EXPECT_EQ(harness.Active<TF_Configurations>(), nullptr);
    EXPECT_EQ(Stored().GENERAL_COMPANY_NAME, "");
    EXPECT_FALSE(std::filesystem::exists(LogoPath()));
}

// Gives the TEST_P cases of this fixture their parameters; a parameterized test with no
// instantiation never runs.
TELVORA_INSTANTIATE_BACKENDS(ConfigurationPageTest);

}  // namespace
