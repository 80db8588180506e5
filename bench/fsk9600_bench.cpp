// FSK-9600 beside Debian's atest (-B 9600): the generator (our transmitter,
// 100-byte frames, white Gaussian noise at a stated Eb/N0), the sensitivity
// table on the same recordings (our receiver layouts without and with bit
// recovery, atest by default, with -P + and with -P + -F 1), the Eb/N0 where
// each reaches 90 % of the frames, wrong frames, and the decode speed of
// `tonewright decode` and atest over the same recording in the same run.
// A measurement program: `fsk9600_bench [sensitivity|speed] [frames]`.
// Eb/N0 counts the signal power over the transmissions (not the gaps
// between them) against 9600 bit/s.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "bench_support.h"
#include "station/settings_file.h"
#include "modem/modem.h"
#include "platform/sound_file.h"
#include "signal_helpers.h"
#include "program_run.h"
#include "temp_files.h"

namespace tw {
namespace {

using bench::AtestPacketsDecoded;
using bench::NinetyPercentPoint;
using bench::RunParallel;
using bench::WriteLeftChannelWav;
using test::ShellOutput;

constexpr int kInfoBytes = 100;
constexpr double kRate = 48000.0;

// Builds a fresh station with channel 1 set up for FSK-9600; the sending and the receiving side
// both come from here. The settings are filled in before the two calls at the end, which work from
// them, so a setting changed after those calls may not reach the filters.
std::unique_ptr<Station> FskStation(test::FakePlatform& fake, int pairs, bool recovery) {
  auto st = test::MakeModemStation(fake);
  Settings& s = st->settings;
  s.ModemType[1] = kModemFsk9600;
  s.NRRcvrPairs[1] = static_cast<std::uint8_t>(pairs);
  s.BitRecovery[1] = recovery ? 1 : 0;
  s.TxDelay[1] = 50;
  s.TxTail[1] = 10;
  ApplyModemPreset(st->settings, 1, kModemFsk9600);
  DeriveChannelAndDesignFilters(*st, 1);
  return st;
}

using Air = bench::SeparateTransmissions;

// Each frame its own transmission (TxDelay 50 ms), 20 ms of silence between.
Air Transmissions(int count) {
  // The station only transmits here, so the receiver arguments, 0 pairs and no recovery, have no
  // bearing on the recording.
  test::FakePlatform fake;
  auto st = FskStation(fake, 0, false);
  return bench::ModulateEachFrame("fsk", kInfoBytes, count, kRate,
                                  [&](const Frame& f) { return ModulateTransmission(*st, 1, {f}); });
}

// Works on a copy: the clean recording is shared by jobs running at the same time and is reused at
// every Eb/N0. The noise level comes from the power over the transmissions alone, but the noise is
// laid over the whole recording, silent gaps included.
std::vector<float> Noisy(const Air& a, double ebn0, std::uint64_t seed) {
  std::vector<float> x = a.clean;
  AddWhiteNoise(x, NoiseSigma(a.power, kRate, ebn0), seed);
  return x;
}

struct Layout {
  const char* name;
  int pairs;
  bool recovery;
};
// The order here is the order of the result columns: these seven take columns 0 to 6, and the
// atest modes follow as 7 to 9.
constexpr Layout kLayouts[] = {{"default", 0, false},          {"2 pairs", 2, false},
                               {"4 pairs", 4, false},          {"8 pairs", 8, false},
                               {"default + recovery", 0, true}, {"4 pairs + recovery", 4, true},
                               {"8 pairs + recovery", 8, true}};
constexpr int kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

// For the atest columns `wrong` stays 0, and `good` is -1 when no count could be read from its
// output.
struct Count {
  int good = 0;
  int wrong = 0;
};

// Each call gets its own station and recorder, so no receiver state passes from one layout or
// point to the next. `wrong` is what was delivered beyond the good frames: 498 deliveries with 497
// counted as good give 1.
Count DecodeOurs(const std::vector<float>& x, const std::vector<Frame>& sent, const Layout& l) {
  test::FakePlatform fake;
  auto st = FskStation(fake, l.pairs, l.recovery);
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, x);
  Count c;
  c.good = rec.CountDelivered(sent);
  c.wrong = static_cast<int>(rec.frames.size()) - c.good;
  return c;
}

// Frames atest decodes from a recording with `options`, or -1.
int DecodeAtest(const std::string& wav, const std::string& options) {
  // The options go in unquoted so that the shell splits them: "-P + -F 1" becomes four arguments,
  // and an empty string adds none.
  return AtestPacketsDecoded(ShellOutput("atest -B 9600 " + options + " " + wav));
}

// Runs parallel to kAtestNames, index by index. SensitivityTable writes their number out as 3 in
// two places, so a new mode has to be added there too.
const char* const kAtestModes[] = {"", "-P +", "-P + -F 1"};
const char* const kAtestNames[] = {"atest", "atest -P +", "atest -P + -F 1"};

void SensitivityTable(int frames, const std::string& dir) {
  const Air air = Transmissions(frames);
  std::vector<double> points;
  // The limit lies a little over 11 so that 11.00 itself is included, which makes 17 points.
  for (double e = 7.0; e <= 11.01; e += 0.25) points.push_back(e);
  const int np = static_cast<int>(points.size());
  constexpr int kColumns = kLayoutCount + 3;
  // One flat table, a row of ten columns per point: point 2, layout 3 is at 2 * 10 + 3 = 23. Each
  // job writes to its own row only, so the threads need no lock.
  std::vector<Count> res(static_cast<std::size_t>(np * kColumns));
  RunParallel(np, [&](int p) {
    // One noisy recording per point serves all ten columns, so they differ by decoder and not by
    // noise. The seed changes with the point.
    const std::vector<float> x = Noisy(air, points[static_cast<std::size_t>(p)], 5000 + static_cast<std::uint64_t>(p));
    for (int l = 0; l < kLayoutCount; ++l)
      res[static_cast<std::size_t>(p * kColumns + l)] = DecodeOurs(x, air.frames, kLayouts[l]);
    // The point's number keeps jobs that run side by side from overwriting each other's file. Each
    // file is removed as soon as its point is done, so the recordings don't pile up on disk.
    const std::string wav = dir + "/sweep" + std::to_string(p) + ".wav";
    WriteLeftChannelWav(wav, static_cast<int>(kRate), x);
    for (int m = 0; m < 3; ++m)
      res[static_cast<std::size_t>(p * kColumns + kLayoutCount + m)].good = DecodeAtest(wav, kAtestModes[m]);
    std::filesystem::remove(wav);
  });
  std::printf("frames decoded of %d (100 information bytes each), wrong frames in brackets\n", frames);
  std::printf("Eb/N0 dB");
  for (const Layout& l : kLayouts) std::printf(" | %s", l.name);
  for (const char* name : kAtestNames) std::printf(" | %s", name);
  std::printf("\n");
  for (int p = 0; p < np; ++p) {
    std::printf("%8.2f", points[static_cast<std::size_t>(p)]);
    for (int c = 0; c < kColumns; ++c) {
      const Count& r = res[static_cast<std::size_t>(p * kColumns + c)];
      if (c < kLayoutCount)
        std::printf(" | %d (%d)", r.good, r.wrong);
      else
        std::printf(" | %d", r.good);
    }
    std::printf("\n");
  }
  std::printf("\nEb/N0 dB at 90 %% of frames\n");
  int wrong = 0;
  for (int c = 0; c < kColumns; ++c) {
    std::vector<double> share;
    for (int p = 0; p < np; ++p) {
      const Count& r = res[static_cast<std::size_t>(p * kColumns + c)];
      // The share decoded, not the error rate: 450 of 500 frames give 0.90.
      share.push_back(static_cast<double>(r.good) / frames);
      wrong += r.wrong;
    }
    std::printf("%-20s %.2f\n", c < kLayoutCount ? kLayouts[c].name : kAtestNames[c - kLayoutCount],
                NinetyPercentPoint(points, share));
  }
  std::printf("wrong frames in all sweeps of our receivers: %d\n", wrong);
}

// CPU seconds (user and system) a child running `argv` takes.
double ChildCpuSeconds(const std::vector<std::string>& args) {
  // The child sends its output to /dev/null, then becomes the program. If that fails it leaves
  // through _exit, which doesn't flush the stdio buffers copied from the parent; a plain exit
  // could print pending table text twice.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the list by this null pointer. The other entries point into `args`,
    // which outlives the call.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  // wait4 reports on this one child, so earlier runs don't add up in the figure. Time on several
  // threads is summed: 3.25 s user and 0.05 s system give 3.30, however short the wait was.
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec * 1e-6;
}

void SpeedTable(const std::string& dir, const std::string& program) {
  // 10 minutes of traffic at 10 dB: long enough that start-up does not count.
  Air air = Transmissions(1600);
  const std::vector<float> x = Noisy(air, 10.0, 77);
  const double seconds = static_cast<double>(x.size()) / kRate;
  const std::string wav = dir + "/speed.wav";
  WriteLeftChannelWav(wav, static_cast<int>(kRate), x);
  struct Run {
    const char* name;
    std::vector<std::string> args;
    // Starts far above any real time, so the first round replaces it.
    double best = 1e30;
  };
  auto config = [&](const char* name, int pairs, bool recovery) {
    const std::string path = dir + "/" + name + ".ini";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a decoder reads it. All four are written while `runs` is being built, hence a
    // different name for each.
    std::ofstream(path) << "[Modem]\nModemType1=3\nNRRcvrPairs1=" << pairs
                        << "\n[AX25_A]\nBitRecovery=" << (recovery ? 1 : 0) << "\n";
    return path;
  };
  std::vector<Run> runs = {
      {"tonewright decode, default", {program, "decode", "--config", config("default", 0, false), wav}},
      {"tonewright decode, 4 pairs", {program, "decode", "--config", config("four", 4, false), wav}},
      {"tonewright decode, 8 pairs", {program, "decode", "--config", config("eight", 8, false), wav}},
      {"tonewright decode, 8 pairs + recovery", {program, "decode", "--config", config("eightrec", 8, true), wav}},
      {"atest -B 9600", {"atest", "-B", "9600", wav}},
      {"atest -B 9600 -P +", {"atest", "-B", "9600", "-P", "+", wav}},
      {"atest -B 9600 -P + -F 1", {"atest", "-B", "9600", "-P", "+", "-F", "1", wav}},
  };
  // Interleaved rounds, the best of three: the machine's load hits all alike.
  for (int round = 0; round < 3; ++round)
    for (Run& r : runs) r.best = std::min(r.best, ChildCpuSeconds(r.args));
  std::printf("\ndecode speed over %.0f s of audio (48 kHz, Eb/N0 10 dB), best of 3, CPU time\n", seconds);
  std::printf("%-40s %10s %12s\n", "decoder", "CPU s", "x real time");
  for (const Run& r : runs) std::printf("%-40s %10.3f %12.1f\n", r.name, r.best, seconds / r.best);
  std::filesystem::remove(wav);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  const std::string only = argc > 1 ? argv[1] : "";
  // The frame count applies to the sensitivity table only; the speed table has a fixed 1600.
  const int frames = argc > 2 ? std::atoi(argv[2]) : 500;
  if (::access("/usr/bin/atest", X_OK) != 0) {
    std::printf("atest not installed (Debian package direwolf): nothing to compare with\n");
    return 0;
  }
  const std::string dir = test::MakeTempDir("tw-fsk9600-bench");
  if (only.empty() || only == "sensitivity") SensitivityTable(frames, dir);
  if (only.empty() || only == "speed") SpeedTable(dir, TW_PROGRAM);
  std::filesystem::remove_all(dir);
  return 0;
}
