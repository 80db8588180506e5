// AFSK-1200 sensitivity beside the peer's decoder: recordings of 300 frames
// of 100 information bytes with white Gaussian noise at a stated Eb/N0 and a
// twist of 0, +6 and -6 dB (space relative to mark), decoded by Tonewright's
// default receiver, by its best layout, and by atest with its default, its
// best demodulator choice (-P) and with -F 1 on the same recordings. Prints
// the frames each decodes per Eb/N0 and the Eb/N0 where 90 % decode.
//
// A measurement program: `afsk_sensitivity_bench [DIR]` keeps the recordings
// in DIR (else a temporary directory, removed afterwards). The table it
// printed is in bench/afsk_sensitivity.md.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "afsk_signal.h"
#include "modem/ax25_mod.h"
#include "signal_helpers.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 300;
constexpr int kInfoBytes = 100;
constexpr double kRate = 48000.0;
constexpr const char* kAtest = "/usr/bin/atest";
// Float samples to PCM: the louder tone's peak at 16000.
constexpr float kPcmScale = 32000.0f;

std::vector<Frame> Frames() {
  std::vector<Frame> f;
  for (int i = 0; i < kFrames; ++i) {
    std::string info = "sens " + std::to_string(i) + " ";
    while (info.size() < kInfoBytes) info += static_cast<char>('a' + (info.size() * 11 + i) % 26);
    f.push_back(test::UiFrame("APTW01,N0CALL-7", info));
  }
  return f;
}

// The recording: each frame with 16 flags before it and 2 after, 50 ms of
// silence between frames, the tones with the twist, noise at `ebn0` (over the
// frames' power), as 16-bit samples.
std::vector<std::int16_t> MakeRecording(const std::vector<Frame>& frames, double twistDb,
                                        double ebn0, std::uint64_t seed) {
  AfskTones t;
  t.rate = kRate;
  t = test::WithTwist(t, twistDb);
  std::vector<float> x;
  double power = 0.0;
  std::size_t signalSamples = 0;
  for (const Frame& f : frames) {
    const std::vector<float> one = test::AfskSignal(test::HdlcBits({f}, 16, 2), t);
    for (float v : one) power += static_cast<double>(v) * v;
    signalSamples += one.size();
    x.insert(x.end(), one.begin(), one.end());
    x.insert(x.end(), static_cast<std::size_t>(kRate / 20), 0.0f);
  }
  power /= static_cast<double>(signalSamples);
  AddWhiteNoise(x, test::AfskNoiseSigma(power, kRate, 1200.0, ebn0), seed);
  std::vector<std::int16_t> pcm(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(x[i] * kPcmScale), -32768.0f, 32767.0f));
  return pcm;
}

void WriteWav(const std::string& path, const std::vector<std::int16_t>& pcm) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(kRate));
  u32(static_cast<std::uint32_t>(kRate) * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(bytes));
}

// A receiver layout of Tonewright's.
struct Layout {
  const char* name;
  int pairs;
  bool all;
  bool recovery;
};

int DecodeOurs(const std::vector<std::int16_t>& pcm, const std::vector<Frame>& sent,
               const Layout& l) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, [&](Settings& s) {
    ApplyModemPreset(s, 1, kModemAfsk1200);
    s.RXFreq[1] = 1700;
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(l.pairs);
    s.PreEmphasisAll[1] = l.all;
    s.BitRecovery[1] = l.recovery ? 1 : 0;
  });
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, pcm, 8);
  return rec.CountDelivered(sent);
}

int DecodeAtest(const std::string& wav, const std::string& options) {
  const std::string cmd = std::string(kAtest) + " -B 1200 " + options + " " + wav + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  // "N packets decoded in ..."
  const auto at = out.rfind(" packets decoded");
  if (at == std::string::npos) return -1;
  auto start = out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  while (start < at && !std::isdigit(static_cast<unsigned char>(out[start]))) ++start;
  return std::atoi(out.c_str() + start);
}

