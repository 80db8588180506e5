#include "modem/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace tw {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kPi = 3.14159265358979323846;

// Windows measured side by side: with both tones, eight independent
// recurrences, which the processor overlaps where one alone would wait on
// each step.
constexpr int kSideBySide = 4;

// The largest amplitudes of the two tones (Goertzel) among the block's
// windows of `window` samples, as shares of full scale: a tone of amplitude A
// sounding through a window gives A there.
void LargestToneAmplitudes(const float* samples, int count, double markHz, double spaceHz,
                           double rate, int window, double& mark, double& space) {
  window = std::clamp(window, 1, count);
  const int windows = count / window;
  const double cm = 2.0 * std::cos(2.0 * kPi * markHz / rate);
  const double cs = 2.0 * std::cos(2.0 * kPi * spaceHz / rate);
  mark = space = 0.0;
  for (int first = 0; first < windows; first += kSideBySide) {
    // Lanes past the last window measure the first one of the group again.
    const float* x[kSideBySide];
    for (int l = 0; l < kSideBySide; ++l)
      x[l] = samples + static_cast<std::ptrdiff_t>(first + (first + l < windows ? l : 0)) * window;
    double m1[kSideBySide] = {}, m2[kSideBySide] = {}, s1[kSideBySide] = {}, s2[kSideBySide] = {};
    for (int i = 0; i < window; ++i)
      for (int l = 0; l < kSideBySide; ++l) {
        const double v = x[l][i];
        const double m0 = v + cm * m1[l] - m2[l];
        m2[l] = m1[l];
        m1[l] = m0;
        const double s0 = v + cs * s1[l] - s2[l];
        s2[l] = s1[l];
        s1[l] = s0;
      }
    for (int l = 0; l < kSideBySide; ++l) {
      const double pm = m1[l] * m1[l] + m2[l] * m2[l] - cm * m1[l] * m2[l];
      const double ps = s1[l] * s1[l] + s2[l] * s2[l] - cs * s1[l] * s2[l];
      mark = std::max(mark, 2.0 * std::sqrt(std::max(pm, 0.0)) / window / kFullScale);
      space = std::max(space, 2.0 * std::sqrt(std::max(ps, 0.0)) / window / kFullScale);
    }
  }
}

float Percent(double share) { return static_cast<float>(100.0 * share); }

int Rounded(float percent) { return static_cast<int>(std::nearbyint(percent)); }

}  // namespace

void MeasureLevelBlock(LevelMeter& meter, const float* samples, int count, double markHz,
                       double spaceHz, double rate, int toneWindow) {
  if (count <= 0) return;
  float peak = 0.0f;
  for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  const std::size_t slot = meter.next;
  meter.peak[slot] = Percent(peak / kFullScale);
  meter.tones = markHz > 0.0 && spaceHz > 0.0 && rate > 0.0;
  double mark = 0.0, space = 0.0;
  if (meter.tones)
    LargestToneAmplitudes(samples, count, markHz, spaceHz, rate, toneWindow, mark, space);
  meter.mark[slot] = Percent(mark);
  meter.space[slot] = Percent(space);
  meter.next = (slot + 1) % kLevelBlocks;
  meter.filled = std::min(meter.filled + 1, kLevelBlocks);
}

FrameLevel LevelOverBlocks(const LevelMeter& meter, std::size_t blocks) {
  FrameLevel level;
  if (meter.filled == 0) return level;
  level.measured = true;
  level.tones = meter.tones;
  blocks = std::clamp<std::size_t>(blocks, 1, meter.filled);
  for (std::size_t back = 1; back <= blocks; ++back) {
    const std::size_t slot = (meter.next + kLevelBlocks - back) % kLevelBlocks;
    level.peak = std::max(level.peak, meter.peak[slot]);
    level.mark = std::max(level.mark, meter.mark[slot]);
    level.space = std::max(level.space, meter.space[slot]);
  }
  return level;
}

std::size_t FrameBlocks(std::size_t bytes, double bitRate, double rate, int blockSamples) {
  if (bitRate <= 0.0 || rate <= 0.0 || blockSamples <= 0) return 1;
  // Two flags, and one stuffed bit in twenty as in ordinary text.
  const double bits = (static_cast<double>(bytes) + 2.0) * 8.0 * 1.05;
  const double blocks = std::ceil(bits / bitRate * rate / blockSamples);
  return std::max<std::size_t>(1, static_cast<std::size_t>(blocks));
}

void AppendLevelText(const FrameLevel& level, std::string& out) {
  if (!level.measured) return;
  char text[64];
  if (level.tones)
    std::snprintf(text, sizeof text, "level %d%%, mark %d%% space %d%%", Rounded(level.peak),
                  Rounded(level.mark), Rounded(level.space));
  else
    std::snprintf(text, sizeof text, "level %d%%", Rounded(level.peak));
  out += text;
}

}  // namespace tw
