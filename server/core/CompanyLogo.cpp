#include "core/CompanyLogo.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/Files.h"
#include "common/Jpeg.h"

namespace {

constexpr int kStoredQuality = 92;
constexpr int kPreviewQuality = 85;
// A small picture stored with more bytes than this (metadata, data after its end) is encoded again.
constexpr size_t kPreviewMaxBytes = 64 * 1024;

bool StartsWith(const std::string& data, std::string_view magic) {
    return data.size() >= magic.size() && std::string_view(data).substr(0, magic.size()) == magic;
}

constexpr std::string_view kJpegMagic("\xFF\xD8\xFF", 3);
constexpr std::string_view kPngMagic("\x89PNG\r\n\x1A\n", 8);

// Decodes a PNG onto a white background; false when libpng cannot read all of it.
bool DecodePng(const std::string& data, TRgbImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size()))
        return false;
    if (uint64_t{png.width} * png.height > kMaxImagePixels || png.width == 0 || png.height == 0) {
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.Width = png.width;
    image.Height = png.height;
    image.Pixels.resize(PNG_IMAGE_SIZE(png));
    const png_color white{255, 255, 255};
    // finish_read frees the reader in every outcome.
    return png_image_finish_read(&png, &white, image.Pixels.data(), 0, nullptr) != 0;
}

// Box filter: every target pixel is the mean of the source pixels it covers.
TRgbImage ScaledDown(const TRgbImage& source, unsigned width, unsigned height) {
    TRgbImage target;
    target.Width = width;
    target.Height = height;
    target.Pixels.resize(size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y) {
        const unsigned top = static_cast<unsigned>(uint64_t{y} * source.Height / height);
        const unsigned bottom =
            std::max(top + 1, static_cast<unsigned>(uint64_t{y + 1} * source.Height / height));
        for (unsigned x = 0; x < width; ++x) {
            const unsigned left = static_cast<unsigned>(uint64_t{x} * source.Width / width);
            const unsigned right = std::max(left + 1, static_cast<unsigned>(uint64_t{x + 1} * source.Width / width));
            uint64_t sum[3] = {0, 0, 0};
            for (unsigned sy = top; sy < bottom; ++sy) {
                const uint8_t* pixel = source.Pixels.data() + (size_t{sy} * source.Width + left) * 3;
                for (unsigned sx = left; sx < right; ++sx, pixel += 3) {
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pixel[c];
                }
            }
            const uint64_t count = uint64_t{bottom - top} * (right - left);
            uint8_t* out = target.Pixels.data() + (size_t{y} * width + x) * 3;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return target;
}

}  // namespace

TLogoCheck PrepareCompanyLogo(const std::string& path, std::string& jpeg) {
    // The size on disk, not the one announced, decides; a file past the limit is never read.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return TLogoCheck::NotAPicture;
    if (static_cast<uint64_t>(info.st_size) > kCompanyLogoMaxBytes)
        return TLogoCheck::TooLarge;
    std::ifstream file(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() > kCompanyLogoMaxBytes)
        return TLogoCheck::TooLarge;
    TRgbImage image;
    if (StartsWith(data, kJpegMagic)) {
        if (!DecodeJpeg(data, image))
            return TLogoCheck::NotAPicture;
        jpeg = std::move(data);
        return TLogoCheck::Accepted;
    }
    if (StartsWith(data, kPngMagic) && DecodePng(data, image)) {
        jpeg = EncodeJpeg(image, kStoredQuality);
        return jpeg.empty() ? TLogoCheck::NotAPicture : TLogoCheck::Accepted;
    }
    return TLogoCheck::NotAPicture;
}

void StoreCompanyLogo(const std::string& folder, const std::string& jpeg) {
    std::filesystem::create_directories(folder);
    WriteFileAtomically(folder, kCompanyLogoFile, jpeg);
}

std::string CompanyLogoPreview(const std::string& folder, unsigned side) {
    const std::string stored = LoadCompanyLogo(folder, false);
    TRgbImage image;
    if (stored.empty() || side == 0 || !DecodeJpeg(stored, image))
        return {};
    unsigned width = image.Width;
    unsigned height = image.Height;
    if (width > side || height > side) {
        // The longer side becomes side; the other keeps the proportion, at least one pixel.
        const bool wide = width >= height;
        width = wide ? side : std::max(1u, static_cast<unsigned>(uint64_t{image.Width} * side / image.Height));
        height = wide ? std::max(1u, static_cast<unsigned>(uint64_t{image.Height} * side / image.Width)) : side;
    } else if (stored.size() <= kPreviewMaxBytes) {
        return stored;
    }
    // Encoded again, so that the page never carries more than the picture it shows.
    const bool scaled = width != image.Width || height != image.Height;
    return EncodeJpeg(scaled ? ScaledDown(image, width, height) : image, kPreviewQuality);
}
