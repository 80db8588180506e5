// The audio level of received frames: each input block's peak and, for a
// two-tone modem, each tone's amplitude, kept for the last blocks so that a
// frame found now can be given the level it came in at.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace tw {

// Levels in percent of full scale (32768 is 100 %).
struct FrameLevel {
  bool measured = false;  // false: no block was measured (nothing to show)
  float peak = 0.0f;      // largest sample magnitude
  bool tones = false;     // mark and space below are measured
  float mark = 0.0f;      // amplitude of each tone where it sounds the most
  float space = 0.0f;
};

// Blocks kept: at 48000 Hz, 128 blocks of 512 samples are 1.4 s, longer than
// a long AFSK-1200 frame.
inline constexpr std::size_t kLevelBlocks = 128;

// Longest window a tone is measured over, in samples.
inline constexpr int kLevelMostWindow = 1024;

struct LevelMeter {
  std::array<float, kLevelBlocks> peak{};
  std::array<float, kLevelBlocks> mark{};
  std::array<float, kLevelBlocks> space{};
  std::size_t next = 0;    // slot of the next block
  std::size_t filled = 0;  // blocks measured, at most kLevelBlocks
  bool tones = false;      // the last block measured the tones
  // Each tone's cosine and sine over one window, made again when the tones,
  // the rate or the window change.
  double waveMark = 0.0, waveSpace = 0.0, waveRate = 0.0;
  int waveWindow = 0;
  std::array<float, kLevelMostWindow> markCos{}, markSin{}, spaceCos{}, spaceSin{};
};

// Measures one block of raw PCM values. `markHz` and `spaceHz` are the tones
// of a two-tone modem (0 for none), `rate` the sample rate. Each tone is
// measured over windows of `toneWindow` samples (a few bits, so that a run of
// one tone fills a window) and the largest reading counts.
void MeasureLevelBlock(LevelMeter& meter, const float* samples, int count, double markHz,
                       double spaceHz, double rate, int toneWindow);
// The level over the last `blocks` blocks (at least 1, at most those measured):
// the largest peak and the largest tone amplitudes among them.
FrameLevel LevelOverBlocks(const LevelMeter& meter, std::size_t blocks);
// Blocks of `blockSamples` at `rate` that a frame of `bytes` bytes at
// `bitRate` bits per second took on the air (flags and bit stuffing
// included), at least 1.
std::size_t FrameBlocks(std::size_t bytes, double bitRate, double rate, int blockSamples);
// "level 41%", with ", mark 30% space 22%" where the tones were measured;
// written into `out` (which keeps its capacity), empty when not measured.
void AppendLevelText(const FrameLevel& level, std::string& out);

}  // namespace tw
