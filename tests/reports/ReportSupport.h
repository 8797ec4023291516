#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading the printed PDF back as a person would: its text per page (pdftotext) and its pixels (pdftoppm).

// The text of every page, laid out as printed; throws when pdftotext refuses the file.
std::vector<std::string> PdfPages(const std::string& pdf);

// How many pictures the document embeds (pdfimages -list).
int PdfPictureCount(const std::string& pdf);

// The first page at 72 dots per inch, 8-bit RGB rows top to bottom.
struct TPagePixels {
    unsigned Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    // The grey level at a point given in inches from the top-left corner.
    unsigned Grey(double left, double top) const;
};
TPagePixels PdfFirstPagePixels(const std::string& pdf);
