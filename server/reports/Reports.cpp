/*
 * Turns a report kind and its positional string lists into a PDF held in memory. BuildLayout hands
 * the lists to one layout function, which checks their sizes and reads them into a TReportLayout:
 * a frame repeated on every page (logo, company, title bar, footer with page count) and a body of
 * blocks of text bands, or, for the chart kind, a single picture. TPdfRenderer then decodes the
 * pictures, paginates the blocks into the body region and draws each page with cairo and Pango,
 * collecting the output through a write callback. Malformed lists, codes or pictures throw
 * TReportError; PrintReport sends the finished bytes to the session as a download.
 */
#include "reports/Reports.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Jpeg.h"
#include "web/WebSession.h"

namespace {

// cairo PDF surfaces measure in points, so every layout position given in inches passes through
// In; for example In(0.5) is 36 points.
constexpr double kPointsPerInch = 72.0;
constexpr double In(double inches) { return inches * kPointsPerInch; }

// A4 in points: 8.27 × 72 = 595.44 wide and 11.69 × 72 = 841.68 high.
constexpr double kPageWidth = In(8.27);    // A4
constexpr double kPageHeight = In(11.69);
constexpr const char* kFontFamily = "Liberation Sans";  // metric twin of Arial
constexpr const char* kCreator = "Quorvex (https://www.quorvex.example)";
// Passed to EncodeJpeg for pictures that did not arrive as JPEG; JPEG files themselves are
// embedded unchanged.
constexpr int kPictureJpegQuality = 90;

struct TRgb {
    double R, G, B;
};
constexpr TRgb kBlack{0, 0, 0};
constexpr TRgb kWhite{1, 1, 1};
constexpr TRgb kSilver{0xC0 / 255.0, 0xC0 / 255.0, 0xC0 / 255.0};

// These deleters let unique_ptr release GObject, cairo and Pango handles on every exit path,
// including the TReportError exceptions thrown halfway through rendering.
struct TGObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

struct TCairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TCairoSurfaceDestroy>;

struct TCairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct TFontDescriptionFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct TFontOptionsDestroy {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// Pango font maps may not be shared between threads; each thread that prints keeps one of its own, so
// sessions print side by side without a lock and without loading the fonts again for every report.
PangoFontMap* ThreadFontMap() {
    // Created on a thread's first call and unreferenced when that thread ends.
    thread_local TGObjectPtr<PangoFontMap> map{pango_cairo_font_map_new()};
    return map.get();
}

// ---- data ------------------------------------------------------------------------------------------

const TStringArray& DataList(const TMultiStringArray& data, size_t index, size_t minimum, const char* kind) {
    // A minimum of 0 only checks that the list exists. ChartLayout, for example, reads head[0] to
    // head[8], so it asks for at least 9 entries in list 0.
    if (data.size() <= index || data[index].size() < minimum)
        throw TReportError(std::string(kind) + " report: list " + std::to_string(index) + " needs at least " +
                           std::to_string(minimum) + " entries");
    return data[index];
}

int64_t ParseCode(const std::string& text, const char* where) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    // The whole string must be one decimal integer: "42" gives 42, while "42a" stops early (next
    // != end) and empty text or a value beyond int64_t sets an error; all of these throw.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end)
        throw TReportError(std::string("malformed occurrence code \"") + text + "\" in " + where);
    return value;
}

// One picture, ready to draw; empty bytes are no picture.
TSurfacePtr DecodePicture(const std::string& bytes, const char* what);

// ---- layout ----------------------------------------------------------------------------------------

enum class TAlign { Left, Centre, Right };
// A text box holds one line (what does not fit runs past its box, as on screen); a memo wraps within
// its width and grows downwards.
enum class TBox { Line, Memo };

// Size is in points; Bold selects Fonts_[1] in the renderer.
struct TTextStyle {
    double Size;
    bool Bold;
    TAlign Align = TAlign::Left;
    TBox Box = TBox::Line;
};
constexpr TTextStyle kBold8{8, true};
constexpr TTextStyle kMemo8{8, false, TAlign::Left, TBox::Memo};
constexpr TTextStyle kBoldMemo8{8, true, TAlign::Left, TBox::Memo};
constexpr TTextStyle kRegular8{8, false};
constexpr TTextStyle kBold10Left{10, true};
constexpr TTextStyle kBold10Right{10, true, TAlign::Right};
constexpr TTextStyle kCompany{14, true, TAlign::Centre, TBox::Memo};

// Positions inside a band, in inches from its top-left corner.
struct TBandText {
    double Left, Top, Width;
    TTextStyle Style;
    std::string Text;
};
struct TBandFill {
    double Width;
    // A height of 0 uses the band's height as paginated, so the fill grows with the band's memos.
    double Height;  // 0: the band's full height
    TRgb Colour;
};
struct TBand {
    // A minimum only: BandHeight takes the larger of this and the bottom of every memo in the
    // band.
    double Height;  // inches; grows with its memos
    std::optional<TBandFill> Fill;
    std::vector<TBandText> Texts;
};
// Bands kept together on one page.
using TBlock = std::vector<TBand>;

// TitleBarTop, TitleLeft and TitleWidth are in inches on the page; the two title lines sit 0.2 in
// apart inside the bar.
struct TFrame {
    std::string Logo, Company, Footer, PageCaption;
    double TitleBarTop;
    double TitleLeft, TitleWidth;
    std::string Title1, Title2;
};

struct TRegion {
    double Top, Height;  // inches
};

struct TReportLayout {
    TFrame Frame;
    // The body runs from 2.8 in down to 2.8 + 8.0 = 10.8 in, above the footer rule drawn at 10.94
    // in.
    TRegion Region{2.8, 8.0};
    std::vector<TBlock> Blocks;
    // Read only when Chart is true; a chart layout has no blocks.
    std::string ChartPicture, ChartCount;  // the chart report's body
    bool Chart = false;
};

TBand TextBand(double height, std::vector<TBandText> texts) { return TBand{height, std::nullopt, std::move(texts)}; }

// Entries of list 0: 0 first title line, 1 company, 2 footer, 3 count under the chart, 4 page
// caption, 5 chart picture, 6 logo; 7 and 8 are joined with ": " into the second title line.
TReportLayout ChartLayout(const TMultiStringArray& data) {
    const TStringArray& head = DataList(data, 0, 9, "Chart");
    TReportLayout layout;
    layout.Frame = {head[6], head[1], head[2], head[4], 2.1, 4.1, 3.6, head[0], head[7] + ": " + head[8]};
    layout.Chart = true;
    layout.ChartPicture = head[5];
    layout.ChartCount = head[3];
    return layout;
}

// List 1 holds caption/value pairs, one block of one band per pair, and head[5]/head[6] close the
// body as a final pair. With six entries in list 1, the pairs starting at 2 and 4 become blocks,
// followed by the closing one.
TReportLayout OccurrenceDetailLayout(const TMultiStringArray& data) {
    const TStringArray& head = DataList(data, 0, 8, "OccurrenceDetail");
    const TStringArray& rows = DataList(data, 1, 0, "OccurrenceDetail");
    if (rows.size() % 2 != 0)
        throw TReportError("OccurrenceDetail report: list 1 holds an odd number of entries");
    TReportLayout layout;
    layout.Frame = {head[0], head[1], head[3], head[4], 2.1, 4.1, 3.6, head[2], head[7]};
    // The first pair is the occurrence number, which the title already shows.
    for (size_t i = 2; i + 1 < rows.size(); i += 2)
        layout.Blocks.push_back({TextBand(0.2, {{0, 0.02, 1.3, kBold8, rows[i]}, {1.4, 0.02, 5.8, kMemo8, rows[i + 1]}})});
    layout.Blocks.push_back({TextBand(0.2, {{0, 0.02, 1.3, kBold8, head[5]}, {1.4, 0.02, 5.8, kMemo8, head[6]}})});
    return layout;
}

// List 1 holds 16 entries per occurrence and list 2 holds triples of code, caption and value for
// custom fields, which are joined to their occurrences by the parsed code in entry 0 of each
// group.
TReportLayout OccurrenceListLayout(const TMultiStringArray& data) {
    constexpr size_t kGroup = 16;
    constexpr size_t kCustomGroup = 3;
    const TStringArray& head = DataList(data, 0, 6, "OccurrenceList");
    const TStringArray& rows = DataList(data, 1, 0, "OccurrenceList");
    const TStringArray& custom = DataList(data, 2, 0, "OccurrenceList");
    if (rows.size() % kGroup != 0)
        throw TReportError("OccurrenceList report: list 1 does not hold groups of 16 entries");
    if (custom.size() % kCustomGroup != 0)
        throw TReportError("OccurrenceList report: list 2 does not hold groups of 3 entries");

    // Each code maps to the starting indexes of its triples. A repeated code keeps every triple,
    // and a code that matches no occurrence is never printed.
    std::unordered_map<int64_t, std::vector<size_t>> customByCode;  // in list order
    for (size_t i = 0; i < custom.size(); i += kCustomGroup)
        customByCode[ParseCode(custom[i], "the custom values of an occurrence list")].push_back(i);

    TReportLayout layout;
    layout.Frame = {head[4], head[1], head[2], head[3], 2.2, 4.1, 3.6, head[0], head[5]};
    // The title bar here starts lower, at 2.2 in, so the body starts at 3.1 in and is shortened to
    // 7.7 in to end at 10.8 in like the others.
    layout.Region = {3.1, 7.7};
    for (size_t g = 0; g < rows.size(); g += kGroup) {
        const auto field = [&](size_t index) -> const std::string& { return rows[g + index]; };
        const int64_t code = ParseCode(field(0), "the occurrences of an occurrence list");
        // Entries: 1 heading; 2-8 captions of occurrence date, date, operator, owner, type, description,
        // measures; 9-15 their values. The owner (4 and 12) is delivered but not printed.
        TBlock block;
        // A shaded heading band 7.24 in wide and 0.2 in high carries entry 1.
        block.push_back(TBand{0.2, TBandFill{7.24, 0.2, kSilver}, {{0, 0.02, 5.0, kBold8, field(1)}}});
        TBand facts{0.72, std::nullopt, {}};
        // Pairs of caption index and top in inches; each value sits 7 entries after its caption (2
        // → 9, 6 → 13). Captions 5, 7 and 8 are not in this list, and value 12 is never read.
        const std::pair<size_t, double> lines[] = {{2, 0.02}, {3, 0.2}, {4, 0.36}, {6, 0.54}};
        for (const auto& [caption, top] : lines) {
            facts.Texts.push_back({0, top, 1.1, kBold8, field(caption)});
            facts.Texts.push_back({1.7, top, 5.5, kRegular8, field(caption + 7)});
        }
        block.push_back(std::move(facts));
        // Entries 7 and 8 get bands of their own with memo values (14 and 15), so long text wraps
        // and pushes the band, and everything after it, downwards.
        block.push_back(TextBand(0.2, {{0, 0.02, 1.6, kBold8, field(7)}, {1.7, 0.02, 5.5, kMemo8, field(14)}}));
        block.push_back(TextBand(0.2, {{0, 0.02, 1.6, kBold8, field(8)}, {1.7, 0.02, 5.5, kMemo8, field(15)}}));
        // The custom fields follow in list order; an occurrence without triples gets no extra
        // bands.
        if (const auto found = customByCode.find(code); found != customByCode.end())
            for (const size_t i : found->second)
                block.push_back(TextBand(0.2, {{0, 0.02, 1.6, kBold8, custom[i + 1] + ":"},
                                               {1.7, 0.02, 5.5, kMemo8, custom[i + 2]}}));
        layout.Blocks.push_back(std::move(block));
    }
    return layout;
}

// Each caption/value pair becomes a block of one band whose fill has height 0, so the shading
// covers the band however far its memos grow. ("Solution", "") is a heading and is shaded silver;
// ("", "") is not a heading and gets white.
TReportLayout RequestLayout(const TMultiStringArray& data) {
    const TStringArray& head = DataList(data, 0, 6, "Request");
    const TStringArray& rows = DataList(data, 1, 0, "Request");
    if (rows.size() % 2 != 0)
        throw TReportError("Request report: list 1 holds an odd number of entries");
    TReportLayout layout;
    // This report puts the title at 3.0 in with a width of 4.7 in, wider than the other kinds' 4.1
    // and 3.6.
    layout.Frame = {head[0], head[1], head[3], head[4], 2.1, 3.0, 4.7, head[2], head[5]};
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        // A caption without a value heads a section.
        const bool heading = !rows[i].empty() && rows[i + 1].empty();
        layout.Blocks.push_back({TBand{0.2, TBandFill{7.25, 0, heading ? kSilver : kWhite},
                                       {{0.01, 0.02, 1.6, kBoldMemo8, rows[i]}, {1.7, 0.02, 5.5, kMemo8, rows[i + 1]}}}});
    }
    return layout;
}