// The Eb/N0 where the decoded count first reaches 90 %, interpolated
// linearly between the grid points; NaN when it never does.
double NinetyPercentPoint(const std::vector<double>& ebn0, const std::vector<int>& got) {
  const double want = 0.9 * kFrames;
  for (std::size_t i = 0; i < ebn0.size(); ++i) {
    if (got[i] < want) continue;
    if (i == 0) return ebn0[0];
    const double a = got[i - 1], b = got[i];
    return ebn0[i - 1] + (want - a) / (b - a) * (ebn0[i] - ebn0[i - 1]);
  }
  return NAN;
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  const bool keep = argc > 1;
  const fs::path dir = keep ? fs::path(argv[1]) : fs::temp_directory_path() /
                                                      ("tw-afsk-sens-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool haveAtest = ::access(kAtest, X_OK) == 0;
  const std::vector<Frame> sent = Frames();
  const std::vector<double> ebn0 = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20};
  const Layout ours[] = {{"Tonewright default", 0, false, false},
                         {"Tonewright best (4 pairs, All, SINGLE)", 4, true, true}};
  const std::vector<std::pair<std::string, std::string>> theirs = {
      {"atest default", ""},      {"atest -P D+", "-P D+"}, {"atest -P E+", "-P E+"},
      {"atest -P F+", "-P F+"}, {"atest -F 1", "-F 1"}};
  const unsigned jobs = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  for (double twist : {0.0, 6.0, -6.0}) {
    const std::size_t columns = std::size(ours) + (haveAtest ? theirs.size() : 0);
    std::vector<std::vector<int>> got(columns, std::vector<int>(ebn0.size(), 0));
    std::vector<std::function<void()>> work;
    for (std::size_t e = 0; e < ebn0.size(); ++e) {
      work.push_back([&, e] {
        const auto pcm = MakeRecording(sent, twist, ebn0[e], 77 + e);
        const std::string wav =
            (dir / ("twist" + std::to_string(static_cast<int>(twist)) + "_ebn0_" +
                    std::to_string(static_cast<int>(ebn0[e])) + ".wav"))
                .string();
        WriteWav(wav, pcm);
        std::size_t c = 0;
        for (const Layout& l : ours) got[c++][e] = DecodeOurs(pcm, sent, l);
        if (haveAtest)
          for (const auto& t : theirs) got[c++][e] = DecodeAtest(wav, t.second);
        if (!keep) fs::remove(wav);
      });
    }
    std::vector<std::future<void>> running;
    for (std::size_t i = 0; i < work.size(); ++i) {
      running.push_back(std::async(std::launch::async, work[i]));
      if (running.size() >= jobs) {
        running.front().get();
        running.erase(running.begin());
      }
    }
    for (auto& r : running) r.get();
    std::printf("\nTwist %+.0f dB: frames decoded of %d at Eb/N0 (dB)\n\n| decoder |", twist, kFrames);
    for (double e : ebn0) std::printf(" %g |", e);
    std::printf(" 90 %% point |\n|---|");
    for (std::size_t i = 0; i <= ebn0.size(); ++i) std::printf("---|");
    std::printf("\n");
    std::size_t c = 0;
    auto row = [&](const std::string& name) {
      std::printf("| %s |", name.c_str());
      for (int v : got[c]) std::printf(" %d |", v);
      const double p = NinetyPercentPoint(ebn0, got[c]);
      if (std::isnan(p))
        std::printf(" > %g dB |\n", ebn0.back());
      else
        std::printf(" %.1f dB |\n", p);
      ++c;
    };
    for (const Layout& l : ours) row(l.name);
    if (haveAtest)
      for (const auto& t : theirs) row(t.first);
    std::fflush(stdout);
  }
  if (!haveAtest) std::printf("\n(atest not installed: Debian package direwolf)\n");
  if (!keep) fs::remove_all(dir);
  return 0;
}
