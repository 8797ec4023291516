/*
 * Keeps the program's bilingual text tables in a registry that each table joins as it is
 * constructed, so AllTextTables can check all of them. Lookups scan a table's entries in order,
 * and FormatText fills printf-like placeholders from a list of strings.
 */
#include "core/TextTable.h"

#include <mutex>
#include <stdexcept>

namespace {

// Filled while the program's static tables are built, read-only afterwards.
std::mutex& RegistryMutex() {
    // These are function-local statics, so tables defined as globals in other translation units
    // find the mutex and vector already built, whatever the order of static initialisation.
    static std::mutex mutex;
    return mutex;
}

std::vector<const TTextTable*>& Registry() {
    static std::vector<const TTextTable*> tables;
    return tables;
}

}  // namespace

TTextTable::TTextTable(std::string_view name, std::span<const TTextEntry> entries) : Name_(name), Entries_(entries) {
    std::lock_guard lock(RegistryMutex());
    Registry().push_back(this);
}

std::string TTextTable::Text(std::string_view id, int language) const {
    for (const TTextEntry& entry : Entries_) {
        // The first entry with the id wins over later duplicates, and any language other than
        // lgEnglish gets the Portuguese text.
        if (entry.Id == id) return std::string(language == lgEnglish ? entry.English : entry.Portuguese);
    }
    throw std::out_of_range("text " + std::string(id) + " missing from table " + std::string(Name_));
}

bool TTextTable::Has(std::string_view id) const {
    for (const TTextEntry& entry : Entries_) {
        if (entry.Id == id) return true;
    }
    return false;
}

std::vector<const TTextTable*> AllTextTables() {
    std::lock_guard lock(RegistryMutex());
    return Registry();
}

std::string FormatText(std::string_view format, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // "%s of %d%%" with {"3", "10"} gives "3 of 10%". A placeholder without a value expands to
        // nothing, and "%x" or a final lone "%" is copied as is.
        if (format[i] == '%' && i + 1 < format.size()) {
            const char kind = format[i + 1];
            if (kind == 'd' || kind == 's') {
                if (next < values.size()) out += values[next++];
                ++i;
                continue;
            }
            if (kind == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