TReportLayout BuildLayout(TReportKind kind, const TMultiStringArray& data) {
    switch (kind) {
    case TReportKind::Chart: return ChartLayout(data);
    case TReportKind::OccurrenceDetail: return OccurrenceDetailLayout(data);
    case TReportKind::OccurrenceList: return OccurrenceListLayout(data);
    case TReportKind::Request: return RequestLayout(data);
    }
    // Reached only for a value outside the four listed kinds, such as an integer cast into
    // TReportKind.
    throw TReportError("unknown report kind " + std::to_string(static_cast<int>(kind)));
}

// ---- pictures --------------------------------------------------------------------------------------

uint32_t ReadU32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}
uint16_t ReadU16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// An uncompressed 24- or 32-bit Windows bitmap (what the logo and the charts are written as).
bool DecodeBitmap(const std::string& bytes, TRgbImage& image) {
    // Every header read below lies in the first 34 bytes, so the 54-byte minimum keeps ReadU32 and
    // ReadU16 inside the string.
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return false;
    const uint32_t offset = ReadU32(bytes, 10);
    const auto width = static_cast<int32_t>(ReadU32(bytes, 18));
    const auto height = static_cast<int32_t>(ReadU32(bytes, 22));
    const uint16_t bits = ReadU16(bytes, 28);
    const uint32_t compression = ReadU32(bytes, 30);
    // A negative height marks rows stored top-down. INT32_MIN is rejected because its negation
    // does not fit in int32_t.
    if ((bits != 24 && bits != 32) || compression != 0 || width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    // The pixel count is checked before anything is allocated, using 64-bit arithmetic so the
    // product cannot wrap.
    if (uint64_t{static_cast<uint32_t>(width)} * rows > kMaxImagePixels)
        return false;
    const size_t pixelBytes = bits / 8;
    // Rows are padded to a multiple of 4 bytes: a 24-bit row 3 pixels wide takes 9 bytes and is
    // stored in 12.
    const size_t stride = (size_t(width) * pixelBytes + 3) & ~size_t{3};
    // Dividing instead of multiplying stride by rows avoids overflow while proving that every row
    // lies within the string.
    if (offset > bytes.size() || (bytes.size() - offset) / stride < rows)
        return false;
    image.Width = static_cast<unsigned>(width);
    image.Height = static_cast<unsigned>(rows);
    image.Pixels.resize(size_t{image.Width} * image.Height * 3);
    for (size_t y = 0; y < rows; ++y) {
        const size_t sourceRow = height > 0 ? rows - 1 - y : y;  // positive heights are stored bottom-up
        const char* source = bytes.data() + offset + sourceRow * stride;
        uint8_t* target = image.Pixels.data() + y * image.Width * 3;
        for (size_t x = 0; x < image.Width; ++x, source += pixelBytes, target += 3) {
            // Pixels are stored blue, green, red (plus one unused byte at 32 bits) and are
            // reordered to RGB.
            target[0] = static_cast<uint8_t>(source[2]);
            target[1] = static_cast<uint8_t>(source[1]);
            target[2] = static_cast<uint8_t>(source[0]);
        }
    }
    return true;
}

// A PNG file (what the charts are drawn as), on white where it is transparent.
bool DecodePng(const std::string& bytes, TRgbImage& image) {
    // Feeds cairo's stream reader from the string, tracking how far it has read.
    struct TReader {
        const std::string& Bytes;
        size_t At = 0;
    } reader{bytes};
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto& r = *static_cast<TReader*>(closure);
        // A request for more bytes than remain fails the read; cairo then returns a surface in an
        // error state, which the status check below turns into false.
        if (r.Bytes.size() - r.At < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r.Bytes.data() + r.At, length);
        r.At += length;
        return CAIRO_STATUS_SUCCESS;
    };
    const TSurfacePtr png{cairo_image_surface_create_from_png_stream(read, &reader)};
    if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    const int width = cairo_image_surface_get_width(png.get());
    const int height = cairo_image_surface_get_height(png.get());
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxImagePixels)
        return false;
    // Flattened onto white first, so that every format cairo reads PNG into comes out as RGB.
    const TSurfacePtr flat{cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)};
    {
        const std::unique_ptr<cairo_t, TCairoDestroy> cr{cairo_create(flat.get())};
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_set_source_surface(cr.get(), png.get(), 0, 0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(flat.get());
    const unsigned char* pixels = cairo_image_surface_get_data(flat.get());
    const int stride = cairo_image_surface_get_stride(flat.get());
    image.Width = static_cast<unsigned>(width);
    image.Height = static_cast<unsigned>(height);
    image.Pixels.resize(size_t{image.Width} * image.Height * 3);
    for (int y = 0; y < height; ++y) {
        // RGB24 pixels are native-endian 32-bit words with red in bits 16–23, green in 8–15 and
        // blue in 0–7; the top byte is unused.
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * stride);
        uint8_t* target = image.Pixels.data() + size_t(y) * image.Width * 3;
        for (int x = 0; x < width; ++x, target += 3) {
            target[0] = static_cast<uint8_t>(row[x] >> 16);
            target[1] = static_cast<uint8_t>(row[x] >> 8);
            target[2] = static_cast<uint8_t>(row[x]);
        }
    }
    return true;
}

