/*
 * Tests the HTML e-mail builder: its row helpers, which pictures it attaches, and the message as
 * an SMTP server receives it. TTestEmail exposes the protected row helpers and sets a subject on
 * the message the base class builds. Each body is checked as the fixed header text, then the rows
 * in the order they were added, then the closing text. The header refers to three inline pictures
 * by content id, and BuildMessage attaches only the picture files found in the configured folder.
 * The last test sends through TSMTPThread to a local sink and checks headers, recipients, parts
 * and picture bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <vmime/vmime.hpp>

#include "mail/Email.h"
#include "mail/SMTPThread.h"
#include "tests/support/SmtpSink.h"

namespace {

// The markup refers to three pictures by the content ids 1, 2 and 3, which must match the parts
// that BuildMessage attaches.
const std::string kHeaderText =
    R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" )"
    R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd"><html xmlns="http://www.w3.org/1999/xhtml">)"
    R"(<head><meta http-equiv="Content-Type" content="text/html; charset=utf-8" />)"
    R"(<title>Quorvex Telvora</title></head>)"
    R"(<font size="2" face="Arial, Helvetica, sans-serif"><body background="cid:1" leftmargin="0" )"
    R"(topmargin="0" marginwidth="0" marginheight="0">)"
    R"(<table width="100%" border="0" align="center" cellpadding="0" cellspacing="0"><tr><td height="165" )"
    R"(valign="top" background="cid:2">)"
    R"(<table width="720" border="0" align="center" cellpadding="0" cellspacing="0"><tr><td><font size="2" )"
    R"(face="Arial, Helvetica, sans-serif"><img src="cid:3" alt="" width="721" height="164" align="top" />)"
    R"(</font></td></tr></table></td></tr>)"
    R"(<tr><td valign="top"><table width="721" border="0" align="center" bgcolor="#FFFFFF">)";

const std::string kClosingText = "</table></td></tr></table></font></body></html>";

// The folder of sample pictures, fixed by the build.
const std::filesystem::path kPictures = TELVORA_TEST_MAIL_FILES;

// Opens the row helpers the way the request and password e-mails use them.
class TTestEmail : public TEmail {
public:
    using TEmail::AddRow;
    using TEmail::CloseBody;
    using TEmail::EmptyRow;
    using TEmail::FullRow;
    using TEmail::LabelRow;
    using TEmail::TEmail;

    std::string Subject;

    // The base class builds the whole message, and only the subject is added on top of it.
    vmime::shared_ptr<vmime::message> BuildMessage() const override {
        auto message = TEmail::BuildMessage();
        SetSubject(*message, Subject);
        return message;
    }
};

std::string ReadBytes(const std::filesystem::path& path) {
    // Reads the whole file in binary mode. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TRowCase {
    const char* Name;
    std::function<void(TTestEmail&)> Add;
    std::string Html;
};

TEST(EmailRows, HtmlOfEachKindOfRow) {
    const std::vector<TRowCase> cases = {
        {"empty row", [](TTestEmail& e) { e.EmptyRow(); }, R"(<tr><td colspan="2" >&nbsp;</td></tr>)"},
        {"label row", [](TTestEmail& e) { e.LabelRow("Label", "Value"); },
         R"(<tr><td width="220" bgcolor="#EBEBEB" ><b>Label</b></td><td width="501" >Value</td></tr>)"},
        {"coloured bold full row", [](TTestEmail& e) { e.FullRow("Request start", "#EBEBEB", true); },
         R"(<tr><td colspan="2" bgcolor="#EBEBEB" ><b>Request start</b></td></tr>)"},
        {"full row passes HTML through", [](TTestEmail& e) { e.FullRow("<i>a</i> &amp; b", "#", false); },
         R"(<tr><td colspan="2" ><i>a</i> &amp; b</td></tr>)"},
        {"spanning cell drops its width",
         [](TTestEmail& e) { e.AddRow({TEmailCell{.Text = "a", .Width = 300, .ColSpan = 2}}); },
         R"(<tr><td colspan="2" >a</td></tr>)"},
        {"bare cell", [](TTestEmail& e) { e.AddRow({TEmailCell{.Text = "b"}}); }, R"(<tr><td >b</td></tr>)"},
        {"several cells",
         [](TTestEmail& e) {
             e.AddRow(
                 {TEmailCell{.Text = "c", .Width = 120, .BgColor = "#FF0000", .Bold = true, .ColSpan = 1},
                  TEmailCell{.Text = "d", .Width = 5, .ColSpan = 3}});
         },
         R"(<tr><td width="120" bgcolor="#FF0000" ><b>c</b></td><td colspan="3" >d</td></tr>)"},
    };
    for (const auto& rowCase : cases) {
        // A fresh message for each case keeps earlier rows out of the body.
        TTestEmail email({"someone@example.com"});
        rowCase.Add(email);
        EXPECT_EQ(email.CloseBody(), kHeaderText + rowCase.Html + kClosingText) << rowCase.Name;
    }
}

TEST(EmailMessage, MissingPicturesAreLeftOut) {
    TTempFolder folder;
    // Only the picture with content id 2 is present in the folder.
    std::filesystem::copy_file(kPictures / "header.jpg", folder.Path() / "header.jpg");
    TTestEmail email({"someone@example.com"});
    email.SetFilesFolder(folder.Path());

    vmime::shared_ptr<vmime::message> message;
    ASSERT_NO_THROW(message = email.BuildMessage());
    const auto body = message->getBody();
    // The HTML part plus that one picture: the two missing pictures are left out instead of making
    // the build throw.
    ASSERT_EQ(body->getPartCount(), 2u);
    EXPECT_EQ(body->getPartAt(0)->getBody()->getContentType().generate(), "text/html");
    EXPECT_EQ(body->getPartAt(1)->getHeader()->ContentId()->getValue()->generate(), "<2>");

    // With no folder at all, only the HTML part remains.
    email.SetFilesFolder(folder.Path() / "absent");
    ASSERT_NO_THROW(message = email.BuildMessage());
    EXPECT_EQ(message->getBody()->getPartCount(), 1u);
}

// The whole message as a real SMTP server receives it, read back with an independent MIME parser.
TEST(EmailMessage, ReceivedStructure) {
    const int port = FreePort();
    TSmtpSink sink(port);
    sink.Start();

    // The empty address is skipped, and the other three are kept in their given order.
    TTestEmail email({"first@example.com", "second@example.org", "", "third@example.net"});
    email.SetFilesFolder(kPictures);
    email.Subject = "Chamado técnico n.7 (em aberto)";
    email.EmptyRow();
    email.FullRow("Inicialização do chamado", "#EBEBEB", true);
    email.LabelRow("Número", "7");
    // Width 400 and colour "#" both disappear from this cell, as the expected HTML shows.
    email.AddRow({TEmailCell{.Text = "wide", .Width = 400, .BgColor = "#", .ColSpan = 2}});

    TSMTPThread sender(std::chrono::milliseconds(200));
    sender.SetSetting(TSMTPThread::kSettingHost, "127.0.0.1");
    sender.SetPort(port);
    sender.SetSetting(TSMTPThread::kSettingUserName, "alerts@example.com");
    // Sending runs on the SMTP thread, so the test waits until the sink holds one message.
    sender.Enqueue(email.BuildMessage());
    ASSERT_TRUE(sink.WaitForMessages(1));

    // Messages are fetched by number, starting from 1.
    const TReceivedMessage received = sink.Message(1);
    EXPECT_EQ(received.Value("error"), "");
    EXPECT_EQ(received.Value("content-type"), "multipart/related");
    EXPECT_EQ(received.Value("mime-version"), "1.0");
    EXPECT_EQ(received.Value("subject"), email.Subject);
    EXPECT_EQ(received.Value("from-name"), "Quorvex Telvora");
    EXPECT_EQ(received.Value("from-address"), "alerts@example.com");
    EXPECT_EQ(received.Value("mail-from"), "alerts@example.com");
    const std::vector<std::string> recipients{"first@example.com", "second@example.org", "third@example.net"};
    EXPECT_EQ(received.Values("to"), recipients);
    EXPECT_EQ(received.Values("rcpt-to"), recipients);

    // Each entry lists content type, charset, content id, disposition and file name, with "-" for
    // any that is absent. The pictures follow the HTML part in content-id order.
    const std::vector<std::string> parts{
        "text/html|utf-8|-|-|-",
        "image/jpeg|-|<1>|inline|background.jpg",
        "image/jpeg|-|<2>|inline|header.jpg",
        "image/jpeg|-|<3>|inline|emailheader.jpg",
    };
    EXPECT_EQ(received.Values("part"), parts);
    EXPECT_EQ(received.Html,
              kHeaderText + R"(<tr><td colspan="2" >&nbsp;</td></tr>)" +
                  R"(<tr><td colspan="2" bgcolor="#EBEBEB" ><b>Inicialização do chamado</b></td></tr>)" +
                  R"(<tr><td width="220" bgcolor="#EBEBEB" ><b>Número</b></td><td width="501" >7</td></tr>)" +
                  R"(<tr><td colspan="2" >wide</td></tr>)" + kClosingText);
    // The sink saves each part next to its base path. Parts 2 to 4 must match the source pictures
    // byte for byte.
    EXPECT_EQ(ReadBytes(received.Base.string() + ".part2"), ReadBytes(kPictures / "background.jpg"));
    EXPECT_EQ(ReadBytes(received.Base.string() + ".part3"), ReadBytes(kPictures / "header.jpg"));
    EXPECT_EQ(ReadBytes(received.Base.string() + ".part4"), ReadBytes(kPictures / "emailheader.jpg"));
}

}  // namespace
