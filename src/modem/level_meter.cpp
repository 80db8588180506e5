#include "modem/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kPi = 3.14159265358979323846;

// The amplitude of the tone at `hz` over the block (Goertzel), as a share of
// full scale: a tone of amplitude A sounding through the block gives A.
double ToneAmplitude(const float* samples, int count, double hz, double rate) {
  const double w = 2.0 * kPi * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (int i = 0; i < count; ++i) {
    const double s0 = samples[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / count / kFullScale;
}

// The largest amplitude of the tone among the block's windows.
double LargestToneAmplitude(const float* samples, int count, double hz, double rate, int window) {
  window = std::clamp(window, 1, count);
  double largest = 0.0;
  for (int at = 0; at + window <= count; at += window)
    largest = std::max(largest, ToneAmplitude(samples + at, window, hz, rate));
  return largest;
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
  meter.mark[slot] =
      meter.tones ? Percent(LargestToneAmplitude(samples, count, markHz, rate, toneWindow)) : 0.0f;
  meter.space[slot] =
      meter.tones ? Percent(LargestToneAmplitude(samples, count, spaceHz, rate, toneWindow)) : 0.0f;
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
