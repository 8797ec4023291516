// The chart pictures read back pixel by pixel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "reports/ChartDrawing.h"

namespace {

// Decoded picture, row-major: pixel (x, y) sits at index y * Width + x, so At expects 0 <= x <
// Width and 0 <= y < Height. A picture that failed to decode has Width and Height 0 and no pixels.
struct TPixels {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Rgb;  // 0xRRGGBB, rows top to bottom
    uint32_t At(int x, int y) const { return Rgb[static_cast<size_t>(y) * Width + x]; }
};

// Decodes PNG bytes held in memory through cairo's stream reader, whose callback pulls successive
// chunks from the string and advances the TReader offset. On a decoding error the pixels stay
// empty with a 0 by 0 size, so the tests' size checks fail instead of reading anything. The
// surface is destroyed either way, since cairo hands back a surface in an error state rather than
// none.
TPixels ReadPng(const std::string& png) {
    struct TReader {
        const std::string& Bytes;
        size_t At = 0;
    } reader{png};
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto& r = *static_cast<TReader*>(closure);
        // Compares the bytes left with the request instead of adding length to At; At never passes
        // size, so neither side wraps. A short stream makes cairo stop with a read error.
        if (r.Bytes.size() - r.At < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r.Bytes.data() + r.At, length);
        r.At += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
    TPixels pixels;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        pixels.Width = cairo_image_surface_get_width(surface);
        pixels.Height = cairo_image_surface_get_height(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < pixels.Height; ++y) {
            // Image surfaces hold one native-endian 32-bit word per pixel as 0xAARRGGBB, and rows
            // may be padded, so each row starts at y * stride. Masking drops the alpha byte so
            // pixels compare with plain 0xRRGGBB constants.
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < pixels.Width; ++x) pixels.Rgb.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

// A coloured pixel: grid lines, axes and text are grey or black.
bool Coloured(uint32_t rgb) {
    // Greys have equal channels: 0x808080 has a spread of 0 and is not coloured, while 0x3366CC
    // has 0xCC - 0x33 = 153 and is.
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) > 40;
}

// Labels are numbered from 1 by the vector's current size, so {2, 0, 5} gives dia 1 = 2, dia 2 =
// 0, dia 3 = 5; an empty list gives no points.
std::vector<TChartPoint> Points(std::initializer_list<int64_t> values) {
    std::vector<TChartPoint> points;
    for (int64_t value : values) points.push_back({"dia " + std::to_string(points.size() + 1), value});
    return points;
}

// All three styles with no points, one point, and a zero among others; the pixel two in from each
// of two opposite corners must be pure white.
TEST(ChartDrawingTest, EveryStyleIsAPngOfTheChartSizeOnWhite) {
    for (TChartKind kind : {TChartKind::Bar, TChartKind::Pie, TChartKind::Line}) {
        for (const auto& points : {Points({}), Points({3}), Points({2, 0, 5})}) {
            const TPixels pixels = ReadPng(DrawChartPng(kind, points));
            ASSERT_EQ(pixels.Width, kChartWidth);
            ASSERT_EQ(pixels.Height, kChartHeight);
            EXPECT_EQ(pixels.At(2, 2), 0xFFFFFFu);
            EXPECT_EQ(pixels.At(kChartWidth - 3, kChartHeight - 3), 0xFFFFFFu);
        }
    }
}

// Runs of coloured pixels along a row just above the category axis: one per bar.
struct TBar {
    int Left, Right, Height;
};
// The axis is the first row from the bottom with more than half its pixels pure black, e.g. above
// 300 of 600. Bars are read on the row two pixels above it: each run of coloured pixels is a bar,
// and its height is climbed up the run's middle column while the pixels stay coloured. A run from
// x 100 to 119 has middle 109; a top at row 60 over an axis at 300 gives height 240. Touching bars
// with no uncoloured column between them read as one run.
std::vector<TBar> Bars(const TPixels& pixels) {
    // The axis is the lowest row that is black across most of the width.
    int axis = pixels.Height - 1;
    for (; axis > 0; --axis) {
        int dark = 0;
        for (int x = 0; x < pixels.Width; ++x) dark += pixels.At(x, axis) == 0;
        if (dark > pixels.Width / 2) break;
    }
    std::vector<TBar> bars;
    const int y = axis - 2;
    for (int x = 0; x < pixels.Width; ++x) {
        if (!Coloured(pixels.At(x, y))) continue;
        TBar bar{x, x, 0};
        while (bar.Right + 1 < pixels.Width && Coloured(pixels.At(bar.Right + 1, y))) ++bar.Right;
        const int middle = (bar.Left + bar.Right) / 2;
        int top = y;
        while (top > 0 && Coloured(pixels.At(middle, top - 1))) --top;
        bar.Height = axis - top;
        bars.push_back(bar);
        // Resuming at the run's right end, the loop's ++x steps past it, so the same bar is not
        // counted twice.
        x = bar.Right;
    }
    return bars;
}

// The tallest bar, value 8, sets the scale: if it is 240 pixels high, values 2 and 5 expect 60 and
// 150, within 2 pixels. The third label carries markup characters and accents, and three bars must
// still be found.
TEST(ChartDrawingTest, BarHeightsFollowTheCountsWithOneColourAndADiagonalGradientEach) {
    const std::vector<TChartPoint> points = {{"Furto", 2}, {"Invasão", 5}, {"<b>Incêndio</b> & fumaça", 8}};
    const TPixels pixels = ReadPng(DrawChartPng(TChartKind::Bar, points));
    const std::vector<TBar> bars = Bars(pixels);
    ASSERT_EQ(bars.size(), 3u);
    for (size_t i = 0; i < bars.size(); ++i) {
        const double expected = bars[2].Height * static_cast<double>(points[i].Value) / 8.0;
        EXPECT_NEAR(bars[i].Height, expected, 2.0) << "bar " << i;
    }
    // Each bar has its own colour; within one bar the lower left is darker than the upper right.
    const auto brightness = [](uint32_t rgb) { return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF); };
    std::vector<uint32_t> middles;
    for (const TBar& bar : bars) {
        const TBar& b = bar;
        int axis = 0;
        // The axis is found again as the lowest pure black pixel of the bar's middle column. The
        // two samples sit one pixel inside the bar's sides: one two above the axis, the other two
        // below the top.
        for (axis = pixels.Height - 1; axis > 0 && pixels.At((b.Left + b.Right) / 2, axis) != 0; --axis) {}
        const uint32_t lowerLeft = pixels.At(b.Left + 1, axis - 2);
        const uint32_t upperRight = pixels.At(b.Right - 1, axis - b.Height + 2);
        EXPECT_LT(brightness(lowerLeft), brightness(upperRight));
        middles.push_back(pixels.At((b.Left + b.Right) / 2, axis - b.Height / 2));
    }
    EXPECT_NE(middles[0], middles[1]);
    EXPECT_NE(middles[1], middles[2]);
    EXPECT_NE(middles[0], middles[2]);
}

