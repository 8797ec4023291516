#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Languages of the system: 1 Portuguese (Brazil), 2 English.
enum TLanguage : int { lgPortuguese = 1, lgEnglish = 2 };

struct TTextEntry {
    std::string_view Id;  // IDS_nnnn, or a control's name for its caption
    std::string_view Portuguese;
    std::string_view English;
};

// One page's (or the session's, or the controller's) texts in both languages.
class TTextTable {
public:
    TTextTable(std::string_view name, std::span<const TTextEntry> entries);
    TTextTable(const TTextTable&) = delete;
    TTextTable& operator=(const TTextTable&) = delete;

    std::string_view Name() const { return Name_; }
    std::span<const TTextEntry> Entries() const { return Entries_; }
    // The text in the language; an unknown id is a programming error and throws std::out_of_range.
    std::string Text(std::string_view id, int language) const;
    bool Has(std::string_view id) const;

private:
    std::string_view Name_;
    std::span<const TTextEntry> Entries_;
};

// Every table of the program, for the check that each one has both languages.
std::vector<const TTextTable*> AllTextTables();

// printf-style filling of a text's %d and %s in order.
std::string FormatText(std::string_view format, const std::vector<std::string>& values);
