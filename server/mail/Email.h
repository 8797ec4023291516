#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <vmime/message.hpp>

#include "common/Types.h"

// One cell of a row of the notification table.
struct TEmailCell {
    std::string Text;           // HTML, written as it is
    int32_t Width = 0;          // pixels; 0 = no width
    std::string BgColor = "#";  // "#" = no background colour
    bool Bold = false;
    int32_t ColSpan = 0;
};

using TEmailRow = std::vector<TEmailCell>;

// The HTML layout every notification shares: a header picture band, then a 721-pixel table filled row by row
// by the subclasses, sent as multipart/related with its three pictures.
class TEmail {
public:
    explicit TEmail(TStringArray recipients);
    virtual ~TEmail() = default;

    TEmail(const TEmail&) = default;
    TEmail& operator=(const TEmail&) = default;

    // A new message: the HTML part, then the pictures found in the files folder. The subject is left to the
    // subclass; the sender carries only the display name (the sending thread adds its address).
    virtual vmime::shared_ptr<vmime::message> BuildMessage() const;

    const TStringArray& GetRecipients() const { return recipients_; }

    // Folder holding background.jpg, header.jpg and emailheader.jpg; read when a message is built.
    const std::filesystem::path& GetFilesFolder() const { return filesFolder_; }
    void SetFilesFolder(std::filesystem::path folder) { filesFolder_ = std::move(folder); }

    // "Files" beside the running program.
    static std::filesystem::path DefaultFilesFolder();

    static constexpr const char* kSenderName = "Quorvex Telvora";

protected:
    void AddRow(const TEmailRow& row);
    void EmptyRow();
    void FullRow(const std::string& text, const std::string& color, bool bold);
    void LabelRow(const std::string& label, const std::string& value);

    // The whole HTML document: the body so far and the closing text.
    std::string CloseBody() const;

    static void SetSubject(vmime::message& message, const std::string& subject);

private:
    std::string body_;
    TStringArray recipients_;
    std::filesystem::path filesFolder_;
};