// Sixty points with values cycling from 1 to 7. Every bar, even one a seventh of the tallest, must
// reach the sampled row and be parted from its neighbours by an uncoloured column.
TEST(ChartDrawingTest, ManyDaysStillDrawOneBarEach) {
    std::vector<TChartPoint> points;
    for (int day = 1; day <= 60; ++day) points.push_back({std::to_string(day) + "/05/2026", day % 7 + 1});
    EXPECT_EQ(Bars(ReadPng(DrawChartPng(TChartKind::Bar, points))).size(), points.size());
}

// Pixels of each solid colour, in the largest 4-connected patch of it (the legend's swatches are smaller).
std::map<uint32_t, std::vector<std::pair<int, int>>> SlicePatches(const TPixels& pixels) {
    std::map<uint32_t, std::vector<std::pair<int, int>>> patches;
    std::vector<bool> seen(pixels.Rgb.size(), false);
    for (int y = 0; y < pixels.Height; ++y) {
        for (int x = 0; x < pixels.Width; ++x) {
            const uint32_t colour = pixels.At(x, y);
            if (seen[static_cast<size_t>(y) * pixels.Width + x] || !Coloured(colour)) continue;
            std::vector<std::pair<int, int>> patch, stack{{x, y}};
            // A pixel is marked when pushed, not when popped, so none enters the stack twice.
            seen[static_cast<size_t>(y) * pixels.Width + x] = true;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                patch.push_back({px, py});
                for (const auto& [dx, dy] : std::array<std::pair<int, int>, 4>{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}}) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= pixels.Width || ny >= pixels.Height) continue;
                    const size_t at = static_cast<size_t>(ny) * pixels.Width + nx;
                    if (seen[at] || pixels.Rgb[at] != colour) continue;
                    seen[at] = true;
                    stack.push_back({nx, ny});
                }
            }
            // patches[colour] starts as an empty vector, so the first patch of a colour always
            // replaces it.
            if (patch.size() > patches[colour].size()) patches[colour] = std::move(patch);
        }
    }
    std::erase_if(patches, [](const auto& entry) { return entry.second.size() < 500; });
    return patches;
}

