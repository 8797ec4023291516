/*
 * Tests RenderReport directly with hand-built report data, then reads the PDF back as text or
 * pixels to check what was printed. The builders assemble each kind's arrays: a header row, then a
 * second array of occurrence groups or caption/value pairs, and for lists a third array of custom
 * value triples. The tests cover each kind's printed frame and captions, where custom values land,
 * and page breaks in long lists, details and values. They also cover silver headings, literal
 * database text, rejection of malformed data, embedded pictures and rendering from several threads
 * at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/Files.h"
#include "common/Jpeg.h"
#include "reports/Reports.h"
#include "tests/reports/ReportSupport.h"
#include "tests/support/SmtpSink.h"

namespace {

// Captions holds eight strings: index 0 prefixes the occurrence number in each heading, and
// indexes 1 to 7 are the captions copied into every group.
struct TLanguage {
    std::string Page, Footer, Date;
    TStringArray Captions;  // heading pattern prefix and the seven captions of an occurrence
};
const TLanguage kPortuguese{"Página", "Quorvex - Sistema de Segurança Digital", "Data: 12/12/2026 14:30",
                            {"Ocorrência: ", "Data da ocorrência: ", "Data do cadastro: ", "Operador: ", "Autor: ",
                             "Tipo de ocorrência: ", "Ocorrência: ", "Providências: "}};
const TLanguage kEnglish{"Page", "Quorvex - IP Surveillance System", "Date: 12/12/2026 14:30",
                         {"Occurrence: ", "Occurrence date: ", "Registration date: ", "Operator: ", "Author: ",
                          "Occurrence type: ", "Occurrence: ", "Measures: "}};

struct TListedOccurrence {
    int Code;
    std::string Description = "Portão aberto";
    std::vector<std::pair<std::string, std::string>> Custom;
};

// Each occurrence adds sixteen values to data[1]: code, heading, seven captions, then the two
// dates, operator, owner, type, description and measures. Each custom pair adds a (code, field,
// value) triple to data[2]. The fixed owner value lets the list tests check that the author is not
// printed.
TMultiStringArray OccurrenceList(const TLanguage& language, const std::vector<TListedOccurrence>& occurrences,
                                 const std::string& company = "Central São João", const std::string& logo = {}) {
    TMultiStringArray data(3);
    data[0] = {"Lista / List", company, language.Footer, language.Page, logo, language.Date};
    for (const TListedOccurrence& occurrence : occurrences) {
        const std::string code = std::to_string(occurrence.Code);
        data[1].push_back(code);
        data[1].push_back(language.Captions[0] + code);
        data[1].insert(data[1].end(), language.Captions.begin() + 1, language.Captions.end());
        for (const char* value : {"11/12/2026 22:10", "12/12/2026 08:00", "Joana Dória", "Owner Otília", "Intrusão"})
            data[1].push_back(value);
        data[1].push_back(occurrence.Description);
        data[1].push_back("Vigilante acionado");
        for (const auto& [field, value] : occurrence.Custom)
            data[2].insert(data[2].end(), {code, field, value});
    }
    return data;
}

// The header row has eight entries, with the camera caption and camera list at indexes 5 and 6.
// The body is caption/value pairs, and the kind test expects the "Número" pair not to be printed.
TMultiStringArray OccurrenceDetail(const TLanguage& language) {
    return {{"", "Central São João", "Detalhe da ocorrência", language.Footer, language.Page, "Câmeras",
             "Portaria - Entrada principal", language.Date},
            {"Número", "41", "Data da ocorrência", "11/12/2026 22:10", "Operador", "3 - Joana Dória",
             "Ocorrência", "Cão solto no pátio"}};
}

// Request data is a six-entry header whose title is already numbered, followed by the rows as flat
// caption/value pairs.
TMultiStringArray RequestReport(const TStringArray& rows) {
    return {{"", "Central São João", "Visualização do chamado n: 5", kPortuguese.Footer, kPortuguese.Page,
             kPortuguese.Date},
            rows};
}

// Joins the pages without a separator so that order and counts can be checked across page breaks.
std::string AllText(const std::vector<std::string>& pages) {
    std::string all;
    for (const std::string& page : pages)
        all += page;
    return all;
}

// One row of the kind test: the data to render, the texts that must appear on its single page and
// the texts that must not.
struct TKindCase {
    const char* Name;
    TReportKind Kind;
    TMultiStringArray Data;
    std::vector<std::string> Printed;
    std::vector<std::string> NotPrinted;
};

TEST(ReportsTest, EachKindPrintsItsFrameCaptionsAndValues) {
    const std::vector<TKindCase> cases = {
        {"chart", TReportKind::Chart,
         {{"Ocorrências por tipo", "Central São João", kPortuguese.Footer, "Total: 17", "Página", "", "",
           "Período", "01/12/2026 a 12/12/2026"}},
         {"Ocorrências por tipo", "Central São João", "Sistema de Segurança Digital", "Total: 17",
          "Período: 01/12/2026 a 12/12/2026", "Página 1 / 1"},
         {}},
        {"detail, Portuguese", TReportKind::OccurrenceDetail, OccurrenceDetail(kPortuguese),
         {"Detalhe da ocorrência", "Data: 12/12/2026 14:30", "Data da ocorrência", "11/12/2026 22:10",
          "3 - Joana Dória", "Cão solto no pátio", "Câmeras", "Portaria - Entrada principal", "Página 1 / 1"},
         {"Número"}},
        {"detail, English", TReportKind::OccurrenceDetail, OccurrenceDetail(kEnglish),
         {"IP Surveillance System", "Date: 12/12/2026 14:30", "Page 1 / 1"},
         {"Página"}},
        {"list, Portuguese", TReportKind::OccurrenceList, OccurrenceList(kPortuguese, {{7}}),
         {"Ocorrência: 7", "Data da ocorrência:", "11/12/2026 22:10", "Data do cadastro:", "12/12/2026 08:00",
          "Operador:", "Joana Dória", "Tipo de ocorrência:", "Intrusão", "Portão aberto", "Providências:",
          "Vigilante acionado", "Página 1 / 1"},
         {"Autor", "Otília"}},
        {"list, English", TReportKind::OccurrenceList, OccurrenceList(kEnglish, {{7}}),
         {"Occurrence: 7", "Occurrence date:", "Registration date:", "Operator:", "Occurrence type:", "Measures:",
          "Page 1 / 1"},
         {"Author", "Otília"}},
        {"request", TReportKind::Request,
         RequestReport({"Número", "5", "Reserva do chamado", "", "Reservado por", "4 - Técnico Tião"}),
         {"Visualização do chamado n: 5", "Número", "Reserva do chamado", "4 - Técnico Tião", "Página 1 / 1"},
         {}},
    };
    for (const TKindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string pdf = RenderReport(c.Kind, c.Data);
        // Every rendered document must start with the PDF signature before its text is read back.
        ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
        const auto pages = PdfPages(pdf);
        ASSERT_EQ(pages.size(), 1u);
        for (const std::string& text : c.Printed)
            EXPECT_NE(pages[0].find(text), std::string::npos) << text << "\n" << pages[0];
        for (const std::string& text : c.NotPrinted)
            EXPECT_EQ(pages[0].find(text), std::string::npos) << text << "\n" << pages[0];
    }
}

TEST(ReportsTest, CustomValuesPrintUnderTheirOwnOccurrenceOnly) {
    const auto pages = PdfPages(RenderReport(
        TReportKind::OccurrenceList,
        OccurrenceList(kEnglish, {{101, "first", {{"Gate", "North"}, {"Shift", "Night"}}}, {102, "second", {}},
                                  {103, "third", {{"Gate", "South"}}}})));
    const std::string text = AllText(pages);
    // Returns where a text first appears and fails the test if it appears again, so each value is
    // tied to one place.
    const auto at = [&](const std::string& what) {
        const size_t position = text.find(what);
        EXPECT_NE(position, std::string::npos) << what;
        EXPECT_EQ(text.find(what, position + 1), std::string::npos) << what << " printed twice";
        return position;
    };
    const size_t first = at("Occurrence: 101"), second = at("Occurrence: 102"), third = at("Occurrence: 103");
    const size_t north = at("North"), night = at("Night"), south = at("South");
    // The ordering checks tie North and Night to occurrence 101 and South to 103, with nothing
    // printed under 102.
    EXPECT_TRUE(first < north && north < night && night < second) << text;
    EXPECT_TRUE(second < third && third < south) << text;
    EXPECT_NE(text.find("Gate:"), std::string::npos);
}

// Enough occurrences with wrapped texts for several pages: no occurrence is split and every page is numbered.
TEST(ReportsTest, LongListsBreakBetweenOccurrencesAndNumberEveryPage) {
    std::vector<TListedOccurrence> occurrences;
    for (int code = 1; code <= 40; ++code) {
        std::string description;
        // Descriptions have 20, 40, 60 or 0 words according to code % 4 (code 1 has 20, code 4 has
        // none), so the occurrences differ in height.
        for (int word = 0; word < 20 * (code % 4); ++word)
            description += "palavra" + std::to_string(word) + " ";
        occurrences.push_back({code, description, {{"Setor", "Bloco B"}, {"Fim", "fim-" + std::to_string(code)}}});
    }
    const auto pages = PdfPages(RenderReport(TReportKind::OccurrenceList, OccurrenceList(kPortuguese, occurrences)));
    ASSERT_GE(pages.size(), 3u);
    for (size_t page = 0; page < pages.size(); ++page) {
        const std::string number =
            "Página " + std::to_string(page + 1) + " / " + std::to_string(pages.size());
        EXPECT_NE(pages[page].find(number), std::string::npos) << number;
        EXPECT_NE(pages[page].find("Central São João"), std::string::npos);
    }
    for (int code = 1; code <= 40; ++code) {
        // The \b keeps "Ocorrência: 1" from matching inside "Ocorrência: 10". The occurrence's
        // last custom value, "fim-<code>", must sit on the same page as its heading.
        const std::regex heading("Ocorrência: " + std::to_string(code) + "\\b");
        const std::regex end("fim-" + std::to_string(code) + "\\b");
        int pagesWithHeading = 0;
        for (const std::string& page : pages) {
            if (!std::regex_search(page, heading))
                continue;
            ++pagesWithHeading;
            EXPECT_TRUE(std::regex_search(page, end)) << "occurrence " << code << " split across pages";
        }
        // Exactly one page per heading means no occurrence is printed twice or lost.
        EXPECT_EQ(pagesWithHeading, 1) << code;
    }
}

TEST(ReportsTest, ADetailTooLongForOnePageContinuesWithTheCamerasLast) {
    TMultiStringArray data = OccurrenceDetail(kEnglish);
    // Sixty pairs of over 300 characters each push the detail beyond one page; the camera list is
    // expected on the last page.
    for (int i = 0; i < 60; ++i)
        data[1].insert(data[1].end(), {"Campo " + std::to_string(i), std::string(300, 'x') + " fim"});
    const auto pages = PdfPages(RenderReport(TReportKind::OccurrenceDetail, data));
    ASSERT_GE(pages.size(), 2u);
    EXPECT_NE(pages.back().find("Page " + std::to_string(pages.size()) + " / " + std::to_string(pages.size())),
              std::string::npos);
    EXPECT_NE(pages.back().find("Portaria - Entrada principal"), std::string::npos);
    EXPECT_NE(pages.front().find("Campo 0"), std::string::npos);
}

// A value longer than a page continues on the next pages, every line printed once.
TEST(ReportsTest, AValueLongerThanAPageContinuesOnTheNextPages) {
    std::string longValue;
    // Tokens w10001 to w12500 are all six characters long and distinct, so each can be counted
    // exactly. At seven characters each with the blank, the value totals 17,500 characters, which
    // needs at least three pages.
    for (int word = 1; word <= 2500; ++word)
        longValue += "w" + std::to_string(10000 + word) + " ";
    const auto pages = PdfPages(RenderReport(TReportKind::Request, RequestReport({"Antes", "a", "Obs", longValue, "Depois", "z"})));
    ASSERT_GE(pages.size(), 3u);
    const std::string text = AllText(pages);
    for (int word = 1; word <= 2500; ++word) {
        const std::regex once("w" + std::to_string(10000 + word) + "\\b");
        const auto found = std::distance(std::sregex_iterator(text.begin(), text.end(), once), std::sregex_iterator());
        // A count of one checks that no line is repeated or dropped where the value is split
        // between pages.
        ASSERT_EQ(found, 1) << "w" << 10000 + word;
    }
    // The row after the long value follows it on the last page, and the footer repeats on each
    // page.
    EXPECT_NE(pages.back().find("Depois"), std::string::npos);
    for (const std::string& page : pages)
        EXPECT_NE(page.find("Quorvex - Sistema"), std::string::npos);
}

TEST(ReportsTest, RequestRowsWithACaptionAloneAreSilverHeadings) {
    const auto page = PdfFirstPagePixels(RenderReport(
        TReportKind::Request, RequestReport({"Solução do chamado", "", "Providências", "Cabo trocado", "", ""})));
    // Sampled right of the texts, in the middle of each row of the body.
    const auto row = [&](int index) { return page.Grey(7.5, 2.8 + 0.2 * index + 0.1); };
    // Only a caption with an empty value becomes a heading. Row 1 has a value and row 2 is fully
    // empty, so both stay white (0xFF), while row 0 is silver (0xC0).
    EXPECT_EQ(row(0), 0xC0u);
    EXPECT_EQ(row(1), 0xFFu);
    EXPECT_EQ(row(2), 0xFFu);
    EXPECT_EQ(page.Grey(7.5, 2.3), 0xC0u);  // the title bar
}

TEST(ReportsTest, TextFromTheDatabasePrintsAsTyped) {
    // Markup, entities and format specifiers must come out as the same characters rather than be
    // interpreted.
    const std::string hostile = "<b>x</b> & <span foreground=\"red\">%s %n {0} &amp;";
    const std::string text = AllText(PdfPages(
        RenderReport(TReportKind::Request, RequestReport({hostile, "valor \xff quebrado", "Obs", hostile}))));
    EXPECT_NE(text.find(hostile), std::string::npos) << text;
    EXPECT_NE(text.find("quebrado"), std::string::npos);
}

TEST(ReportsTest, DataThatDoesNotFitTheKindIsRefused) {
    // Both helpers start from valid data and replace one code, so each case differs from a good
    // report in a single place.
    const auto listWithCode = [](const std::string& code) {
        auto data = OccurrenceList(kEnglish, {{7, "x", {{"Gate", "North"}}}});
        data[1][0] = code;
        return data;
    };
    const auto listWithCustomCode = [](const std::string& code) {
        auto data = OccurrenceList(kEnglish, {{7, "x", {{"Gate", "North"}}}});
        data[2][0] = code;
        return data;
    };
    auto shortGroup = OccurrenceList(kEnglish, {{7}});
    shortGroup[1].pop_back();
    auto oddPairs = OccurrenceDetail(kEnglish);
    oddPairs[1].pop_back();
    auto brokenLogo = OccurrenceDetail(kEnglish);
    brokenLogo[0][0] = "BM not really a bitmap";
    // Each case breaks one rule. Codes must be plain digits without blanks and within range, and
    // groups must be complete. Detail pairs must be even, the request header full and the chart
    // non-empty. The logo must also be readable and the kind known.
    const std::vector<std::pair<const char*, std::pair<TReportKind, TMultiStringArray>>> cases = {
        {"letters in a code", {TReportKind::OccurrenceList, listWithCode("12a")}},
        {"blank before a code", {TReportKind::OccurrenceList, listWithCode(" 12")}},
        {"empty code", {TReportKind::OccurrenceList, listWithCode("")}},
        {"code out of range", {TReportKind::OccurrenceList, listWithCode("99999999999999999999")}},
        {"custom value code", {TReportKind::OccurrenceList, listWithCustomCode("sete")}},
        {"occurrence group short", {TReportKind::OccurrenceList, shortGroup}},
        {"no custom value list", {TReportKind::OccurrenceList, {OccurrenceList(kEnglish, {})[0], {}}}},
        {"detail pairs odd", {TReportKind::OccurrenceDetail, oddPairs}},
        {"request header short", {TReportKind::Request, {{"", "company"}, {}}}},
        {"chart without data", {TReportKind::Chart, {}}},
        {"logo unreadable", {TReportKind::OccurrenceDetail, brokenLogo}},
        {"unknown kind", {static_cast<TReportKind>(9), OccurrenceDetail(kEnglish)}},
    };
    for (const auto& [name, report] : cases)
        EXPECT_THROW(RenderReport(report.first, report.second), TReportError) << name;
}

TEST(ReportsTest, PicturesPrintInTheirBoxes) {
    TTempFolder folder;
    // The picture is 40 by 30 with red at 200 and green and blue at 0. Its average grey is about
    // 66, below 0x80, so a dark sample inside the logo box shows the logo was drawn there.
    TRgbImage red{40, 30, std::vector<uint8_t>(40 * 30 * 3, 0)};
    for (size_t i = 0; i < red.Pixels.size(); i += 3)
        red.Pixels[i] = 200;
    std::ofstream(folder.Path() / "COMPANY_LOGO.JPG", std::ios::binary) << EncodeJpeg(red, 90);
    const std::string files = folder.Path().string() + "/";
    for (const bool asBitmap : {true, false}) {
        // The logo is loaded in both forms that asBitmap selects, and either form must embed
        // exactly one picture.
        const std::string logo = LoadCompanyLogo(files, asBitmap);
        ASSERT_FALSE(logo.empty());
        const std::string pdf = RenderReport(TReportKind::OccurrenceList, OccurrenceList(kEnglish, {{7}}, "C", logo));
        EXPECT_EQ(PdfPictureCount(pdf), 1) << asBitmap;
        const auto page = PdfFirstPagePixels(pdf);
        EXPECT_LT(page.Grey(1.25, 1.25), 0x80u) << "the logo fills its box";
    }
    // The chart fills the body; the logo box stays empty without a logo.
    const TMultiStringArray chart = {{"Chart", "C", "Footer", "Total: 3", "Page", LoadCompanyLogo(files, true), "",
                                      "Period", "December"}};
    const auto chartPage = PdfFirstPagePixels(RenderReport(TReportKind::Chart, chart));
    EXPECT_LT(chartPage.Grey(4.0, 5.8), 0x80u);
    EXPECT_EQ(chartPage.Grey(1.25, 1.25), 0xFFu);

    // Without a logo nothing is embedded, and the text still prints.
    const std::string pdf = RenderReport(TReportKind::OccurrenceList, OccurrenceList(kEnglish, {{7}}));
    EXPECT_EQ(PdfPictureCount(pdf), 0);
    EXPECT_NE(PdfPages(pdf)[0].find("Occurrence: 7"), std::string::npos);
}

TEST(ReportsTest, ThreadsPrintAtTheSameTimeEachItsOwnDocument) {
    constexpr int kThreads = 4;
    std::vector<std::string> pdfs(kThreads);
    std::vector<std::string> errors(kThreads);
    {
        // The jthreads join when this block ends, so the results are read only after every thread
        // is done.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                try {
                    std::vector<TListedOccurrence> occurrences;
                    for (int code = 1; code <= 15; ++code)
                        occurrences.push_back({code, "Texto da central " + std::to_string(t)});
                    // Each thread renders its list three times and writes only its own slots of
                    // pdfs and errors, so the threads share no slot.
                    for (int round = 0; round < 3; ++round)
                        pdfs[t] = RenderReport(TReportKind::OccurrenceList,
                                               OccurrenceList(kPortuguese, occurrences, "Central " + std::to_string(t)));
                } catch (const std::exception& e) {
                    // Exceptions are kept as text because they cannot leave the thread; an empty
                    // string means the thread succeeded.
                    errors[t] = e.what();
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(errors[t], "");
        const std::string text = AllText(PdfPages(pdfs[t]));
        EXPECT_NE(text.find("Central " + std::to_string(t)), std::string::npos);
        EXPECT_NE(text.find("Texto da central " + std::to_string(t)), std::string::npos);
        EXPECT_NE(text.find("Ocorrência: 15"), std::string::npos);
        for (int other = 0; other < kThreads; ++other) {
            if (other != t) {
                // find is case-sensitive, so this document's own lowercase "central <t>"
                // descriptions cannot match. Finding another thread's company name here would mean
                // documents were mixed.
                EXPECT_EQ(text.find("Central " + std::to_string(other)), std::string::npos);
            }
        }
    }
}

}  // namespace
