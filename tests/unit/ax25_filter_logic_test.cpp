/*
 * Checks the two steps that turn filter taps into a drawn frequency response. ResponseOffsets
 * gives one vertical offset in pixels per bin, 0 at the peak and negative below it, and
 * LayoutResponsePlot places those offsets, a grid and labels in the image. Most layout tests feed
 * made-up offsets straight into the second step, so an error there cannot hide behind the
 * transform.
 */
#include "ui/logic/ax25_filter_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;

constexpr int W = kResponseImageWidth;
constexpr int H = kResponseImageHeight;

std::array<float, kResponseBins> Offsets(float value) {
  std::array<float, kResponseBins> v{};
  v.fill(value);
  return v;
}

// Dividing by a peak of zero would give NaN, so offsets of exactly 0 show that the scaling is
// skipped.
TEST(FilterResponse, AllZeroCoefficientsAreNotNormalisedAndDrawnAtTheTop) {
  const std::vector<float> zeros(128, 0.0f);
  const auto v = ResponseOffsets(zeros.data(), 128);
  EXPECT_THAT(v, Each(0.0f));
  const ResponsePlot p = LayoutResponsePlot(v, W, H, 48000);
  EXPECT_THAT(p.curve, Each(Field(&PlotPoint::y, 11)));
}

TEST(FilterResponse, ASingleTapIsFlatAtTheTop) {
  const float one = 1.0f;
  const auto v = ResponseOffsets(&one, 1);
  for (float x : v) EXPECT_NEAR(x, 0.0f, 1e-4f);
}

TEST(FilterResponse, OffsetsAre70Log10OfTheNormalisedMagnitude) {
  // Two taps 1, 1: |H(k)| = 2 |cos(pi k / 1102)|, largest 2 at bin 0.
  const float h[2] = {1.0f, 1.0f};
  const auto v = ResponseOffsets(h, 2);
  // The bins stay below 551, where the cosine reaches zero and the logarithm has no finite value.
  for (int k : {0, 100, 275, 500}) {
    const double want = 70 * std::log10(std::fabs(std::cos(M_PI * k / kResponseLength)));
    EXPECT_NEAR(v[k], want, 1e-3) << k;
  }
}

TEST(FilterResponse, ValuesPastTheBottomAreDrawnOnTheBottomLimit) {
  struct Case {
    float offset;
    int y;
  };
  // y = min(1 - Round(v), H - 32) + 10.
  const Case cases[] = {{0, 11}, {-10.5f, 21}, {-11.5f, 23}, {-279, 290}, {-280, 290}, {-5000, 290}};
  // Ties round to even: -10.5 becomes -10 and y = 11 + 10 = 21, while -11.5 becomes -12 and y =
  // 23. From -279 on the limit of 280 holds, giving 290.
  for (const Case& c : cases) {
    const ResponsePlot p = LayoutResponsePlot(Offsets(c.offset), W, H, 48000);
    EXPECT_THAT(p.curve, Each(Field(&PlotPoint::y, c.y))) << c.offset;
  }
}

TEST(FilterResponse, CurveSpans400BinsAcrossThePlot) {
  std::array<float, kResponseBins> v{};
  // A slope of one pixel per bin makes y = 11 + k until the limit, while x = 31 + Round(1.5 k).
  for (int k = 0; k < kResponseBins; ++k) v[k] = -static_cast<float>(k);
  const ResponsePlot p = LayoutResponsePlot(v, W, H, 48000);
  ASSERT_EQ(p.curve.size(), 400u);
  EXPECT_EQ(p.curve[0], (PlotPoint{31, 11}));
  EXPECT_EQ(p.curve[1], (PlotPoint{33, 12}));  // 1.5 rounds to even
  EXPECT_EQ(p.curve[3], (PlotPoint{35, 14}));  // 4.5 rounds to even
  EXPECT_EQ(p.curve[200], (PlotPoint{331, 211}));
  EXPECT_EQ(p.curve[399], (PlotPoint{629, 290}));
}

TEST(FilterResponse, GridAndLabels) {
  const ResponsePlot p = LayoutResponsePlot(Offsets(0), W, H, 48000);
  EXPECT_EQ(p.frameTopLeft, (PlotPoint{30, 10}));
  EXPECT_EQ(p.frameBottomRight, (PlotPoint{631, 291}));
  ASSERT_EQ(p.dotted.size(), 7u + 19u);
  for (int i = 1; i <= 7; ++i) {
    const int y = static_cast<int>(std::nearbyint(35.0 * i)) + 11;
    EXPECT_EQ(p.dotted[i - 1], (PlotLine{{31, y}, {631, y}})) << i;
  }
  EXPECT_EQ(p.dotted[7], (PlotLine{{61, 11}, {61, 291}}));
  EXPECT_EQ(p.dotted[25], (PlotLine{{601, 11}, {601, 291}}));
  // A factor of ten is 70 pixels, so -20 dB lies at 11 + 70 = 81.
  EXPECT_THAT(p.solid, ElementsAre(PlotLine{{31, 81}, {631, 81}}, PlotLine{{31, 151}, {631, 151}},
                                   PlotLine{{31, 221}, {631, 221}}, PlotLine{{181, 11}, {181, 291}},
                                   PlotLine{{331, 11}, {331, 291}}, PlotLine{{481, 11}, {481, 291}}));
  // The frequency labels name the frequencies of their lines: bins 100, 200, 300.
  EXPECT_THAT(p.labels, ElementsAre(PlotLabel{{10, 75}, "-20"}, PlotLabel{{10, 145}, "-40"},
                                    PlotLabel{{10, 215}, "-60"}, PlotLabel{{168, 297}, "4356"},
                                    PlotLabel{{318, 297}, "8711"}, PlotLabel{{468, 297}, "13067"},
                                    PlotLabel{{10, 5}, "dB"}, PlotLabel{{18, 297}, "Hz"}));
  // With 1102 points, bin 100 is 100 * 11020 / 1102 = 1000 Hz exactly.
  const ResponsePlot slow = LayoutResponsePlot(Offsets(0), W, H, 11020);
  EXPECT_EQ(slow.labels[3].text, "1000");
  EXPECT_EQ(slow.labels[5].text, "3000");
}

}  // namespace
}  // namespace tw
