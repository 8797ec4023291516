/*
 * Builds the e-mail that gives a user a new password. The constructor lays out the body rows from
 * the text table in the given language, and BuildMessage adds the subject to the message the base
 * class builds.
 */
#include "core/LostPasswordEmail.h"

#include "web/Html.h"

TLostPasswordEmail::TLostPasswordEmail(TStringArray recipients, const std::string& userName,
                                       const std::string& newPassword, const TTextTable& texts, int language)
    : TEmail(std::move(recipients)), Subject_(texts.Text("IDS_3006", language)) {
    EmptyRow();
    FullRow(texts.Text("IDS_3000", language), "#", false);
    FullRow(texts.Text("IDS_3001", language), "#", false);
    FullRow(texts.Text("IDS_3002", language), "#", false);
    EmptyRow();
    // The rows are HTML: the user name is the user's own text.
    LabelRow(texts.Text("IDS_3003", language), HtmlEscape(userName));
    LabelRow(texts.Text("IDS_3004", language), HtmlEscape(newPassword));
    EmptyRow();
    FullRow(texts.Text("IDS_3005", language), "#", false);
}

vmime::shared_ptr<vmime::message> TLostPasswordEmail::BuildMessage() const {
    auto message = TEmail::BuildMessage();
    // The subject was looked up once in the constructor, in the same language as the body rows.
    SetSubject(*message, Subject_);
    return message;
}
