/*
 * Renders a list of labelled values as a bar, line or pie chart and returns it as PNG bytes.
 * TChartPainter owns the cairo image surface and the Pango text setup, and gives the drawing
 * functions a white canvas, text layouts and PNG output. Bar and line charts share TAxesChart. It
 * measures labels to place the plot area, picks a value scale with ValueAxis, and draws grid lines
 * before the series and axes with category labels after them. Pie charts lay out their own slices
 * and legend. A new painter is made for each call, so nothing is kept between charts apart from
 * each thread's font map.
 */
#include "reports/ChartDrawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace {

struct TColour {
    double R, G, B;
};

// The chart's own colours, taken in turn by bars and slices: strong enough that a gradient's light end
// still reads as the colour.
constexpr TColour kPalette[] = {
    {0xD8 / 255.0, 0x3B / 255.0, 0x3B / 255.0}, {0x3A / 255.0, 0x9A / 255.0, 0x3E / 255.0},
    {0xE8 / 255.0, 0xB0 / 255.0, 0x10 / 255.0}, {0x2F / 255.0, 0x5F / 255.0, 0xC8 / 255.0},
    {0xE0 / 255.0, 0x6C / 255.0, 0x10 / 255.0}, {0x8C / 255.0, 0x3C / 255.0, 0xB8 / 255.0},
    {0x1E / 255.0, 0xA8 / 255.0, 0xA8 / 255.0}, {0xC8 / 255.0, 0x38 / 255.0, 0x88 / 255.0},
    {0x80 / 255.0, 0x80 / 255.0, 0x10 / 255.0}, {0x50 / 255.0, 0x88 / 255.0, 0xE0 / 255.0},
    {0xA0 / 255.0, 0x50 / 255.0, 0x20 / 255.0}, {0x10 / 255.0, 0x80 / 255.0, 0x68 / 255.0},
};
constexpr size_t kPaletteSize = std::size(kPalette);
constexpr TColour kLineColour = kPalette[3];

constexpr TColour Darker(TColour c) { return {c.R * 0.72, c.G * 0.72, c.B * 0.72}; }
// Darker scales each component by 0.72, and Lighter moves it 35% of the way towards white. A
// component of 0.5 becomes 0.36 and 0.675.
constexpr TColour Lighter(TColour c) { return {c.R + (1 - c.R) * 0.35, c.G + (1 - c.G) * 0.35, c.B + (1 - c.B) * 0.35}; }

constexpr const char* kFont = "Liberation Sans";
constexpr int kFontPixels = 11;
constexpr double kMargin = 16;
constexpr double kMaxRotatedLabel = 110;  // pixels of a category label written upwards
constexpr double kPieLegendWidth = 200;
constexpr double kPiePull = 10;
// The line chart's stroke width, also used as the radius of the dot drawn for a single point.
constexpr double kLineWidth = 4;

