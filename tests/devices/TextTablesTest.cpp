// Every text table of the program, both languages each.
#include <gtest/gtest.h>

#include <regex>

#include "Pages.h"
#include "devices/DevicePages.h"
#include "core/ConfigurationPage.h"
#include "core/MainPage.h"
#include "core/TextTable.h"
#include "core/UserRegister.h"
#include "helpdesk/RequestCustomFieldsPage.h"
#include "helpdesk/RequestLibrary.h"
#include "helpdesk/RequestTypeRegister.h"
#include "occurrences/OccurrenceInsert.h"
#include "occurrences/CustomFieldsPage.h"
#include "occurrences/OccurrenceTypeRegister.h"

namespace {

// Checks that every entry of every registered text table has Portuguese and English text, and that
// both carry the same %d and %s placeholders in the same order, so either language can be
// formatted with the same arguments.
TEST(TextTablesTest, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
    const std::regex placeholder("%[ds]");
    // Concatenates a text's placeholders in order; for example "%s de %d" gives "%s%d", which
    // differs from "%d%s".
    const auto placeholders = [&](std::string_view text) {
        std::string found;
        for (std::cregex_iterator it(text.data(), text.data() + text.size(), placeholder), end; it != end; ++it) {
            found += it->str();
        }
        return found;
    };
    // Naming the pages links them in, and with them their tables.
    RegisterAllPages();
    EXPECT_TRUE(HelpDeskTexts.Has("IDS_2040"));
    const auto tables = AllTextTables();
    // At least ten tables must be found, so the loop cannot pass by seeing none.
    EXPECT_GE(tables.size(), 10u);
    for (const TTextTable* table : tables) {
        for (const TTextEntry& entry : table->Entries()) {
            EXPECT_FALSE(entry.Portuguese.empty()) << table->Name() << " " << entry.Id;
            EXPECT_FALSE(entry.English.empty()) << table->Name() << " " << entry.Id;
            EXPECT_EQ(placeholders(entry.Portuguese), placeholders(entry.English)) << table->Name() << " " << entry.Id;
        }
    }
}

}  // namespace
