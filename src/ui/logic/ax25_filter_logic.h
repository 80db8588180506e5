// The filter frequency response view without its widgets: the magnitude
// response of a coefficient set and the geometry of its plot.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tw {

inline constexpr const char* kFilterResponseCaption = "Filter frequency response";
inline constexpr int kResponseImageWidth = 642;
inline constexpr int kResponseImageHeight = 312;
// Length of the impulse and of its transform, the bins kept, the bins plotted.
inline constexpr int kResponseLength = 1102;
inline constexpr int kResponseBins = 551;
inline constexpr int kResponseCurvePoints = 400;

// Per bin 0..550, pixels below the top of the plot: 70 log10 of the magnitude
// normalised to the largest (3.5 pixels per dB), 0 for a magnitude of 0. The
// impulse runs through FirFilter with a zeroed history, then MixedFft.
std::array<float, kResponseBins> ResponseOffsets(const float* coefs, int taps);

struct PlotPoint {
  int x = 0, y = 0;
  bool operator==(const PlotPoint&) const = default;
};
struct PlotLine {
  PlotPoint from, to;
  bool operator==(const PlotLine&) const = default;
};
struct PlotLabel {
  PlotPoint at;  // top left of the text
  std::string text;
  bool operator==(const PlotLabel&) const = default;
};

struct ResponsePlot {
  int width = 0, height = 0;
  PlotPoint frameTopLeft, frameBottomRight;  // black frame, both corners inside it
  std::vector<PlotLine> dotted;              // dark grey grid
  std::vector<PlotLine> solid;               // black grid lines with labels
  std::vector<PlotLabel> labels;
  std::vector<PlotPoint> curve;  // blue polyline
};

// The plot on a width x height image. The frequency labels at a quarter, half
// and three quarters of the width name those points' frequencies at
// `sampleRate` (each bin is sampleRate / 1102 Hz wide), in whole Hz.
ResponsePlot LayoutResponsePlot(const std::array<float, kResponseBins>& offsets, int width,
                                int height, double sampleRate);

}  // namespace tw