// Each deleter hands its pointer to the matching release function of GLib, cairo or Pango, so the
// smart pointers below free those objects.
struct TGObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;
struct TSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct TCairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct TFontFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct TPatternDestroy {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

// Pango font maps may not be shared between threads: each drawing thread keeps its own.
PangoFontMap* ThreadFontMap() {
    thread_local TGObjectPtr<PangoFontMap> map{pango_cairo_font_map_new()};
    return map.get();
}

void SetColour(cairo_t* cr, TColour c) { cairo_set_source_rgb(cr, c.R, c.G, c.B); }

class TChartPainter {
public:
    // Members are built in declaration order, so the surface exists before the context draws on
    // it. cairo_create does not return null on failure; a failure shows in the context's status,
    // which is why that status is checked before anything is drawn. The canvas is then painted
    // white, because an RGB24 surface has no transparency for a background to show through.
    TChartPainter()
        : Surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kChartWidth, kChartHeight)),
          Cr_(cairo_create(Surface_.get())),
          Context_(pango_font_map_create_context(ThreadFontMap())),
          Font_(pango_font_description_new()) {
        if (cairo_status(Cr_.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot draw the chart");
        // Matches the Pango context to the cairo context before any text is measured, so measured
        // sizes agree with what is drawn.
        pango_cairo_update_context(Cr_.get(), Context_.get());
        pango_font_description_set_family(Font_.get(), kFont);
        pango_font_description_set_absolute_size(Font_.get(), kFontPixels * PANGO_SCALE);
        cairo_set_source_rgb(Cr_.get(), 1, 1, 1);
        cairo_paint(Cr_.get());
    }

    cairo_t* Cr() const { return Cr_.get(); }

    // A layout of plain text, cut with an ellipsis at maxWidth pixels when that is above 0.
    TGObjectPtr<PangoLayout> Layout(const std::string& text, double maxWidth = 0) const {
        TGObjectPtr<PangoLayout> layout{pango_layout_new(Context_.get())};
        pango_layout_set_font_description(layout.get(), Font_.get());
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        if (maxWidth > 0) {
            // Pango widths are in Pango units, so the pixel limit is multiplied by PANGO_SCALE.
            // Text longer than the limit then ends in an ellipsis.
            pango_layout_set_width(layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        }
        return layout;
    }

    static double Width(PangoLayout* layout) {
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        return width;
    }
    static double Height(PangoLayout* layout) {
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        return height;
    }

    // Writes the layout with its top-left corner at (x, y), turned upwards when rotated.
    void Write(PangoLayout* layout, double x, double y, bool rotated = false) const {
        cairo_t* cr = Cr_.get();
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y);
        // After the turn of minus a quarter circle, the layout's lines run upwards from (x, y).
        // Its top edge faces left, so (x, y) becomes the bottom-left corner of the drawn text. The
        // layout is updated after the turn so that Pango takes the rotation into account.
        if (rotated) cairo_rotate(cr, -std::numbers::pi / 2);
        pango_cairo_update_layout(cr, layout);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }

    std::string Png() {
        // Flushing completes pending drawing before the pixels are read. The callback appends each
        // chunk cairo hands over to the string, and any failure is turned into an exception.
        cairo_surface_flush(Surface_.get());
        std::string png;
        const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        };
        if (cairo_surface_write_to_png_stream(Surface_.get(), append, &png) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("cannot write the chart as PNG");
        return png;
    }

private:
    // Declared before Cr_ so that it is built first and destroyed last, after the context that
    // draws on it.
    std::unique_ptr<cairo_surface_t, TSurfaceDestroy> Surface_;
    std::unique_ptr<cairo_t, TCairoDestroy> Cr_;
    TGObjectPtr<PangoContext> Context_;
    std::unique_ptr<PangoFontDescription, TFontFree> Font_;
};

// A value axis of whole numbers: steps of 1, 2 or 5 times a power of ten, at most ten of them.
struct TValueAxis {
    int64_t Step = 1;
    int64_t Top = 1;
};

// Tries steps of 1, 2 and 5 times 1, 10, 100 and so on, and keeps the first for which ten steps
// reach the maximum. The top is the maximum rounded up to a whole step. For a maximum of 37, steps
// of 1 and 2 give 10 and 20, which are too small, so 5 is chosen and the top is (37 + 4) / 5 * 5 =
// 40, eight steps. A maximum of 0 or below is taken as 1, giving a step and top of 1, so the axis
// never spans zero.
TValueAxis ValueAxis(int64_t maximum) {
    maximum = std::max<int64_t>(maximum, 1);
    TValueAxis axis;
    for (int64_t power = 1;; power *= 10) {
        for (int64_t factor : {1, 2, 5}) {
            if (factor * power * 10 >= maximum) {
                axis.Step = factor * power;
                axis.Top = (maximum + axis.Step - 1) / axis.Step * axis.Step;
                return axis;
            }
        }
    }
}

// The frame of a bar or line chart: the plot area and where each category sits.
class TAxesChart {
public:
    TAxesChart(TChartPainter& painter, const std::vector<TChartPoint>& points) : Painter_(painter), Points_(points) {
        int64_t maximum = 0;
        for (const TChartPoint& point : points) maximum = std::max(maximum, point.Value);
        Axis_ = ValueAxis(maximum);

        double valueWidth = 0;
        for (int64_t v = 0; v <= Axis_.Top; v += Axis_.Step)
            valueWidth = std::max(valueWidth, TChartPainter::Width(Painter_.Layout(std::to_string(v)).get()));
        // The plot starts 6 pixels to the right of the widest value label, so the labels drawn
        // right-aligned in DrawBackground fit within the margin.
        Left_ = kMargin + valueWidth + 6;
        Right_ = kChartWidth - kMargin;
        Top_ = kMargin;

        const size_t n = std::max<size_t>(points.size(), 1);
        // Each category gets an equal slot across the plot. An empty list is treated as one slot
        // so the division never uses zero.
        Slot_ = (Right_ - Left_) / static_cast<double>(n);
        double labelWidth = 0;
        for (const TChartPoint& point : points)
            labelWidth = std::max(labelWidth, TChartPainter::Width(Painter_.Layout(point.Label).get()));
        LineHeight_ = TChartPainter::Height(Painter_.Layout("0").get());
        // When the widest label plus 6 pixels of gap does not fit its slot, all category labels
        // are written upwards instead.
        Rotated_ = labelWidth + 6 > Slot_;
        if (Rotated_) {
            LabelEvery_ = static_cast<size_t>(std::ceil((LineHeight_ + 2) / Slot_));
            // Room below the plot is kept for the longest upright label, but no more than
            // kMaxRotatedLabel, the width at which Layout cuts those labels with an ellipsis.
            Bottom_ = kChartHeight - kMargin / 2 - std::min(labelWidth, kMaxRotatedLabel) - 6;
        } else {
            Bottom_ = kChartHeight - kMargin / 2 - LineHeight_ - 6;
        }
    }

    double CentreOf(size_t index) const { return Left_ + (static_cast<double>(index) + 0.5) * Slot_; }
    double YOf(int64_t value) const {
        // Scales linearly, so a value of 0 lies on Bottom_ and Axis_.Top lies on Top_. Values
        // above the top are not clamped.
        return Bottom_ - (Bottom_ - Top_) * static_cast<double>(value) / static_cast<double>(Axis_.Top);
    }
    double Slot() const { return Slot_; }
    double Bottom() const { return Bottom_; }

    // Grid lines and value labels behind the series.
    void DrawBackground() const {
        cairo_t* cr = Painter_.Cr();
        cairo_set_line_width(cr, 1);
        for (int64_t v = 0; v <= Axis_.Top; v += Axis_.Step) {
            // Rounding and adding half a pixel centres the 1-pixel line on a pixel row, so it is
            // drawn sharp rather than smeared over two rows. Each value label is right-aligned 6
            // pixels left of the plot and centred on its line.
            const double y = std::round(YOf(v)) + 0.5;
            cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
            cairo_move_to(cr, Left_, y);
            cairo_line_to(cr, Right_, y);
            cairo_stroke(cr);
            const auto label = Painter_.Layout(std::to_string(v));
            Painter_.Write(label.get(), Left_ - 6 - TChartPainter::Width(label.get()),
                           y - TChartPainter::Height(label.get()) / 2);
        }
    }

    // The axes and category labels over the series.
    void DrawForeground() const {
        cairo_t* cr = Painter_.Cr();
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        // The axes use the same half-pixel placement as the grid lines. The bottom axis lies on
        // the same row as the zero grid line, which it covers.
        cairo_move_to(cr, std::round(Left_) - 0.5, Top_);
        cairo_line_to(cr, std::round(Left_) - 0.5, std::round(Bottom_) + 0.5);
        cairo_line_to(cr, Right_, std::round(Bottom_) + 0.5);
        cairo_stroke(cr);
        for (size_t i = 0; i < Points_.size(); ++i) {
            if (Rotated_ && i % LabelEvery_ != 0) continue;
            const double x = CentreOf(i);
            if (Rotated_) {
                const auto label = Painter_.Layout(Points_[i].Label, kMaxRotatedLabel);
                const double width = TChartPainter::Width(label.get());
                // The rotated layout starts at Bottom_ + 5 + its own width, so its upward run ends
                // 5 pixels under the axis. Shifting left by half its height centres it on the
                // category.
                Painter_.Write(label.get(), x - TChartPainter::Height(label.get()) / 2, Bottom_ + 5 + width, true);
            } else {
                const auto label = Painter_.Layout(Points_[i].Label);
                Painter_.Write(label.get(), x - TChartPainter::Width(label.get()) / 2, Bottom_ + 5);
            }
        }
    }

private:
    TChartPainter& Painter_;
    const std::vector<TChartPoint>& Points_;
    TValueAxis Axis_;
    double Left_ = 0, Right_ = 0, Top_ = 0, Bottom_ = 0;
    double Slot_ = 0;
    double LineHeight_ = 0;
    bool Rotated_ = false;
    size_t LabelEvery_ = 1;
};

void DrawBars(TChartPainter& painter, const std::vector<TChartPoint>& points) {
    TAxesChart chart(painter, points);
    chart.DrawBackground();
    cairo_t* cr = painter.Cr();
    // A bar fills 70% of its slot, leaving a gap between neighbours, and is at least 1 pixel wide
    // however many categories there are.
    const double width = std::max(1.0, chart.Slot() * 0.7);
    for (size_t i = 0; i < points.size(); ++i) {
        // Zero and negative values get no bar, but their slot and label stay.
        if (points[i].Value <= 0) continue;
        const double left = chart.CentreOf(i) - width / 2;
        const double top = chart.YOf(points[i].Value);
        // Taking the bottom half a pixel further makes the bar meet the axis line drawn at
        // round(Bottom_) + 0.5.
        const double bottom = chart.Bottom() + 0.5;
        const TColour colour = kPalette[i % kPaletteSize];
        // From the dark bottom-left corner to the light top-right one.
        std::unique_ptr<cairo_pattern_t, TPatternDestroy> gradient{
            cairo_pattern_create_linear(left, bottom, left + width, top)};
        // The colour comes from the palette by position, so the colours repeat after the twelfth
        // bar.
        const TColour dark = Darker(colour), light = Lighter(colour);
        cairo_pattern_add_color_stop_rgb(gradient.get(), 0, dark.R, dark.G, dark.B);
        cairo_pattern_add_color_stop_rgb(gradient.get(), 1, light.R, light.G, light.B);
        cairo_rectangle(cr, left, top, width, bottom - top);
        cairo_set_source(cr, gradient.get());
        cairo_fill(cr);
    }
    chart.DrawForeground();
}

void DrawLine(TChartPainter& painter, const std::vector<TChartPoint>& points) {
    TAxesChart chart(painter, points);
    chart.DrawBackground();
    cairo_t* cr = painter.Cr();
    SetColour(cr, kLineColour);
    // A single point cannot form a line, so it is drawn as a dot of radius kLineWidth. An empty
    // list draws only the frame.
    if (points.size() == 1) {
        cairo_arc(cr, chart.CentreOf(0), chart.YOf(points[0].Value), kLineWidth, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
    } else if (!points.empty()) {
        cairo_set_line_width(cr, kLineWidth);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_new_path(cr);  // the labels leave a current point behind
        // Because the path was just cleared, the first line_to has no current point and acts as a
        // move_to, so the line starts at the first point.
        for (size_t i = 0; i < points.size(); ++i) cairo_line_to(cr, chart.CentreOf(i), chart.YOf(points[i].Value));
        cairo_stroke(cr);
    }
    chart.DrawForeground();
}

void DrawPie(TChartPainter& painter, const std::vector<TChartPoint>& points) {
    cairo_t* cr = painter.Cr();
    // The pie takes the width left of the legend strip. The radius leaves room for the pulled-out
    // slice and the margin on the narrower side.
    const double pieWidth = kChartWidth - kPieLegendWidth;
    const double cx = pieWidth / 2, cy = kChartHeight / 2.0;
    const double radius = std::min(pieWidth, static_cast<double>(kChartHeight)) / 2 - kPiePull - kMargin;

    int64_t total = 0;
    size_t largest = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Only positive values count towards the total and get a slice. A slice's share of the
        // circle is its value over that total, so values 3 and 1 sweep three quarters and one
        // quarter.
        total += std::max<int64_t>(points[i].Value, 0);
        if (points[i].Value > points[largest].Value) largest = i;
    }
    // With no positive value there is nothing to divide, so an empty grey circle is drawn instead
    // of slices.
    if (total <= 0) {
        cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
        cairo_set_line_width(cr, 1);
        cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
    } else {
        double angle = -std::numbers::pi / 2;  // from twelve o'clock, clockwise
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].Value <= 0) continue;
            const double sweep = 2 * std::numbers::pi * static_cast<double>(points[i].Value) / static_cast<double>(total);
            double x = cx, y = cy;
            // The largest slice is moved kPiePull pixels outwards along the line through its
            // middle. With a single point it is the whole circle and stays centred.
            if (i == largest && points.size() > 1) {
                const double middle = angle + sweep / 2;
                x += kPiePull * std::cos(middle);
                y += kPiePull * std::sin(middle);
            }
            SetColour(cr, kPalette[i % kPaletteSize]);
            cairo_move_to(cr, x, y);
            cairo_arc(cr, x, y, radius, angle, angle + sweep);
            cairo_close_path(cr);
            cairo_fill(cr);
            angle += sweep;
        }
    }

    // The legend: a swatch and the label of each slice, as many as the height holds.
    const double rowHeight = 18;
    const double left = pieWidth + 4;
    // The legend fits as many 18-pixel rows as the height minus both margins holds. It is centred
    // vertically but never starts above the top margin.
    const size_t rows = static_cast<size_t>((kChartHeight - 2 * kMargin) / rowHeight);
    // The legend lists points in their order, including those without a slice, so row i has the
    // same palette colour as slice i.
    const size_t shown = std::min(points.size(), rows);
    double y = std::max(kMargin, (kChartHeight - static_cast<double>(shown) * rowHeight) / 2);
    for (size_t i = 0; i < shown; ++i, y += rowHeight) {
        // When some points do not fit, the last row shows an ellipsis with no swatch in place of
        // its label.
        const bool more = i + 1 == shown && shown < points.size();
        if (!more) {
            SetColour(cr, kPalette[i % kPaletteSize]);
            cairo_rectangle(cr, left, y + 3, 12, 12);
            cairo_fill(cr);
        }
        const auto label = painter.Layout(more ? "…" : points[i].Label, kPieLegendWidth - 30);
        // The label is centred on the 12-pixel swatch, which sits 3 pixels into the row.
        painter.Write(label.get(), left + 18, y + 9 - TChartPainter::Height(label.get()) / 2);
    }
}

}  // namespace

// Draws the chart of the given kind on a new white canvas and returns the PNG bytes. The painter
// throws std::runtime_error when it cannot create the canvas or write the PNG.
std::string DrawChartPng(TChartKind kind, const std::vector<TChartPoint>& points) {
    TChartPainter painter;
    switch (kind) {
        case TChartKind::Bar: DrawBars(painter, points); break;
        case TChartKind::Pie: DrawPie(painter, points); break;
        case TChartKind::Line: DrawLine(painter, points); break;
    }
    return painter.Png();
}
