#pragma once

#include <algorithm>
#include <array>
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

// Several tables' entries as one: the texts a group of pages shares joined to each page's own.
template <size_t... Sizes>
constexpr auto JoinTexts(const std::array<TTextEntry, Sizes>&... parts) {
    std::array<TTextEntry, (Sizes + ...)> joined{};
    size_t next = 0;
    ((std::ranges::copy(parts, joined.begin() + next), next += Sizes), ...);
    return joined;
}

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
