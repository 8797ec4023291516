/*
 * Builds an HTML mail whose body is a single table, with inline pictures. TEmail starts body_ with
 * a fixed page header, and AddRow and its helpers append table rows to it. BuildMessage then makes
 * a multipart/related vmime message: the headers, the valid recipients, the closed HTML as the
 * first part, and one inline JPEG part per picture that can be read. The pictures are read from
 * the files folder and matched to the HTML by Content-ID. CloseBody works on a copy, so rows can
 * still be added after a message is built.
 */
#include "mail/Email.h"

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

#include "common/Log.h"
#include "common/Utils.h"
#include "mail/MailPlatform.h"

namespace {

// Opens the page and the 721-pixel-wide white table that all rows go into; the pictures are
// referred to as cid:1 to cid:3.
constexpr const char* kHeaderText =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
    "<title>Quorvex Telvora</title></head>"
    "<font size=\"2\" face=\"Arial, Helvetica, sans-serif\">"
    "<body background=\"cid:1\" leftmargin=\"0\" topmargin=\"0\" marginwidth=\"0\" marginheight=\"0\">"
    "<table width=\"100%\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">"
    "<tr><td height=\"165\" valign=\"top\" background=\"cid:2\">"
    "<table width=\"720\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>"
    "<font size=\"2\" face=\"Arial, Helvetica, sans-serif\">"
    "<img src=\"cid:3\" alt=\"\" width=\"721\" height=\"164\" align=\"top\" /></font></td></tr></table>"
    "</td></tr>"
    "<tr><td valign=\"top\"><table width=\"721\" border=\"0\" align=\"center\" bgcolor=\"#FFFFFF\">";

// Closes the tags that kHeaderText opened.
constexpr const char* kClosingText = "</table></td></tr></table></font></body></html>";

// A color of "#" means no color: AddRow writes no bgcolor for it.
constexpr const char* kNoColor = "#";

struct TPicture {
    const char* FileName;
    const char* ContentId;
};

// The HTML refers to the pictures as cid:1 to cid:3.
constexpr std::array<TPicture, 3> kPictures{{
    {"background.jpg", "1"},
    {"header.jpg", "2"},
    {"emailheader.jpg", "3"},
}};

// Gives nullopt when the file cannot be opened or reading fails; an empty file gives an empty
// string.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

// The HTML goes in as UTF-8 with quoted-printable encoding, matching the charset the header's meta
// tag declares.
vmime::shared_ptr<vmime::bodyPart> MakeHtmlPart(const std::string& html) {
    auto part = vmime::make_shared<vmime::bodyPart>();
    part->getBody()->setContents(vmime::make_shared<vmime::stringContentHandler>(html),
                                 vmime::mediaType(vmime::mediaTypes::TEXT, vmime::mediaTypes::TEXT_HTML),
                                 vmime::charset(vmime::charsets::UTF_8),
                                 vmime::encoding(vmime::encodingTypes::QUOTED_PRINTABLE));
    return part;
}

// The picture is sent base64-encoded and inline under its file name. Its Content-ID is what the
// HTML's cid: reference names, so that mail readers can place it.
vmime::shared_ptr<vmime::bodyPart> MakePicturePart(const TPicture& picture, const std::string& data) {
    auto part = vmime::make_shared<vmime::bodyPart>();
    part->getBody()->setContents(vmime::make_shared<vmime::stringContentHandler>(data),
                                 vmime::mediaType(vmime::mediaTypes::IMAGE, vmime::mediaTypes::IMAGE_JPEG));
    part->getBody()->setEncoding(vmime::encoding(vmime::encodingTypes::BASE64));
    auto header = part->getHeader();
    auto disposition = vmime::dynamicCast<vmime::contentDispositionField>(header->ContentDisposition());
    disposition->setValue(vmime::contentDisposition(vmime::contentDispositionTypes::INLINE));
    disposition->setFilename(vmime::word(picture.FileName));
    header->ContentId()->setValue(vmime::messageId(picture.ContentId, ""));
    return part;
}

}  // namespace

// body_ already holds the page header, so rows added later land inside its table.
TEmail::TEmail(TStringArray recipients)
    : body_(kHeaderText), recipients_(std::move(recipients)), filesFolder_(DefaultFilesFolder()) {}

