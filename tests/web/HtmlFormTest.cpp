/*
 * Tests the test-side HTML form reader and the page harness built on it. THtmlForm::Read parses a
 * whole page strictly, refusing markup a browser would have to guess at, and Submission lists what
 * a browser would post from the form with id SubmitForm; Events lists the elements carrying
 * data-event or data-timer, in document order. EncodeMultipart is checked against the server's own
 * multipart parser. The harness tests run a TWebApplication whose sessions show TPostingPage, with
 * Type, Attach and Fire acting as the user and throwing on anything no user could do.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/HtmlForm.h"
#include "tests/support/PageHarness.h"
#include "web/HttpMessage.h"
#include "web/WebApplication.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

TPairs Posted(const THtmlForm& form) {
    TPairs pairs;
    for (const THtmlFormEntry& entry : form.Submission()) pairs.emplace_back(entry.Name, entry.IsFile ? "<file>" : entry.Value);
    return pairs;
}

// The fields sit inside a full page with text before the form and a script holding < and && after
// it, so every test also shows that script text is not read as markup, unlike the bare < refused
// below.
THtmlForm ReadForm(const std::string& fields) {
    return THtmlForm::Read("<!DOCTYPE html><html><body><p>Before<form id=\"SubmitForm\" method=\"post\" "
                           "enctype=\"multipart/form-data\" action=\"/s/1/\">" +
                           fields + "</form><script>if (a < b && c) {}</script></body></html>");
}

TEST(HtmlFormTest, ValuesAreDecodedAsABrowserReadsThem) {
    const THtmlForm form = ReadForm(
        "<input type=\"text\" name=\"edtName\" value=\"&lt;b&gt; &amp; &quot;aspas&quot; &#39;x&#39; &#x263A; a&#231;&nbsp;\">"
        "<input type=\"password\" name=\"edtPassword\" value=\"\" autocomplete=\"off\">"
        "<input name=\"edtUntyped\" value=unquoted>"
        "<textarea name=\"memNote\">\nlinha &lt;1&gt;\nlinha 2</textarea>"
        "<textarea name=\"memLead\">\n\nabaixo</textarea>"
        "<select name=\"cbText\"><option> Porta   Norte </option><option selected>B &amp; C</option></select>");
    EXPECT_EQ(form.Action, "/s/1/");
    EXPECT_TRUE(form.IsMultipart());
    // Entities, including hex and decimal references and nbsp, are decoded; a textarea drops one
    // leading line break (memLead keeps the second) and its breaks become CR LF; an option without
    // a value posts its text.
    EXPECT_EQ(Posted(form), (TPairs{{"edtName", "<b> & \"aspas\" 'x' \u263A a\u00E7\u00A0"},
                                    {"edtPassword", ""},
                                    {"edtUntyped", "unquoted"},
                                    {"memNote", "linha <1>\r\nlinha 2"},
                                    {"memLead", "\r\nabaixo"},
                                    {"cbText", "B & C"}}));
}

TEST(HtmlFormTest, OnlyCheckedBoxesAndSelectedOptionsArePosted) {
    const THtmlForm form = ReadForm(
        "<label><input type=\"checkbox\" name=\"chkA\" value=\"1\" checked> A</label>"
        "<input type=\"checkbox\" name=\"chkB\" value=\"1\">"
        "<input type=\"checkbox\" name=\"chkOn\" checked>"
        "<input type=\"checkbox\" name=\"chlDays\" value=\"0\" checked><input type=\"checkbox\" name=\"chlDays\" value=\"1\">"
        "<input type=\"checkbox\" name=\"chlDays\" value=\"2\" checked>"
        "<input type=\"radio\" name=\"rg\" value=\"0\" checked><input type=\"radio\" name=\"rg\" value=\"1\" checked>"
        "<input type=\"radio\" name=\"rgNone\" value=\"0\">"
        "<select name=\"cbMany\" multiple><option value=\"a\" selected>A</option><option value=\"b\">B</option>"
        "<option value=\"c\" selected>C</option><option value=\"d\" selected disabled>D</option></select>"
        "<select name=\"cbNone\"><option value=\"x\" disabled>X</option><option value=\"y\">Y</option></select>"
        "<select name=\"cbTwice\"><option value=\"1\" selected>1</option><option value=\"2\" selected>2</option></select>"
        "<select name=\"cbEmpty\"></select>");
    // Trace: a checkbox with no value posts "on"; of two checked radios in rg the later wins; a
    // selected but disabled option is never posted; a select with nothing selected posts its first
    // enabled option (y); with two selected the last wins; an empty select and the unchecked
    // rgNone post nothing.
    EXPECT_EQ(Posted(form), (TPairs{{"chkA", "1"},
                                    {"chkOn", "on"},
                                    {"chlDays", "0"},
                                    {"chlDays", "2"},
                                    {"rg", "1"},
                                    {"cbMany", "a"},
                                    {"cbMany", "c"},
                                    {"cbNone", "y"},
                                    {"cbTwice", "2"}}));
}

TEST(HtmlFormTest, DisabledFieldsButtonsAndFieldsOutsideTheFormAreNotPosted) {
    const THtmlForm form = THtmlForm::Read(
        "<input name=\"outside\" value=\"1\"><form id=\"Other\"><input name=\"other\" value=\"1\"></form>"
        "<form id=\"SubmitForm\" action=\"/s/1/\">"
        "<input type=\"hidden\" name=\"__TRACK\" value=\"3\">"
        "<input type=\"text\" name=\"edtOff\" value=\"x\" disabled>"
        "<select name=\"cbOff\" disabled><option value=\"1\" selected>1</option></select>"
        "<textarea name=\"memOff\" disabled>x</textarea>"
        "<fieldset disabled><legend>Dias</legend><input type=\"checkbox\" name=\"chlOff\" value=\"0\" checked></fieldset>"
        "<fieldset><input type=\"checkbox\" name=\"chlOn\" value=\"0\" checked></fieldset>"
        "<input type=\"text\" name=\"edtReadOnly\" value=\"r\" readonly>"
        "<button type=\"button\" name=\"btn\" data-event=\"btnOK\">OK</button>"
        "<button type=\"button\" data-event=\"btnOff\" disabled>Off</button>"
        "<span class=\"tv-link tv-disabled\" aria-disabled=\"true\" data-event=\"lnkOff\">x</span>"
        "<input type=\"submit\" name=\"sub\" value=\"s\"><input type=\"file\" name=\"fileUpload\">"
        "</form><a href=\"#\" data-event=\"grd\" data-args=\"cell,1,2\">1</a>"
        "<span data-timer=\"IWTimer1\" data-interval=\"2000\" hidden></span>");
    // A form with no enctype takes the url-encoded default.
    EXPECT_EQ(form.Enctype, "application/x-www-form-urlencoded");
    // Disabled fields and fields in a disabled fieldset are left out, read-only ones are kept,
    // buttons and submit inputs never post, and a file input posts even with no file chosen.
    EXPECT_EQ(Posted(form), (TPairs{{"__TRACK", "3"}, {"chlOn", "0"}, {"edtReadOnly", "r"}, {"fileUpload", "<file>"}}));
    struct TExpected {
        std::string Event;
        std::string Args;
        bool Disabled;
    };
    // The link after the form and the timer span are listed too; Disabled comes from a disabled
    // attribute or aria-disabled.
    const std::vector<TExpected> expected = {
        {"btnOK", "", false}, {"btnOff", "", true}, {"lnkOff", "", true}, {"grd", "cell,1,2", false}, {"IWTimer1", "", false}};
    ASSERT_EQ(form.Events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(form.Events[i].Event, expected[i].Event);
        EXPECT_EQ(form.Events[i].Args, expected[i].Args) << expected[i].Event;
        EXPECT_EQ(form.Events[i].Disabled, expected[i].Disabled) << expected[i].Event;
    }
}

// Each fragment goes inside the otherwise valid page from ReadForm, so any throw comes from that
// fragment alone.
TEST(HtmlFormTest, MarkupABrowserWouldHaveToGuessAtIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a bare ampersand in a value", "<input name=\"a\" value=\"Tom & Jerry\">"},
        {"a bare ampersand in text", "<textarea name=\"m\">a & b</textarea>"},
        {"an unknown reference", "<input name=\"a\" value=\"&eacute;\">"},
        {"a reference to nothing", "<input name=\"a\" value=\"&#0;\">"},
        {"an unterminated quote", "<input name=\"a\" value=\"x>"},
        {"a quote inside an unquoted value", "<input name=a\"b value=\"x\">"},
        {"an attribute twice", "<input name=\"a\" name=\"b\">"},
        {"unescaped text", "<span>1 < 2</span>"},
        {"a select left open", "<select name=\"s\"><option>1</option>"},
        {"a tag inside a select", "<select name=\"s\"><input name=\"i\"></select>"},
        {"a form inside the form", "<form id=\"x\"></form>"},
        {"a text area left open", "<textarea name=\"m\">x"},
        {"a fieldset closed twice", "</fieldset>"},
    };
    for (const auto& [what, fields] : cases) {
        EXPECT_THROW(ReadForm(fields), std::runtime_error) << what;
    }
    // The form must carry id SubmitForm and must be closed; these two use Read directly to avoid
    // the wrapper that supplies both.
    EXPECT_THROW(THtmlForm::Read("<form id=\"Other\"></form>"), std::runtime_error) << "no SubmitForm";
    EXPECT_THROW(THtmlForm::Read("<form id=\"SubmitForm\"><input name=\"a\">"), std::runtime_error) << "form left open";
}

TEST(HtmlFormTest, TheMultipartBodyReadsBackWithTheServersParser) {
    // Names with quotes and CR LF, a repeated name, an empty file and binary content holding NUL,
    // CR LF and two dashes must all survive encoding and parsing.
    const std::vector<THtmlFormEntry> entries = {
        {"edtName", "Jo\u00E3o \"Z\"\r\nsegunda linha"},
        {"campo \"aspas\"\r\n", "v"},
        {"chlDays", "0"},
        {"chlDays", "2"},
        {"fileEmpty", "", true, "", "application/octet-stream"},
        {"fileClip", std::string("bin\0\r\n--x", 9), true, "c\u00E2mera \"1\".avi", "video/x-msvideo"},
    };
    const std::string boundary = "----b0undary";
    const TFormData form = TFormData::FromMultipart("multipart/form-data; boundary=" + boundary,
                                                    EncodeMultipart(entries, boundary));
    ASSERT_TRUE(form.Valid());
    EXPECT_EQ(form.Value("edtName"), "Jo\u00E3o \"Z\"\r\nsegunda linha");
    EXPECT_EQ(form.Value("campo \"aspas\"\r\n"), "v");
    EXPECT_EQ(form.Values("chlDays"), (std::vector<std::string>{"0", "2"}));
    // An empty, unnamed file part reads back as no file at all.
    EXPECT_EQ(form.File("fileEmpty"), nullptr);
    const TUploadedFile* clip = form.File("fileClip");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->FileName, "c\u00E2mera \"1\".avi");
    EXPECT_EQ(clip->ReadContent(), std::string("bin\0\r\n--x", 9));
}

// A page of the controls whose posting a browser decides: the harness posts what their HTML holds.
class TPostingPage : public TPage {
public:
    explicit TPostingPage(TWebSession& session)
        : TPage(session),
          memNote(Add<TMemo>("memNote")),
          edtOff(Add<TEdit>("edtOff")),
          edtReadOnly(Add<TEdit>("edtReadOnly")),
          chkFlag(Add<TCheckBox>("chkFlag")),
          fileUpload(Add<TFileUpload>("fileUpload")),
          btnOK(Add<TButton>("btnOK")),
          btnOff(Add<TButton>("btnOff")),
          btnHidden(Add<TButton>("btnHidden")) {
        // Body is what the page renders, in this order; each control comes from Add under the name
        // the harness uses.
        Body = {&memNote, &edtOff, &edtReadOnly, &chkFlag, &fileUpload, &btnOK, &btnOff, &btnHidden};
        // The leading line break, & and < check that the text comes back through the rendered
        // textarea unchanged apart from CR LF.
        memNote.Text = "\nlinha de baixo & <fim>";
        edtOff.Enabled = false;
        edtReadOnly.ReadOnly = true;
        chkFlag.Checked = true;
        btnOff.Enabled = false;
        btnHidden.Visible = false;
        btnOK.OnClick = [this] { ++Clicks; };
        // Both handlers count, so any firing of the disabled or hidden button would show in
        // Clicks.
        btnOff.OnClick = btnHidden.OnClick = [this] { ++Clicks; };
    }
    TMemo& memNote;
    TEdit& edtOff;
    TEdit& edtReadOnly;
    TCheckBox& chkFlag;
    TFileUpload& fileUpload;
    TButton& btnOK;
    TButton& btnOff;
    TButton& btnHidden;
    int Clicks = 0;
};

class HarnessPostingTest : public ::testing::Test {
protected:
    // TWebHooks takes a new-session function and an exception hook; each new session shows a
    // TPostingPage, and the folder argument is empty.
    HarnessPostingTest()
        : Application_(TWebHooks{[](const std::string& id, const THttpRequest&) {
                                     auto session = std::make_unique<TWebSession>(id);
                                     session->SetActivePage(std::make_unique<TPostingPage>(*session));
                                     return session;
                                 },
                                 [](TWebSession&) {}},
                       "") {
        // Opening here means every test starts on the rendered page.
        Harness_.Open();
    }
    TPostingPage& Page() { return *Harness_.Active<TPostingPage>(); }

    TWebApplication Application_;
    // Declared after Application_, so it is built from an application that already exists.
    TPageHarness Harness_{Application_};
};

TEST_F(HarnessPostingTest, WhatThePageShowsComesBackUnchangedAndChosenFilesArrive) {
    // Attach chooses a file for the next post only; the second Fire shows it is not sent again.
    Harness_.Attach("fileUpload", {"clip.avi", "video/x-msvideo", std::string("\0\1\2", 3)});
    Harness_.Fire("btnOK");
    EXPECT_EQ(Page().Clicks, 1);
    // A memo whose text starts with a line break keeps it; the browser sends line breaks as CR LF.
    EXPECT_EQ(Page().memNote.Text, "\r\nlinha de baixo & <fim>");
    EXPECT_TRUE(Page().chkFlag.Checked);
    ASSERT_TRUE(Page().fileUpload.File);
    EXPECT_EQ(Page().fileUpload.File->FileName, "clip.avi");
    EXPECT_EQ(Page().fileUpload.File->ReadContent(), std::string("\0\1\2", 3));

    // Typing an empty value into the checkbox unchecks it, so the next post leaves it out.
    Harness_.Type("chkFlag", "");
    Harness_.Fire("btnOK");
    EXPECT_FALSE(Page().chkFlag.Checked);
    EXPECT_FALSE(Page().fileUpload.File) << "no file chosen this time";
}

TEST_F(HarnessPostingTest, WhatNoUserCouldDoIsAnErrorOfTheTest) {
    struct TCase {
        std::string What;
        std::function<void()> Prepare;
        std::string Button;
    };
    const std::vector<TCase> cases = {
        {"type into a disabled field", [&] { Harness_.Type("edtOff", "x"); }, "btnOK"},
        {"type into a read-only field", [&] { Harness_.Type("edtReadOnly", "x"); }, "btnOK"},
        {"type into a field the page lacks", [&] { Harness_.Type("edtNowhere", "x"); }, "btnOK"},
        {"type a file name", [&] { Harness_.Type("fileUpload", "clip.avi"); }, "btnOK"},
        {"check a box by a value it lacks", [&] { Harness_.Type("chkFlag", "2"); }, "btnOK"},
        {"type a hidden field", [&] { Harness_.Type("__TRACK", "1"); }, "btnOK"},
        {"click a disabled button", [] {}, "btnOff"},
        {"click a hidden button", [] {}, "btnHidden"},
    };
    // Prepare runs outside EXPECT_THROW, so a bad Type only records the request and the error must
    // surface when Fire builds the post.
    for (const TCase& test : cases) {
        test.Prepare();
        EXPECT_THROW(Harness_.Fire(test.Button), std::runtime_error) << test.What;
    }
    // No case reached a handler, including the btnOK firings after each bad Type.
    EXPECT_EQ(Page().Clicks, 0);
}

}  // namespace