// The least distance, in pixels, between two patches (checked over a window around each pixel).
int Gap(const TPixels& pixels, const std::vector<std::pair<int, int>>& patch, uint32_t other, int limit) {
    int best = limit;
    for (const auto& [x, y] : patch) {
        for (int dy = -limit; dy <= limit; ++dy) {
            for (int dx = -limit; dx <= limit; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= pixels.Width || ny >= pixels.Height || pixels.At(nx, ny) != other)
                    continue;
                best = std::min(best, std::max(std::abs(dx), std::abs(dy)));
            }
        }
    }
    return best;
}

// Slices are told apart by area rank, not by label: with values 2, 6 and 4 the smaller areas
// should be near 1/3 and 2/3 of the largest. The two smaller slices meet across at most a 2-pixel
// blended band. The largest slice, pulled out, must be at least 6 pixels from both.
TEST(ChartDrawingTest, ThePieSlicesFollowTheCountsAndOnlyTheLargestIsPulledOut) {
    const std::vector<TChartPoint> points = {{"Furto", 2}, {"Invasão", 6}, {"Incêndio", 4}};
    const TPixels pixels = ReadPng(DrawChartPng(TChartKind::Pie, points));
    const auto patches = SlicePatches(pixels);
    ASSERT_EQ(patches.size(), 3u);
    std::vector<std::pair<size_t, uint32_t>> bySize;
    for (const auto& [colour, patch] : patches) bySize.push_back({patch.size(), colour});
    std::ranges::sort(bySize);
    // Areas in the ratio 2 : 4 : 6 (the edges are blended, hence the margin).
    EXPECT_NEAR(static_cast<double>(bySize[0].first) / bySize[2].first, 2.0 / 6.0, 0.03);
    EXPECT_NEAR(static_cast<double>(bySize[1].first) / bySize[2].first, 4.0 / 6.0, 0.03);

    const uint32_t largest = bySize[2].second, small = bySize[0].second, middle = bySize[1].second;
    // The other two touch each other; the largest stands apart from both.
    EXPECT_LE(Gap(pixels, patches.at(small), middle, 12), 2);
    EXPECT_GE(Gap(pixels, patches.at(largest), small, 12), 6);
    EXPECT_GE(Gap(pixels, patches.at(largest), middle, 12), 6);
}

// Three equal values draw a level line, whose coloured rows down the middle column must number 3
// to 5. If no coloured pixel lies there, top stays Height and bottom -1, the span is 0, and the
// first check fails. Every coloured pixel of the picture must then lie within 2 rows of that span.
TEST(ChartDrawingTest, ALevelLineIsFourPixelsThickAndNothingElseIsDrawnInColour) {
    const TPixels pixels = ReadPng(DrawChartPng(TChartKind::Line, Points({3, 3, 3})));
    int top = pixels.Height, bottom = -1;
    for (int y = 0; y < pixels.Height; ++y) {
        if (!Coloured(pixels.At(pixels.Width / 2, y))) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    EXPECT_GE(bottom - top + 1, 3);
    EXPECT_LE(bottom - top + 1, 5);
    for (int y = 0; y < pixels.Height; ++y)
        for (int x = 0; x < pixels.Width; ++x)
            if (Coloured(pixels.At(x, y))) ASSERT_TRUE(y >= top - 2 && y <= bottom + 2) << x << "," << y;
}

}  // namespace