// Looks for the folder next to the running program via /proc/self/exe. If that link cannot be
// read, it falls back to "Files" relative to the working directory.
std::filesystem::path TEmail::DefaultFilesFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "Files";
    }
    return program.parent_path() / "Files";
}

// ColSpan of 2 or more wins over Width: a cell with ColSpan 2 and Width 300 gets only colspan="2".
// Text is written as HTML, so markup such as &nbsp; passes through.
void TEmail::AddRow(const TEmailRow& row) {
    body_ += "<tr>";
    for (const TEmailCell& cell : row) {
        body_ += "<td ";
        if (cell.ColSpan >= 2) {
            body_ += "colspan=\"" + std::to_string(cell.ColSpan) + "\" ";
        } else if (cell.Width > 0) {
            body_ += "width=\"" + std::to_string(cell.Width) + "\" ";
        }
        if (cell.BgColor != kNoColor) {
            body_ += "bgcolor=\"" + cell.BgColor + "\" ";
        }
        body_ += ">";
        body_ += cell.Bold ? "<b>" + cell.Text + "</b>" : cell.Text;
        body_ += "</td>";
    }
    body_ += "</tr>";
}

void TEmail::EmptyRow() {
    FullRow("&nbsp;", kNoColor, false);
}

// Spans both columns of the two-column layout that LabelRow uses.
void TEmail::FullRow(const std::string& text, const std::string& color, bool bold) {
    AddRow({TEmailCell{.Text = text, .Width = 0, .BgColor = color, .Bold = bold, .ColSpan = 2}});
}

void TEmail::LabelRow(const std::string& label, const std::string& value) {
    // 220 + 501 = 721, the width of the table that kHeaderText opens.
    AddRow({TEmailCell{.Text = label, .Width = 220, .BgColor = "#EBEBEB", .Bold = true, .ColSpan = 1},
            TEmailCell{.Text = value, .Width = 501, .BgColor = kNoColor, .Bold = false, .ColSpan = 1}});
}

// Returns a closed copy and leaves body_ open.
std::string TEmail::CloseBody() const {
    return body_ + kClosingText;
}

void TEmail::SetSubject(vmime::message& message, const std::string& subject) {
    // The subject is encoded as UTF-8 so that accented text survives.
    message.getHeader()->Subject()->setValue(
        vmime::text::newFromString(subject, vmime::charset(vmime::charsets::UTF_8)));
}

vmime::shared_ptr<vmime::message> TEmail::BuildMessage() const {
    // The mail platform is set up before any vmime object is made.
    EnsureMailPlatform();
    auto message = vmime::make_shared<vmime::message>();
    auto header = message->getHeader();

    header->MimeVersion()->setValue(vmime::string(vmime::SUPPORTED_MIME_VERSION));
    header->Date()->setValue(vmime::datetime::now());
    header->MessageId()->setValue(vmime::messageId::generateId());
    // The sender has only a display name, with an empty email address.
    header->From()->setValue(vmime::mailbox(vmime::text(kSenderName), vmime::emailAddress()));

    vmime::addressList to;
    for (const std::string& recipient : recipients_) {
        // The server would refuse the whole message for one malformed address.
        if (!IsValidEmailAddress(recipient)) {
            // Empty addresses are dropped silently; only non-empty invalid ones are logged.
            if (!recipient.empty()) {
                Log(TLogLevel::Warning, "mail", "leaving out the invalid recipient address \"" + recipient + "\"");
            }
            continue;
        }
        to.appendAddress(vmime::make_shared<vmime::mailbox>(vmime::emailAddress(recipient)));
    }
    header->To()->setValue(to);

    // multipart/related with type text/html makes the first part, the HTML, the root that the
    // picture parts belong to.
    auto contentType = vmime::dynamicCast<vmime::contentTypeField>(header->ContentType());
    contentType->setValue(
        vmime::mediaType(vmime::mediaTypes::MULTIPART, vmime::mediaTypes::MULTIPART_RELATED));
    contentType->appendParameter(vmime::make_shared<vmime::parameter>("type", "text/html"));

    auto body = message->getBody();
    body->appendPart(MakeHtmlPart(CloseBody()));
    // A picture that cannot be read only spoils the look of the message: send it without that part.
    for (const TPicture& picture : kPictures) {
        if (const auto data = ReadFile(filesFolder_ / picture.FileName)) {
            body->appendPart(MakePicturePart(picture, *data));
        }
    }
    return message;
}
