/*
 * Reads a rendered PDF back through the poppler command-line tools. Each reader writes the PDF
 * into a fresh temporary folder, runs one tool through the shell with Run, and parses the file the
 * tool leaves there. A tool that exits non-zero makes the reader throw std::runtime_error.
 */
#include "tests/reports/ReportSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/SmtpSink.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the PDF into folder and runs the tool on it; the temporary paths hold no blanks or quotes.
void Run(const TTempFolder& folder, const std::string& pdf, const std::string& command) {
    std::ofstream(folder.Path() / "report.pdf", std::ios::binary) << pdf;
    // The shell changes into the folder first so the tool can use bare file names; the tool's
    // error output is discarded.
    const std::string line = "cd '" + folder.Path().string() + "' && " + command + " 2>/dev/null";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

}  // namespace

std::vector<std::string> PdfPages(const std::string& pdf) {
    TTempFolder folder;
    Run(folder, pdf, "pdftotext -enc UTF-8 -layout report.pdf report.txt");
    std::vector<std::string> pages;
    std::stringstream text(ReadAll(folder.Path() / "report.txt"));
    // pdftotext ends every page with a form feed, so splitting on it gives one piece per page.
    for (std::string page; std::getline(text, page, '\f');)
        pages.push_back(page);
    // A final piece holding only blanks and newlines is not a page and is dropped; an empty page
    // in the middle would stay.
    if (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos)
        pages.pop_back();  // after the last form feed
    return pages;
}

int PdfPictureCount(const std::string& pdf) {
    TTempFolder folder;
    Run(folder, pdf, "pdfimages -list report.pdf > list.txt");
    std::stringstream list(ReadAll(folder.Path() / "list.txt"));
    int lines = 0;
    for (std::string line; std::getline(list, line);)
        ++lines;
    return lines - 2;  // two heading lines
}

TPagePixels PdfFirstPagePixels(const std::string& pdf) {
    TTempFolder folder;
    Run(folder, pdf, "pdftoppm -r 72 -f 1 -l 1 -singlefile report.pdf page");
    const std::string ppm = ReadAll(folder.Path() / "page.ppm");
    std::istringstream in(ppm);
    std::string magic;
    unsigned maximum = 0;
    TPagePixels page;
    in >> magic >> page.Width >> page.Height >> maximum;
    // Skips the single whitespace byte that ends a binary PPM header, so tellg then points at the
    // first pixel.
    in.get();
    if (magic != "P6" || maximum != 255)
        throw std::runtime_error("unexpected pdftoppm output");
    page.Rgb.assign(ppm.begin() + in.tellg(), ppm.end());
    // The size_t cast keeps the product from overflowing unsigned; for example, a 612 by 792 page
    // needs 1,454,112 bytes.
    if (page.Rgb.size() != size_t{page.Width} * page.Height * 3)
        throw std::runtime_error("short pdftoppm output");
    return page;
}

unsigned TPagePixels::Grey(double left, double top) const {
    // At 72 dots per inch one inch is 72 pixels, so (7.5, 3.5) reads column 540, row 252; the grey
    // level is the integer average of the three channels.
    const auto x = static_cast<size_t>(left * 72), y = static_cast<size_t>(top * 72);
    const uint8_t* pixel = Rgb.data() + (y * Width + x) * 3;
    return (unsigned{pixel[0]} + pixel[1] + pixel[2]) / 3;
}
