/*
 * Checks the functions that turn occurrence records into report data by rendering their output and
 * reading the PDF text back. Item and Header build fixed inputs whose dates, names and cameras the
 * expectations look for. Each test calls a Print function, renders the result with RenderReport
 * and searches the first page. Where both languages are covered, language 1 is Portuguese and
 * language 2 is English. The Name functions, which give each printout's title, are checked
 * alongside.
 */
#include <gtest/gtest.h>

#include "reports/Printouts.h"
#include "reports/Reports.h"
#include "tests/reports/ReportSupport.h"

namespace {

// Builds an occurrence with two cameras, a type and an operator. The owner's record is filled only
// when owner is not -1, so Item(42, -1) leaves it at its default.
TOccurrencePrintItem Item(int32_t code, int32_t owner, TMultiStringArray custom = {}) {
    TOccurrencePrintItem item;
    item.Occurrence.CODE = code;
    item.Occurrence.OCCURRENCE_DATE = EncodeDateTime({2026, 12, 11, 22, 10, 5, 0});
    item.Occurrence.DATE = EncodeDate(2026, 12, 12);
    item.Occurrence.OWNER = owner;
    item.Occurrence.OCCURRENCE = "Descrição " + std::to_string(code);
    item.Occurrence.ARRANGEMENTS = "Providência " + std::to_string(code);
    for (const char* name : {"Portaria", "Pátio"}) {
        TOccurrenceCameraData camera;
        camera.Camera.NAME = name;
        camera.Camera.DESCRIPTION = std::string("Câmera ") + name;
        item.Occurrence.Cameras.push_back(camera);
    }
    item.Type.CODE = 2;
    item.Type.NAME = "Intrusão";
    item.Operator.CODE = 3;
    item.Operator.NAME = "Joana Dória";
    if (owner != -1) {
        item.Owner.CODE = 8;
        item.Owner.NAME = "Otília Autora";
    }
    item.CustomValues = std::move(custom);
    return item;
}

// Language 2 gives the English title and any other value the Portuguese one; the fixed time is
// expected back as 13/12/2026 09:30:00.
TPrintHeader Header(int language) {
    return {language, language == 2 ? "Search result" : "Resultado da pesquisa", "Central São João", "",
            EncodeDateTime({2026, 12, 13, 9, 30, 0, 0})};
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(PrintoutsTest, TheListPrintsEachOccurrenceWithItsOwnValuesInBothLanguages) {
    const std::vector<TOccurrencePrintItem> items = {Item(41, 8, {{"Setor", "Bloco B"}, {"Turno", "Noite, Madrugada"}}),
                                                     Item(42, -1)};
    for (const int language : {1, 2}) {
        SCOPED_TRACE(language);
        const TMultiStringArray data = OccurrenceListPrint(Header(language), items);
        const std::string text = PdfPages(RenderReport(TReportKind::OccurrenceList, data)).at(0);
        const bool english = language == 2;
        for (const std::string& expected :
             {std::string(english ? "Occurrence: 41" : "Ocorrência: 41"), std::string(english ? "Occurrence: 42" : "Ocorrência: 42"),
              std::string(english ? "Occurrence date:" : "Data da ocorrência:"), std::string("11/12/2026 22:10:05"),
              std::string("12/12/2026"), std::string("Joana Dória"), std::string("Intrusão"),
              std::string("Descrição 41"), std::string("Providência 42"), std::string("Setor:"),
              std::string("Noite, Madrugada"), std::string(english ? "Date: 13/12/2026 09:30:00" : "Data: 13/12/2026 09:30:00"),
              std::string(english ? "Page 1 / 1" : "Página 1 / 1"), std::string("Central São João")})
            EXPECT_TRUE(Has(text, expected)) << expected << "\n" << text;
        EXPECT_FALSE(Has(text, "Otília")) << "the list does not print the recorder";
        // Occurrence 41's custom value must appear before occurrence 42's heading, which shows it
        // prints under its own occurrence.
        EXPECT_LT(text.find("Bloco B"), text.find(english ? "Occurrence: 42" : "Ocorrência: 42"));
    }
    EXPECT_EQ(OccurrenceListPrintName(1), "Lista de ocorrências");
    EXPECT_EQ(OccurrenceListPrintName(2), "Occurrence list");
}

TEST(PrintoutsTest, TheDetailPrintsEveryFieldTheCamerasAndTheRecorderOnlyWhenThereIsOne) {
    const std::string withOwner = PdfPages(RenderReport(
        TReportKind::OccurrenceDetail, OccurrenceDetailPrint(Header(2), Item(41, 8, {{"Setor", "Bloco B"}})))).at(0);
    for (const char* expected : {"Search result", "Occurrence date", "11/12/2026 22:10:05", "Registration date",
                                 "2 - Intrusão", "3 - Joana Dória", "Author", "8 - Otília Autora", "Descrição 41",
                                 "Measures", "Providência 41", "Setor", "Bloco B", "Cameras", "Page 1 / 1"})
        EXPECT_TRUE(Has(withOwner, expected)) << expected << "\n" << withOwner;
    EXPECT_FALSE(Has(withOwner, "Number")) << "the number is the title's";
    // Never run together.
    EXPECT_TRUE(Has(withOwner, "Portaria - Câmera Portaria; Pátio - Câmera Pátio")) << withOwner;

    // Item(42, -1) has no owner, so the Portuguese author caption still prints but no "code -
    // name" value follows it. The "0 -" check makes sure an empty owner record is not printed with
    // a zero code.
    const std::string withoutOwner =
        PdfPages(RenderReport(TReportKind::OccurrenceDetail, OccurrenceDetailPrint(Header(1), Item(42, -1)))).at(0);
    EXPECT_TRUE(Has(withoutOwner, "Autor"));
    EXPECT_FALSE(Has(withoutOwner, "0 -")) << withoutOwner;
    EXPECT_TRUE(Has(withoutOwner, "Câmeras"));
    EXPECT_EQ(OccurrenceDetailPrintName(1, 42), "Ocorrência 42");
    EXPECT_EQ(OccurrenceDetailPrintName(2, 42), "Occurrence 42");
}

TEST(PrintoutsTest, TheRequestPrintsThePageRowsUnderItsNumberedTitle) {
    // The third row is fully blank and the fourth has a caption with no value; the pixel check
    // below expects only the fourth to be drawn as a silver heading.
    const TMultiStringArray rows = {{"Número", "5"}, {"Problema", "Câmera 12 sem imagem"}, {"", ""},
                                    {"Reserva do chamado", ""}, {"Reservado por", "4 - Tião Técnico"}};
    for (const int language : {1, 2}) {
        SCOPED_TRACE(language);
        // RequestPrint takes the request number apart from the rows, and the title shows it as
        // "nr: 5" or "n: 5". The body starts at 2.8 inches with 0.2-inch rows, so the fourth row's
        // middle is 2.8 + 0.6 + 0.1 = 3.5 inches, which is pixel row 252 at 72 dpi. The value 0xC0
        // there is silver grey.
        const std::string pdf = RenderReport(TReportKind::Request, RequestPrint(Header(language), 5, rows));
        const std::string text = PdfPages(pdf).at(0);
        for (const std::string& expected :
             {std::string(language == 2 ? "View of request nr: 5" : "Visualização do chamado n: 5"),
              std::string(language == 2 ? "Page 1 / 1" : "Página 1 / 1"), std::string("Câmera 12 sem imagem"),
              std::string("Reserva do chamado"), std::string("4 - Tião Técnico")})
            EXPECT_TRUE(Has(text, expected)) << expected << "\n" << text;
        // The heading is the fourth row of the body.
        EXPECT_EQ(PdfFirstPagePixels(pdf).Grey(7.5, 2.8 + 0.2 * 3 + 0.1), 0xC0u);
    }
    EXPECT_EQ(RequestPrintName(1, 5), "Chamado n.5");
    EXPECT_EQ(RequestPrintName(2, 5), "Request nr.5");
}

}  // namespace
