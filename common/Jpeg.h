#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A picture as 8-bit RGB pixels, rows top to bottom, 3 bytes a pixel.
struct TRgbImage {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<uint8_t> Pixels;
};

// Pictures larger than this are refused instead of exhausting memory.
constexpr uint64_t kMaxImagePixels = 1 << 25;

// Decodes a JPEG file; false for anything libjpeg cannot read and for pictures over kMaxImagePixels.
bool DecodeJpeg(std::string_view data, TRgbImage& image);
// The picture as a JPEG file of that quality (1-100); empty when libjpeg fails.
std::string EncodeJpeg(const TRgbImage& image, int quality);