// The destroy callback given to cairo for the JPEG bytes: it deletes the string that DecodePicture
// released to cairo.
void FreeMimeData(void* data) { delete static_cast<std::string*>(data); }

// An empty string yields no surface, which DrawPicture skips. Otherwise the leading bytes choose
// the JPEG or PNG decoder, anything else is tried as a bitmap, and a failed decode throws with the
// caller's description in the message.
TSurfacePtr DecodePicture(const std::string& bytes, const char* what) {
    if (bytes.empty())
        return nullptr;
    TRgbImage image;
    const bool jpeg = bytes.size() > 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8;
    const bool png = bytes.starts_with("\x89PNG\r\n\x1A\n");
    if (!(jpeg ? DecodeJpeg(bytes, image) : png ? DecodePng(bytes, image) : DecodeBitmap(bytes, image)))
        throw TReportError(std::string("the ") + what + " is not a readable BMP, JPEG or PNG picture");
    TSurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.Width),
                                                   static_cast<int>(image.Height))};
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw TReportError(std::string("no memory for the ") + what);
    // cairo requires a flush before its pixel memory is written directly, and mark_dirty
    // afterwards, so that it does not rely on stale cached data.
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (unsigned y = 0; y < image.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride);
        const uint8_t* source = image.Pixels.data() + size_t{y} * image.Width * 3;
        for (unsigned x = 0; x < image.Width; ++x, source += 3)
            row[x] = (uint32_t{source[0]} << 16) | (uint32_t{source[1]} << 8) | source[2];
    }
    cairo_surface_mark_dirty(surface.get());
    // The PDF carries the picture as JPEG: the file's own bytes, or the bitmap compressed at quality 90.
    auto encoded = std::make_unique<std::string>(jpeg ? bytes : EncodeJpeg(image, kPictureJpegQuality));
    if (!encoded->empty()) {
        const auto* data = reinterpret_cast<const unsigned char*>(encoded->data());
        const size_t size = encoded->size();
        // cairo owns the copy from here and frees it with the surface.
        if (cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, data, size, FreeMimeData,
                                        encoded.get()) == CAIRO_STATUS_SUCCESS)
            encoded.release();
    }
    return surface;
}

