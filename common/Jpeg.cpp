/*
 * Decodes JPEG bytes into a TRgbImage and encodes a TRgbImage back to JPEG in memory through
 * libjpeg. Both paths install an error manager whose error_exit longjmps back to the setjmp in
 * DecodeInto or EncodeInto, which then destroys the libjpeg object and returns false. The public
 * functions own the row vector and the output buffer, so the jump skips no C++ destructor.
 */
#include "common/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// manager must stay the first member: libjpeg hands back a pointer to it, which JpegFail casts to
// the whole struct.
struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

// Warnings about damaged data would go to stderr; a damaged picture is the caller's to judge.
void JpegQuiet(j_common_ptr) {}

void UseQuietErrors(jpeg_error_mgr& manager) {
    jpeg_std_error(&manager);
    manager.error_exit = JpegFail;
    manager.output_message = JpegQuiet;
}

// libjpeg reports errors by longjmp, so the functions below keep every C++ object they touch in the
// caller's frame, where the jump destroys nothing.
bool DecodeInto(std::string_view data, TRgbImage& image, std::vector<uint8_t>& row) {
    jpeg_decompress_struct info;
    TJpegError error;
    UseQuietErrors(error.manager);
    info.err = &error.manager;
    // setjmp returns 0 now and 1 when JpegFail jumps back after a libjpeg error.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&info, TRUE);
    // libjpeg has no CMYK to RGB conversion; four-channel images are converted below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Checked before jpeg_start_decompress and the resize of Pixels; the 64-bit product cannot
    // overflow for 32-bit dimensions.
    if (uint64_t{info.image_width} * info.image_height > kMaxImagePixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    image.Width = info.output_width;
    image.Height = info.output_height;
    const size_t rowBytes = size_t{image.Width} * 3;
    image.Pixels.resize(rowBytes * image.Height);
    // A CMYK row has 4 bytes a pixel, so it is read into row and converted; an RGB row goes
    // straight into the image.
    row.resize(size_t{image.Width} * info.output_components);
    while (info.output_scanline < info.output_height) {
        uint8_t* target = image.Pixels.data() + rowBytes * info.output_scanline;
        JSAMPROW line = cmyk ? row.data() : target;
        jpeg_read_scanlines(&info, &line, 1);
        if (cmyk) {
            // Stored inverted, as image editors write CMYK JPEG files.
            for (size_t x = 0; x < image.Width; ++x) {
                const uint8_t* in = row.data() + x * 4;
                for (int c = 0; c < 3; ++c)
                    target[x * 3 + c] = static_cast<uint8_t>(in[c] * in[3] / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct TJpegBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~TJpegBuffer() { std::free(data); }
};

bool EncodeInto(const TRgbImage& image, int quality, TJpegBuffer& out) {
    jpeg_compress_struct info;
    TJpegError error;
    UseQuietErrors(error.manager);
    info.err = &error.manager;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // jpeg_mem_dest allocates and grows out.data itself; TJpegBuffer frees it whether or not
    // encoding succeeds.
    jpeg_mem_dest(&info, &out.data, &out.size);
    info.image_width = image.Width;
    info.image_height = image.Height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = size_t{image.Width} * 3;
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them.
        auto line = const_cast<JSAMPROW>(image.Pixels.data() + rowBytes * info.next_scanline);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool DecodeJpeg(std::string_view data, TRgbImage& image) {
    std::vector<uint8_t> row;
    return !data.empty() && DecodeInto(data, image, row);
}

std::string EncodeJpeg(const TRgbImage& image, int quality) {
    // Pixels must hold exactly Width * Height * 3 bytes, because EncodeInto reads rows at that
    // stride.
    if (image.Width == 0 || image.Height == 0 || image.Pixels.size() != size_t{image.Width} * image.Height * 3)
        return {};
    TJpegBuffer buffer;
    if (!EncodeInto(image, quality, buffer))
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}
