/*
 * Turns blocks of samples into level readings in percent of full scale and sums them up per frame.
 * MeasureLevelBlock writes one block's peak and tone amplitudes into the ring slot at `next`, then
 * moves on, so a new block replaces the oldest once the ring is full. LevelOverBlocks walks back
 * from `next` and takes the largest values, FrameBlocks gives the number of blocks a frame
 * spanned, and AppendLevelText puts the result into words.
 */
#include "modem/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modem/afsk_demod.h"

namespace tw {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kPi = 3.14159265358979323846;

// The tones' waves over a window, for the meter's settings.
void MakeToneWaves(LevelMeter& m, double markHz, double spaceHz, double rate, int window) {
  // An exact match of all four values keeps the tables. A new meter never matches, since its
  // waveWindow is 0 and the window passed in is at least 1.
  if (m.waveMark == markHz && m.waveSpace == spaceHz && m.waveRate == rate && m.waveWindow == window)
    return;
  m.waveMark = markHz;
  m.waveSpace = spaceHz;
  m.waveRate = rate;
  m.waveWindow = window;
  for (int i = 0; i < window; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const double wm = 2.0 * kPi * markHz / rate * i;
    const double ws = 2.0 * kPi * spaceHz / rate * i;
    m.markCos[at] = static_cast<float>(std::cos(wm));
    m.markSin[at] = static_cast<float>(std::sin(wm));
    m.spaceCos[at] = static_cast<float>(std::cos(ws));
    m.spaceSin[at] = static_cast<float>(std::sin(ws));
  }
}

// The amplitude of a tone over a window from its two correlations, as a
// share of full scale: a tone of amplitude A sounding through the window
// gives A.
double Amplitude(float re, float im, int window) {
  // Over whole cycles a tone of amplitude A correlates to A * window / 2, hence the factor 2 /
  // window. Taking the hypotenuse of both correlations makes the reading independent of the tone's
  // phase.
  return 2.0 * std::hypot(static_cast<double>(re), static_cast<double>(im)) / window / kFullScale;
}

// The largest amplitudes of the two tones among the block's windows of
// `window` samples (each the tone's correlation with the window).
void LargestToneAmplitudes(LevelMeter& m, const float* samples, int count, double markHz,
                           double spaceHz, double rate, int window, double& mark, double& space) {
  // The window must fit both the block and the wave tables. The caller has ruled out count <= 0,
  // so the upper bound is at least 1.
  window = std::clamp(window, 1, std::min(count, kLevelMostWindow));
  MakeToneWaves(m, markHz, spaceHz, rate, window);
  mark = space = 0.0;
  // Samples that don't fill a last window are left out: 512 samples with a window of 160 give
  // three windows and leave 32.
  for (int at = 0; at + window <= count; at += window) {
    const float* x = samples + at;
    mark = std::max(mark, Amplitude(AfskDot(x, m.markCos.data(), window),
                                    AfskDot(x, m.markSin.data(), window), window));
    space = std::max(space, Amplitude(AfskDot(x, m.spaceCos.data(), window),
                                      AfskDot(x, m.spaceSin.data(), window), window));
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
    LargestToneAmplitudes(meter, samples, count, markHz, spaceHz, rate, toneWindow, mark, space);
  // Without tones these are zeros, which clear what the slot held a ring's length ago.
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
    // Adding kLevelBlocks first keeps the unsigned subtraction from wrapping: with next 0, one
    // block back is slot 127.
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
  // For 100 bytes at 1200 bit/s and 48000 Hz, 856.8 bits last 34272 samples, which is 66.9 blocks
  // of 512 and so 67.
  const double blocks = std::ceil(bits / bitRate * rate / blockSamples);
  return std::max<std::size_t>(1, static_cast<std::size_t>(blocks));
}

// Adds to what `out` already holds, and leaves it alone when nothing was measured.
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
