// Peer recordings for benches and tests: where the peer decoders live,
// the transmissions of a recording, what real audio does to them (twist,
// hum, clipping), and a peer decoder's run over a recording (its frames with
// their times, and the CPU time it took).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "program_run.h"  // ShellOutput, which runs the peers

namespace tw::test {

// One version of the peer's tools.
struct PeerTools {
  std::string atest;
  std::string genPackets;
  std::string direwolf;
};

// Debian's direwolf package.
PeerTools DebianDirewolf();
// The peer's development version, built once into a cache folder by
// `TW_DIREWOLF_DEV` (a folder holding its programs) or by the build script
// beside the project's shared folder; empty programs with `why` set when it
// cannot be had.
PeerTools DirewolfDev(const std::string& sourceDir, std::string& why);

// A stretch of a recording holding one transmission, [start, end).
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};
// The transmissions of a clean recording: runs of sound separated by at
// least `minGap` samples of silence.
std::vector<Span> FindTransmissions(const std::vector<float>& x, std::size_t minGap);
// Mean power over the spans.
double SpanPower(const std::vector<float>& x, const std::vector<Span>& spans);

// A twist of `db` (the space tone's level relative to the mark tone's) by
// a zero-phase filter of three taps round(rate / 4800) samples apart; the
// mark tone keeps its level.
std::vector<float> WithTwist(const std::vector<float>& x, double rate, double db, double mark = 1200.0,
                             double space = 2200.0);
// Adds a sine of `hz` at `powerOverSignal` dB above `signalPower`.
void AddHum(std::vector<float>& x, double rate, double hz, double powerOverSignal, double signalPower);
// Clips every sample to +-`limit`.
void Clip(std::vector<float>& x, float limit);

// The text without terminal colour sequences (the peer's tools colour
// their output).
std::string WithoutColours(const std::string& text);

// A frame a peer decoder printed: when (seconds into the recording) and
// its monitor text ("SOURCE>DEST,PATH:information", unprintable bytes as
// <0xNN>).
struct PeerFrame {
  double seconds = 0.0;
  std::string text;
};
struct PeerRun {
  bool ran = false;
  std::vector<PeerFrame> frames;
  double cpuSeconds = 0.0;  // user and system time of the decoder
};
// atest with `options` over `wav`.
PeerRun RunAtest(const std::string& atest, const std::string& options, const std::string& wav);
// The frames of atest's output.
std::vector<PeerFrame> ParseAtestOutput(const std::string& out);

}  // namespace tw::test
