/*
 * Turns filter coefficients into a response curve and lays out its plot. ResponseOffsets sends a
 * unit impulse through the filter, transforms the output and scales the magnitude of each kept bin
 * logarithmically. LayoutResponsePlot turns those offsets into grid lines, labels and curve points
 * in pixels, and draws nothing itself.
 */
#include "ui/logic/ax25_filter_logic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "modem/FFTs.h"
#include "modem/fir_filter.h"

namespace tw {
namespace {

// In the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int Round(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

std::array<float, kResponseBins> ResponseOffsets(const float* coefs, int taps) {
  const auto T = static_cast<std::uint16_t>(std::max(taps, 0));
  std::vector<float> impulse(kResponseLength, 0.0f);
  impulse[0] = 1.0f;
  std::vector<float> response(kResponseLength);
  std::vector<float> history(FirHistoryLength(T, kResponseLength), 0.0f);
  FirFilter(impulse.data(), kResponseLength, T, coefs, response.data(), history.data());

  std::vector<Complex> in(kResponseLength), out(kResponseLength);
  for (int i = 0; i < kResponseLength; ++i) in[i] = Complex{response[i], 0.0f};
  MixedFft(in.data(), out.data(), kResponseLength);

  std::array<float, kResponseBins> v{};
  float largest = 0;
  for (int k = 0; k < kResponseBins; ++k) {
    v[k] = static_cast<float>(std::hypot(double{out[k].re}, double{out[k].im}));
    largest = std::max(largest, v[k]);
  }
  for (float& m : v) {
    // When every magnitude is zero the division is skipped, which avoids dividing by zero.
    if (largest > 0) m /= largest;
    m = m > 0 ? static_cast<float>(70.0 * std::log10(double{m})) : 0.0f;
  }
  return v;
}

ResponsePlot LayoutResponsePlot(const std::array<float, kResponseBins>& offsets, int width,
                                int height, double sampleRate) {
  const int W = width, H = height;
  const double xs = (W - 42) / 20.0;
  ResponsePlot p;
  p.width = W;
  p.height = H;
  p.frameTopLeft = {30, 10};
  p.frameBottomRight = {W - 11, H - 21};
  for (int i = 1; i <= 7; ++i) {
    const int y = Round(35.0 * i) + 11;
    p.dotted.push_back({{31, y}, {W - 11, y}});
  }
  for (int i = 1; i <= 19; ++i) {
    const int x = Round(xs * i) + 31;
    p.dotted.push_back({{x, 11}, {x, H - 21}});
  }
  for (int i = 1; i <= 3; ++i) {
    const int y = Round(70.0 * i) + 11;
    p.solid.push_back({{31, y}, {W - 11, y}});
    p.labels.push_back({{10, Round(70.0 * i) + 5}, std::to_string(-20 * i)});
  }
  for (int i = 1; i <= 3; ++i) {
    const int x = Round(5 * xs * i) + 31;
    p.solid.push_back({{x, 11}, {x, H - 21}});
    // At a sample rate of 11025 the first label is 100 * 11025 / 1102, rounded to 1000. Curve
    // point 100 falls on the same vertical line.
    const int hz = Round(i * (kResponseCurvePoints / 4.0) * sampleRate / kResponseLength);
    p.labels.push_back({{Round(5 * xs * i) + 18, H - 15}, std::to_string(hz)});
  }
  p.labels.push_back({{10, 5}, "dB"});
  p.labels.push_back({{18, H - 15}, "Hz"});
  for (int c = 0; c < kResponseCurvePoints; ++c) {
    const int x = Round(c * (W - 42) / double{kResponseCurvePoints}) + 31;
    // A tenth of the largest magnitude has offset -70, so y is 1 + 70 + 10 = 81, the row of the
    // -20 line. The minimum stops deep notches at H - 22, just inside the frame.
    const int y = std::min(1 - Round(offsets[c]), H - 32) + 10;
    p.curve.push_back({x, y});
  }
  return p;
}

}  // namespace tw
