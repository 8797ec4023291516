#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The chart picture of the chart pages and of the printed chart report.
constexpr int kChartWidth = 577;
constexpr int kChartHeight = 505;

enum class TChartKind : uint8_t { Bar = 0, Pie = 1, Line = 2 };

struct TChartPoint {
    std::string Label;  // plain text, drawn as it is (never read as markup)
    int64_t Value = 0;
};

// Draws the points on white as a PNG file of kChartWidth × kChartHeight:
//   bar   one colour per bar, each bar shaded by a gradient that runs diagonally upwards; no value labels;
//   pie   one colour per slice, the largest slice pulled out of the pie by 10 pixels, a legend of the labels;
//   line  one line 4 pixels wide through the points.
// Bars and lines stand over a value axis of whole numbers, the labels under the category axis. Labels too
// long for their place end in an ellipsis. No points draw an empty chart.
std::string DrawChartPng(TChartKind kind, const std::vector<TChartPoint>& points);