// ---- rendering -------------------------------------------------------------------------------------

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Holds one PDF surface that writes into Pdf_, its cairo context, a Pango context and a single
// layout reused for every piece of text, and a regular and a bold font description. Render
// finishes the surface, so each renderer produces one PDF.
class TPdfRenderer {
public:
    TPdfRenderer() {
        Surface_.reset(cairo_pdf_surface_create_for_stream(AppendToString, &Pdf_, kPageWidth, kPageHeight));
        Cr_.reset(cairo_create(Surface_.get()));
        // cairo_create returns a context in an error state rather than null, and a failed surface
        // passes its error on to the context, so this one check covers both calls.
        if (cairo_status(Cr_.get()) != CAIRO_STATUS_SUCCESS)
            throw TReportError(std::string("cannot start the PDF: ") + cairo_status_to_string(cairo_status(Cr_.get())));
        cairo_pdf_surface_set_metadata(Surface_.get(), CAIRO_PDF_METADATA_AUTHOR, "Quorvex");
        cairo_pdf_surface_set_metadata(Surface_.get(), CAIRO_PDF_METADATA_CREATOR, kCreator);

        Context_.reset(pango_font_map_create_context(ThreadFontMap()));
        pango_cairo_update_context(Cr_.get(), Context_.get());
        // Points as units, and unhinted metrics so that measuring and drawing agree.
        pango_cairo_context_set_resolution(Context_.get(), kPointsPerInch);
        std::unique_ptr<cairo_font_options_t, TFontOptionsDestroy> options{cairo_font_options_create()};
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(Context_.get(), options.get());
        Layout_.reset(pango_layout_new(Context_.get()));
        // Fonts_[0] is regular and Fonts_[1] bold, indexed directly by TTextStyle::Bold.
        for (const bool bold : {false, true}) {
            Fonts_[bold].reset(pango_font_description_new());
            pango_font_description_set_family(Fonts_[bold].get(), kFontFamily);
            pango_font_description_set_weight(Fonts_[bold].get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        }
    }

    // Both pictures are decoded before any page is drawn, so a bad picture throws before output
    // begins. Each page gets the frame, then the chart for chart layouts, then its placed bands,
    // and is closed with show_page.
    std::string Render(const TReportLayout& layout) {
        const TSurfacePtr logo = DecodePicture(layout.Frame.Logo, "company logo");
        const TSurfacePtr chart = layout.Chart ? DecodePicture(layout.ChartPicture, "chart") : nullptr;
        const auto pages = Paginate(layout);
        for (size_t page = 0; page < pages.size(); ++page) {
            DrawFrame(layout.Frame, logo.get(), page + 1, pages.size());
            if (layout.Chart) {
                // The picture is stretched to 7.26 × 6.2 in, with the count right-aligned below it
                // at 9.1 in.
                DrawPicture(chart.get(), In(0.5), In(2.7), In(7.26), In(6.2));
                Text(In(3.0), In(9.1), In(4.7), kBold10Right, layout.ChartCount);
            }
            for (const TPlacedBand& placed : pages[page])
                DrawBand(placed, In(0.5));
            cairo_show_page(Cr_.get());
        }
        // The context is destroyed before the surface is finished, and finishing writes the rest
        // of the PDF through AppendToString, so Pdf_ is complete only after the status check.
        Cr_.reset();
        cairo_surface_finish(Surface_.get());
        if (const cairo_status_t status = cairo_surface_status(Surface_.get()); status != CAIRO_STATUS_SUCCESS)
            throw TReportError(std::string("the PDF could not be written: ") + cairo_status_to_string(status));
        return std::move(Pdf_);
    }

private:
    // A band, or the part of it from Offset down that fits, placed at Top; points.
    struct TPlacedBand {
        const TBand* Band;
        double Top;
        double Offset;
        double Visible;
    };
    using TPage = std::vector<TPlacedBand>;

    // Every measurement and draw reuses one layout and two font descriptions, so this must run
    // before each of them; it also overwrites the size stored on the shared description.
    void SetText(const TTextStyle& style, double width, const std::string& text) {
        // Pango sizes are in 1/PANGO_SCALE units: 8 pt becomes 8 × 1024 = 8192.
        pango_font_description_set_size(Fonts_[style.Bold].get(), static_cast<gint>(style.Size * PANGO_SCALE));
        pango_layout_set_font_description(Layout_.get(), Fonts_[style.Bold].get());
        if (style.Box == TBox::Memo) {
            pango_layout_set_width(Layout_.get(), static_cast<int>(width * PANGO_SCALE));
            pango_layout_set_wrap(Layout_.get(), PANGO_WRAP_WORD_CHAR);
            pango_layout_set_single_paragraph_mode(Layout_.get(), FALSE);
            pango_layout_set_alignment(Layout_.get(), style.Align == TAlign::Centre ? PANGO_ALIGN_CENTER
                                                      : style.Align == TAlign::Right ? PANGO_ALIGN_RIGHT
                                                                                     : PANGO_ALIGN_LEFT);
        } else {
            // No width, so the line is never wrapped. Single-paragraph mode keeps newlines from
            // starting new lines, and alignment stays left because Text positions aligned lines
            // itself.
            pango_layout_set_width(Layout_.get(), -1);
            pango_layout_set_single_paragraph_mode(Layout_.get(), TRUE);
            pango_layout_set_alignment(Layout_.get(), PANGO_ALIGN_LEFT);
        }
        // Plain text, never markup; bytes that are not UTF-8 print as replacement characters.
        std::unique_ptr<gchar, decltype(&g_free)> valid{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free};
        pango_layout_set_text(Layout_.get(), valid.get(), -1);
    }

    // The layout's height in points at the given style and width, which is the wrapped height for
    // memos.
    double TextHeight(const TTextStyle& style, double width, const std::string& text) {
        SetText(style, width, text);
        int w = 0, h = 0;
        pango_layout_get_size(Layout_.get(), &w, &h);
        return static_cast<double>(h) / PANGO_SCALE;
    }

    void Text(double left, double top, double width, const TTextStyle& style, const std::string& text) {
        if (text.empty())
            return;
        SetText(style, width, text);
        double x = left;
        if (style.Box == TBox::Line && style.Align != TAlign::Left) {
            int w = 0, h = 0;
            pango_layout_get_size(Layout_.get(), &w, &h);
            const double free = width - static_cast<double>(w) / PANGO_SCALE;
            x += style.Align == TAlign::Right ? free : free / 2;
        }
        cairo_set_source_rgb(Cr_.get(), kBlack.R, kBlack.G, kBlack.B);
        cairo_move_to(Cr_.get(), x, top);
        pango_cairo_show_layout(Cr_.get(), Layout_.get());
    }

    // For example, a 0.2 in band (14.4 pt) whose memo starts 0.02 in (1.44 pt) down and measures
    // 30 pt grows to 31.44 pt.
    double BandHeight(const TBand& band) {
        double height = In(band.Height);
        for (const TBandText& text : band.Texts)
            if (text.Style.Box == TBox::Memo)
                height = std::max(height, In(text.Top) + TextHeight(text.Style, In(text.Width), text.Text));
        return height;
    }

    // Where a band taller than a page may be cut: the bottoms of its memo lines, in points from its top.
    std::vector<double> LineBottoms(const TBand& band) {
        std::vector<double> bottoms;
        for (const TBandText& text : band.Texts) {
            if (text.Style.Box != TBox::Memo)
                continue;
            SetText(text.Style, In(text.Width), text.Text);
            PangoLayoutIter* iter = pango_layout_get_iter(Layout_.get());
            // The iterator starts on the first line, so the do-while counts every line, the first
            // included.
            do {
                int y0 = 0, y1 = 0;
                pango_layout_iter_get_line_yrange(iter, &y0, &y1);
                bottoms.push_back(In(text.Top) + static_cast<double>(y1) / PANGO_SCALE);
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        }
        std::sort(bottoms.begin(), bottoms.end());
        return bottoms;
    }

    // Blocks never break across pages unless one alone is taller than the region; then it breaks between
    // its bands, and a band taller than a whole region continues on the next pages between two lines.
    std::vector<TPage> Paginate(const TReportLayout& layout) {
        // There is always at least one page, so a chart layout, which has no blocks, prints on
        // exactly one.
        std::vector<TPage> pages(1);
        const double top = In(layout.Region.Top);
        const double room = In(layout.Region.Height);
        // The points already filled in the current page's body region.
        double used = 0;
        const auto newPage = [&] {
            pages.emplace_back();
            used = 0;
        };
        for (const TBlock& block : layout.Blocks) {
            std::vector<double> heights;
            for (const TBand& band : block)
                heights.push_back(BandHeight(band));
            double total = 0;
            for (const double height : heights)
                total += height;
            // A block that fits no page starts where the last one ended.
            if (used > 0 && used + total > room && total <= room)
                newPage();
            for (size_t i = 0; i < block.size(); ++i) {
                const TBand& band = block[i];
                // Recorded for DrawBand, which uses it to decide whether to clip and how tall to
                // draw a full-height fill.
                Heights_[&band] = heights[i];
                double offset = 0;
                if (heights[i] <= room) {
                    if (used > 0 && used + heights[i] > room)
                        newPage();
                } else {
                    const std::vector<double> bottoms = LineBottoms(band);
                    // For example, with a 1000-point band, room 576 and used 0, the cut falls at
                    // the last line bottom at or below 576, say 570. Points 0–570 go on one page,
                    // and the remaining 430 are placed at the top of the next page after the loop.
                    while (heights[i] - offset > room - used) {
                        // The last line end that fits; a line taller than a page is cut where the page ends.
                        const auto fitting = std::upper_bound(bottoms.begin(), bottoms.end(), offset + room - used);
                        double cut = fitting != bottoms.begin() ? *std::prev(fitting) : offset;
                        // No line ends within the remaining room: a partly used page is abandoned
                        // and the loop retries on a fresh one, while on an empty page the band is
                        // cut at the page's room, even mid-line.
                        if (cut <= offset) {
                            if (used > 0) {
                                newPage();
                                continue;
                            }
                            cut = offset + room;
                        }
                        pages.back().push_back({&band, top + used, offset, cut - offset});
                        newPage();
                        offset = cut;
                    }
                }
                // The band, or its last piece, follows the others; for a band that was never cut,
                // offset is 0.
                pages.back().push_back({&band, top + used, offset, heights[i] - offset});
                used += heights[i] - offset;
            }
        }
        return pages;
    }

    // The outline is stroked 1 point wide in the fill colour, so the shape reaches half a point
    // beyond its rectangle.
    void Rectangle(double left, double top, double width, double height, TRgb colour) {
        cairo_t* cr = Cr_.get();
        cairo_rectangle(cr, left, top, width, height);
        cairo_set_source_rgb(cr, colour.R, colour.G, colour.B);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }

    void DrawBand(const TPlacedBand& placed, double left) {
        const TBand& band = *placed.Band;
        cairo_t* cr = Cr_.get();
        cairo_save(cr);
        // Only pieces of a cut band are clipped to their slice; whole bands are left unclipped so
        // that text running past a line box still shows.
        if (placed.Offset > 0 || placed.Visible < Heights_[&band]) {
            cairo_rectangle(cr, 0, placed.Top, kPageWidth, placed.Visible);
            cairo_clip(cr);
        }
        // Shifting the origin up by Offset draws the band's earlier part above the clip: a piece
        // with Offset 570 placed at Top 201.6 has its origin at −368.4.
        const double top = placed.Top - placed.Offset;
        if (band.Fill)
            Rectangle(left, top, In(band.Fill->Width), band.Fill->Height > 0 ? In(band.Fill->Height) : Heights_[&band],
                      band.Fill->Colour);
        for (const TBandText& text : band.Texts)
            Text(left + In(text.Left), top + In(text.Top), In(text.Width), text.Style, text.Text);
        cairo_restore(cr);
    }

    // The picture is scaled to fill the box exactly, without keeping its proportions; a null
    // picture draws nothing.
    void DrawPicture(cairo_surface_t* picture, double left, double top, double width, double height) {
        if (!picture)
            return;
        cairo_t* cr = Cr_.get();
        cairo_save(cr);
        cairo_translate(cr, left, top);
        cairo_scale(cr, width / cairo_image_surface_get_width(picture), height / cairo_image_surface_get_height(picture));
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // Fixed page furniture in inches: a 1.5 in logo at the top left, the company centred and
    // wrapped beside it, a silver bar 0.4 in high at TitleBarTop with the two right-aligned title
    // lines, a rule at 10.94 in, then the footer and the page number.
    void DrawFrame(const TFrame& frame, cairo_surface_t* logo, size_t page, size_t pageCount) {
        DrawPicture(logo, In(0.5), In(0.5), In(1.5), In(1.5));
        Text(In(2.1), In(1.1), In(5.6), kCompany, frame.Company);
        Rectangle(In(0.5), In(frame.TitleBarTop), In(7.26), In(0.4), kSilver);
        Text(In(frame.TitleLeft), In(frame.TitleBarTop), In(frame.TitleWidth), kBold10Right, frame.Title1);
        Text(In(frame.TitleLeft), In(frame.TitleBarTop + 0.2), In(frame.TitleWidth), kBold10Right, frame.Title2);
        cairo_t* cr = Cr_.get();
        cairo_set_source_rgb(cr, kBlack.R, kBlack.G, kBlack.B);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, In(0.5), In(10.94));
        cairo_line_to(cr, In(0.5 + 7.26), In(10.94));
        cairo_stroke(cr);
        Text(In(0.5), In(11.0), In(3.9), kBold10Left, frame.Footer);
        // Shown as the caption followed by the page number and the page count, as in "2 / 5",
        // counting from 1.
        Text(In(4.5), In(11.0), In(3.2), kBold10Right,
             frame.PageCaption + " " + std::to_string(page) + " / " + std::to_string(pageCount));
    }

    // Members are destroyed in reverse order, so Pdf_, declared first, outlives the surface that
    // writes into it, and the context Cr_ goes before its surface.
    std::string Pdf_;
    TSurfacePtr Surface_;
    std::unique_ptr<cairo_t, TCairoDestroy> Cr_;
    TGObjectPtr<PangoContext> Context_;
    TGObjectPtr<PangoLayout> Layout_;
    std::unique_ptr<PangoFontDescription, TFontDescriptionFree> Fonts_[2];
    // Keyed by band address; the addresses stay valid because Render's layout is const and
    // outlives the pagination and drawing.
    std::unordered_map<const TBand*, double> Heights_;  // points, as paginated
};

}  // namespace

// A fresh renderer per call, so each report gets its own surface and layout; any TReportError
// thrown by the layout or the rendering reaches the caller.
std::string RenderReport(TReportKind kind, const TMultiStringArray& data) {
    const TReportLayout layout = BuildLayout(kind, data);
    TPdfRenderer renderer;
    return renderer.Render(layout);
}

void PrintReport(TWebSession& session, const std::string& fileName, TReportKind kind, const TMultiStringArray& data) {
    // The file name is given a ".pdf" ending and the bytes are sent as application/pdf.
    session.SendDownload({fileName + ".pdf", "application/pdf", RenderReport(kind, data), {}});
}
