// AFSK-1200 sensitivity beside the peer's decoders. The recordings are the
// peer's own: gen_packets -B 1200 with 300 frames of 100 information bytes
// (101 with the line end gen_packets keeps), at half its level, the twist
// made by a filter, white Gaussian noise at a stated Eb/N0 (signal power
// over the transmissions), quantised to 16 bits. Every decoder gets the same
// samples: Tonewright's default receiver and its best layout, Debian's atest
// (1.6) and the peer's development version (its "A" demodulator, -P A+ and
// -P A+ -F 1) when it can be built. A frame counts as decoded when it is
// delivered during its transmission or just after it; a frame delivered that
// no transmission sent counts as wrong.
//
//   afsk_sensitivity_bench [--keep DIR] sweep [TWIST...]   frames against Eb/N0, 90 % points
//   afsk_sensitivity_bench [--keep DIR] cases [EBN0...]     sample rates, clock, hum, clipping,
//                                                          back-to-back stations
//   afsk_sensitivity_bench [--keep DIR] speed [EBN0]        CPU time of each decoder on one
//                                                          recording of 1200 frames
//   afsk_sensitivity_bench [--keep DIR] fx25 [CHECKS...]    gen_packets -X 16, 32, 64 recordings
//   afsk_sensitivity_bench [--keep DIR] afsk300 [OFFSET...] gen_packets -B 300, tones moved (Hz)
// AFSK_EBN0=FROM,TO,STEP sets the sweep's points; AFSK_DECODERS=TEXT keeps
// only the decoders whose names hold TEXT. The tables it printed are
// in bench/afsk_sensitivity.md.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "afsk_signal.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/ax25_demod.h"
#include "modem/ax25_demod_fx25.h"
#include "modem/ax25_mod.h"
#include "host_process.h"
#include "peer_recordings.h"
#include "platform/sound_file.h"
#include "signal_helpers.h"
#include "station/rx_cycle.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Span;

constexpr int kFrames = 300;
constexpr int kInfoBytes = 100;
// gen_packets' own level halved: room for noise and hum in 16 bits.
constexpr float kLevel = 0.5f;

// A recording as every decoder gets it: the samples and, per transmission,
// where it lies and what it carries (as Tonewright hands it on and as atest
// prints it).
struct Scene {
  int rate = 48000;
  int baud = 1200;
  std::vector<float> x;
  std::vector<Span> spans;
  std::vector<Frame> frames;
  std::vector<std::string> texts;
};

// A decoder's frames: when (sample) and what.
struct Heard {
  std::vector<std::pair<std::size_t, Frame>> ours;
  std::vector<test::PeerFrame> peer;
  double cpuSeconds = 0.0;
  bool ran = false;
};

struct Tally {
  int decoded = 0;
  int wrong = 0;
  double cpuSeconds = 0.0;
  bool ran = false;
};

// A decoder: a Tonewright layout, or atest with options.
struct Decoder {
  std::string name;
  int pairs = 0;
  bool all = false;
  bool recovery = false;
  std::string atest;  // empty for ours
  std::string options;
};

std::vector<std::string> Messages(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string info = "sens " + std::to_string(i) + " ";
    while (info.size() < kInfoBytes) info += static_cast<char>('a' + (info.size() * 11 + i) % 26);
    lines.push_back("N0CALL-7>APTW01:" + info);
  }
  return lines;
}

std::vector<float> ReadLeft(const std::string& wav, int& rate) {
  std::string error;
  auto reader = SoundFileReader::Open(wav, error);
  std::vector<float> x;
  if (!reader) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return x;
  }
  rate = reader->SampleRate();
  std::vector<std::int16_t> a(4096), b(4096);
  for (long got; (got = reader->Read(a.data(), b.data(), 4096)) > 0;)
    for (long i = 0; i < got; ++i) x.push_back(a[static_cast<std::size_t>(i)] * kLevel);
  return x;
}

bool WriteWav(const std::string& path, int rate, const std::vector<std::int16_t>& pcm) {
  std::string error;
  return WriteStereoWav(path, rate, pcm, std::vector<std::int16_t>(pcm.size(), 0), error);
}

std::unique_ptr<Station> OurStation(test::FakePlatform& fake, int rate, int baud, const Decoder& d) {
  return test::MakeModemStation(fake, [&](Settings& s) {
    const int type = baud == 300 ? kModemAfsk300 : kModemAfsk1200;
    ApplyModemPreset(s, 1, type);
    s.ModemType[1] = type;
    s.RXFreq[1] = 1700;
    s.RXSampleRate = static_cast<std::uint16_t>(rate);
    s.EffectiveRxRate = rate + rate * s.RX_corr_PPM * 0.000001;
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(d.pairs);
    s.PreEmphasisAll[1] = d.all;
    s.BitRecovery[1] = d.recovery ? 1 : 0;
  });
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The receive chain over the samples as `tonewright decode` runs it, each
// frame stamped with the sample its block ended at.
Heard DecodeOurs(const std::vector<float>& x, int rate, int baud, const Decoder& d) {
  test::FakePlatform fake;
  auto st = OurStation(fake, rate, baud, d);
  Heard h;
  std::size_t at = 0;
  st->demod.OnFrameDelivered = [&](const DeliveredFrame& f) { h.ours.emplace_back(at, f.frame); };
  const double cpu = ThreadCpuSeconds();
  std::vector<float> block(2048, 0.0f);
  const std::size_t total = x.size() + 8 * kDemodBlock;
  for (std::size_t start = 0; start < total; start += kDemodBlock) {
    for (std::size_t i = 0; i < kDemodBlock; ++i) block[i] = start + i < x.size() ? x[start + i] : 0.0f;
    at = start + kDemodBlock;
    ReceiveBlock(*st, 1, block.data());
  }
  ReleaseHeldFrames(st->modem, 1);
  DeliverFrames(*st, 1);
  h.cpuSeconds = ThreadCpuSeconds() - cpu;
  h.ran = true;
  return h;
}

Heard DecodePeer(const std::string& wav, int baud, const Decoder& d) {
  const test::PeerRun r = test::RunAtest(d.atest, "-B " + std::to_string(baud) + " " + d.options, wav);
  Heard h;
  h.peer = r.frames;
  h.cpuSeconds = r.cpuSeconds;
  h.ran = r.ran;
  return h;
}

// Which transmission a frame heard at sample `at` may belong to: those it
// lies in or ended shortly before.
template <typename Match>
std::vector<bool> Attribute(const Scene& s, std::size_t at, Match match) {
  std::vector<bool> hit(s.spans.size(), false);
  const auto late = static_cast<std::size_t>(0.15 * s.rate);
  for (std::size_t i = 0; i < s.spans.size(); ++i)
    if (at > s.spans[i].start && at <= s.spans[i].end + late && match(i)) hit[i] = true;
  return hit;
}

Tally Count(const Scene& s, const Heard& h) {
  Tally t;
  t.ran = h.ran;
  t.cpuSeconds = h.cpuSeconds;
  std::vector<bool> got(s.spans.size(), false);
  const std::set<Frame> sentFrames(s.frames.begin(), s.frames.end());
  const std::set<std::string> sentTexts(s.texts.begin(), s.texts.end());
  for (const auto& [at, f] : h.ours) {
    if (!sentFrames.count(f)) ++t.wrong;
    const auto hit = Attribute(s, at, [&](std::size_t i) { return s.frames[i] == f; });
    for (std::size_t i = 0; i < got.size(); ++i) got[i] = got[i] || hit[i];
  }
  for (const test::PeerFrame& p : h.peer) {
    if (!sentTexts.count(p.text)) ++t.wrong;
    const auto at = static_cast<std::size_t>(p.seconds * s.rate);
    const auto hit = Attribute(s, at, [&](std::size_t i) { return s.texts[i] == p.text; });
    for (std::size_t i = 0; i < got.size(); ++i) got[i] = got[i] || hit[i];
  }
  t.decoded = static_cast<int>(std::count(got.begin(), got.end(), true));
  return t;
}

// The frames of a clean recording, per transmission, as Tonewright's
// default receiver and Debian's atest give them; false when either misses
// one.
bool LearnFrames(Scene& s, const std::string& wav, const std::string& debianAtest, const std::string& options,
                 int pairs) {
  const Decoder ours{"ref", pairs, false, false, "", ""};
  const Heard h = DecodeOurs(s.x, s.rate, s.baud, ours);
  const Decoder peer{"ref", 0, false, false, debianAtest, options};
  const Heard p = DecodePeer(wav, s.baud, peer);
  s.frames.assign(s.spans.size(), Frame{});
  s.texts.assign(s.spans.size(), std::string());
  for (const auto& [at, f] : h.ours) {
    const auto hit = Attribute(s, at, [](std::size_t) { return true; });
    for (std::size_t i = 0; i < hit.size(); ++i)
      if (hit[i] && s.frames[i].empty()) {
        s.frames[i] = f;
        break;
      }
  }
  for (const test::PeerFrame& f : p.peer) {
    const auto hit = Attribute(s, static_cast<std::size_t>(f.seconds * s.rate), [](std::size_t) { return true; });
    for (std::size_t i = 0; i < hit.size(); ++i)
      if (hit[i] && s.texts[i].empty()) {
        s.texts[i] = f.text;
        break;
      }
  }
  for (std::size_t i = 0; i < s.spans.size(); ++i)
    if (s.frames[i].empty() || s.texts[i].empty()) {
      std::fprintf(stderr, "transmission %zu of the clean recording: not decoded by %s\n", i,
                   s.frames[i].empty() ? "Tonewright" : "atest");
      return false;
    }
  return true;
}

// A clean recording from gen_packets with `args` over `lines` (none for
// its own messages); its transmissions and frames learnt.
bool CleanScene(const test::PeerTools& gen, const std::string& args, const std::vector<std::string>& lines,
                const std::string& dir, const std::string& debianAtest, Scene& s, const std::string& learnWith = "",
                int learnPairs = 0) {
  const std::string wav = dir + "/clean.wav";
  std::string input;
  if (!lines.empty()) {
    input = dir + "/messages.txt";
    std::ofstream f(input);
    for (const std::string& l : lines) f << l << "\n";
  }
  test::ShellOutput(gen.genPackets + " " + args + " -o " + wav + " " + input);
  s.x = ReadLeft(wav, s.rate);
  s.spans = test::FindTransmissions(s.x, static_cast<std::size_t>(s.rate / 100));
  // The learning decoders get the level everyone gets.
  WriteWav(wav, s.rate, test::ToPcm(s.x));
  const bool ok = !s.x.empty() && LearnFrames(s, wav, debianAtest, learnWith, learnPairs);
  fs::remove(wav);
  return ok;
}

// The scene with white Gaussian noise at `ebn0` over `power` (the signal's
// mean power over the transmissions that count), as 16-bit samples.
std::vector<std::int16_t> Noisy(const Scene& s, double power, double ebn0, std::uint64_t seed) {
  std::vector<float> x = s.x;
  AddWhiteNoise(x, test::AfskNoiseSigma(power, s.rate, s.baud, ebn0), seed);
  return test::ToPcm(x);
}

// Every decoder over one noisy recording.
std::vector<Tally> DecodeAll(const Scene& s, const std::vector<std::int16_t>& pcm, const std::vector<Decoder>& ds,
                             const std::string& wav, bool keep) {
  WriteWav(wav, s.rate, pcm);
  const std::vector<float> x = test::ToFloat(pcm);
  std::vector<Tally> out;
  for (const Decoder& d : ds)
    out.push_back(Count(s, d.atest.empty() ? DecodeOurs(x, s.rate, s.baud, d) : DecodePeer(wav, s.baud, d)));
  if (!keep) fs::remove(wav);
  return out;
}

void RunJobs(std::vector<std::function<void()>>& work) {
  const unsigned jobs = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::future<void>> running;
  for (auto& w : work) {
    running.push_back(std::async(std::launch::async, w));
    if (running.size() >= jobs) {
      running.front().get();
      running.erase(running.begin());
    }
  }
  for (auto& r : running) r.get();
}

double NinetyPercentPoint(const std::vector<double>& ebn0, const std::vector<int>& got, int total) {
  const double want = 0.9 * total;
  for (std::size_t i = 0; i < ebn0.size(); ++i) {
    if (got[i] < want) continue;
    if (i == 0) return ebn0[0];
    const double a = got[i - 1], b = got[i];
    return ebn0[i - 1] + (want - a) / (b - a) * (ebn0[i] - ebn0[i - 1]);
  }
  return NAN;
}

struct Bench {
  std::string dir;
  bool keep = false;
  test::PeerTools debian = test::DebianDirewolf();
  test::PeerTools dev;
  std::vector<Decoder> decoders;
};

std::vector<double> SweepPoints() {
  double from = 8, to = 16, step = 0.5;
  if (const char* e = std::getenv("AFSK_EBN0")) std::sscanf(e, "%lf,%lf,%lf", &from, &to, &step);
  std::vector<double> p;
  for (double e = from; e <= to + 1e-9 && step > 0; e += step) p.push_back(e);
  if (!std::getenv("AFSK_EBN0"))
    for (double e : {17.0, 18.0, 20.0}) p.push_back(e);
  return p;
}

// Frames decoded of the scene against Eb/N0, per decoder, with the 90 %
// points and the wrong frames over the whole sweep.
void SweepTable(const Bench& b, const Scene& s, const std::vector<Decoder>& decoders, const std::string& title,
                const std::string& name, const std::vector<double>& ebn0) {
  const double power = test::SpanPower(s.x, s.spans);
  std::vector<std::vector<Tally>> got(ebn0.size());
  std::vector<std::function<void()>> work;
  for (std::size_t e = 0; e < ebn0.size(); ++e)
    work.push_back([&, e] {
      const std::string wav = b.dir + "/" + name + "_ebn0_" + std::to_string(ebn0[e]).substr(0, 5) + ".wav";
      got[e] = DecodeAll(s, Noisy(s, power, ebn0[e], 77 + e), decoders, wav, b.keep);
    });
  RunJobs(work);
  std::printf("\n%s: frames decoded of %zu at Eb/N0 (dB)\n\n| decoder |", title.c_str(), s.spans.size());
  for (double e : ebn0) std::printf(" %g |", e);
  std::printf(" 90 %% point | wrong |\n|---|");
  for (std::size_t i = 0; i <= ebn0.size() + 1; ++i) std::printf("---|");
  std::printf("\n");
  for (std::size_t d = 0; d < decoders.size(); ++d) {
    std::vector<int> counts;
    int wrong = 0;
    std::printf("| %s |", decoders[d].name.c_str());
    for (std::size_t e = 0; e < ebn0.size(); ++e) {
      counts.push_back(got[e][d].decoded);
      wrong += got[e][d].wrong;
      std::printf(" %d |", got[e][d].decoded);
    }
    const double p = NinetyPercentPoint(ebn0, counts, static_cast<int>(s.spans.size()));
    if (std::isnan(p))
      std::printf(" > %g dB | %d |\n", ebn0.back(), wrong);
    else
      std::printf(" %.2f dB | %d |\n", p, wrong);
  }
  std::fflush(stdout);
}

void Sweep(const Bench& b, const Scene& clean, const std::vector<double>& twists) {
  for (double twist : twists) {
    Scene s = clean;
    s.x = test::WithTwist(clean.x, s.rate, twist);
    char title[64];
    std::snprintf(title, sizeof title, "Twist %+.0f dB", twist);
    SweepTable(b, s, b.decoders, title, "twist" + std::to_string(static_cast<int>(twist)), SweepPoints());
  }
}

// gen_packets -X with each code size: Tonewright's default receiver (which
// takes FX.25 whatever it is set to send) beside the peers' defaults.
void Fx25Sweep(const Bench& b, const std::vector<double>& checks) {
  std::vector<Decoder> decoders;
  for (const Decoder& d : b.decoders)
    if (d.name.find("default") != std::string::npos) decoders.push_back(d);
  std::vector<double> points = {8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12, 13, 14};
  if (std::getenv("AFSK_EBN0")) points = SweepPoints();
  for (double check : checks) {
    const int n = static_cast<int>(check);
    Scene s;
    if (!CleanScene(b.debian, "-B 1200 -r 48000 -X " + std::to_string(n), Messages(kFrames), b.dir,
                    b.debian.atest, s))
      continue;
    SweepTable(b, s, decoders, "gen_packets -X " + std::to_string(n), "fx" + std::to_string(n), points);
  }
}

// AFSK-300 (gen_packets -B 300, or its tones moved by `offsets` hertz):
// Tonewright's default and 2 pairs beside the peers' -B 300 decoders.
void Sweep300(const Bench& b, const std::vector<double>& offsets) {
  std::vector<Decoder> decoders = {{"Tonewright default", 0, false, false, "", ""},
                                   {"Tonewright 2 pairs", 2, false, false, "", ""},
                                   {"Tonewright 2 pairs, SINGLE", 2, false, true, "", ""},
                                   {"atest 1.6 default", 0, false, false, b.debian.atest, ""},
                                   {"atest 1.6 -P D+", 0, false, false, b.debian.atest, "-P D+"}};
  if (!b.dev.atest.empty()) {
    decoders.push_back({"DW-dev default", 0, false, false, b.dev.atest, ""});
    decoders.push_back({"DW-dev -P D+", 0, false, false, b.dev.atest, "-P D+"});
  }
  std::vector<double> points = {9, 10, 10.5, 11, 11.5, 12, 12.5, 13, 13.5, 14, 15, 16, 18};
  if (std::getenv("AFSK_EBN0")) points = SweepPoints();
  for (double offset : offsets) {
    Scene s;
    s.baud = 300;
    char args[96];
    std::snprintf(args, sizeof args, "-b 300 -m %.0f -s %.0f -r 48000", 1600 + offset, 1800 + offset);
    // Clean frames 60 Hz off are missed by atest's default and by our
    // default receiver alone; D+ and 2 pairs get them.
    if (!CleanScene(b.debian, args, Messages(kFrames), b.dir, b.debian.atest, s, "-P D+", 2)) continue;
    char title[64];
    std::snprintf(title, sizeof title, "AFSK-300, tones %+.0f Hz off", offset);
    SweepTable(b, s, decoders, title, "afsk300_" + std::to_string(static_cast<int>(offset)), points);
  }
}

// One case of the real-audio table: a scene and the power its Eb/N0 is
// counted over.
struct Case {
  std::string name;
  Scene scene;
  double power = 0.0;
};

Case Plain(const std::string& name, const Scene& s) { return {name, s, test::SpanPower(s.x, s.spans)}; }

// `copies` transmissions of each of the scene's, `gap` seconds apart.
Scene Repeated(const Scene& one, int copies, double gap) {
  Scene s;
  s.rate = one.rate;
  s.baud = one.baud;
  const auto silence = static_cast<std::size_t>(gap * one.rate);
  s.x.assign(silence, 0.0f);
  for (int c = 0; c < copies; ++c)
    for (std::size_t i = 0; i < one.spans.size(); ++i) {
      const Span& t = one.spans[i];
      const std::size_t start = s.x.size();
      s.x.insert(s.x.end(), one.x.begin() + static_cast<long>(t.start), one.x.begin() + static_cast<long>(t.end));
      s.spans.push_back({start, s.x.size()});
      s.frames.push_back(one.frames[i]);
      s.texts.push_back(one.texts[i]);
      s.x.insert(s.x.end(), silence, 0.0f);
    }
  return s;
}

// The transmissions back to back with no gap, from stations taking turns:
// levels 0 and -10 dB, twists -6, 0 and +6 dB. The Eb/N0 counts over the
// weaker stations.
Case BackToBack(const Scene& clean) {
  Case c;
  c.name = "back to back, levels 0/-10 dB, twists -6/0/+6 dB";
  Scene& s = c.scene;
  s.rate = clean.rate;
  constexpr double kLevels[] = {0.0, -10.0};
  constexpr double kTwists[] = {-6.0, 0.0, 6.0};
  std::vector<Span> weak;
  std::vector<std::vector<float>> twisted;
  for (double t : kTwists) twisted.push_back(test::WithTwist(clean.x, s.rate, t));
  s.x.assign(static_cast<std::size_t>(s.rate / 10), 0.0f);
  for (std::size_t i = 0; i < clean.spans.size(); ++i) {
    const double level = std::pow(10.0, kLevels[i % 2] / 20.0);
    const std::vector<float>& src = twisted[i % 3];
    const Span& t = clean.spans[i];
    const std::size_t start = s.x.size();
    for (std::size_t k = t.start; k < t.end; ++k) s.x.push_back(static_cast<float>(src[k] * level));
    s.spans.push_back({start, s.x.size()});
    if (i % 2 == 1) weak.push_back(s.spans.back());
    s.frames.push_back(clean.frames[i]);
    s.texts.push_back(clean.texts[i]);
  }
  s.x.insert(s.x.end(), static_cast<std::size_t>(s.rate / 10), 0.0f);
  c.power = test::SpanPower(s.x, weak);
  return c;
}

void Cases(const Bench& b, const Scene& clean, const std::vector<double>& points) {
  std::vector<Case> cases;
  cases.push_back(Plain("48 kHz", clean));
  const std::vector<std::string> lines = Messages(kFrames);
  for (int rate : {44100, 22050}) {
    Scene s;
    if (CleanScene(b.debian, "-B 1200 -r " + std::to_string(rate), lines, b.dir, b.debian.atest, s))
      cases.push_back(Plain(std::to_string(rate / 1000.0).substr(0, 5) + " kHz", s));
  }
  if (!b.dev.atest.empty()) {
    // gen_packets -v sends its own message at -3 .. +3 % of the bit rate.
    Scene speeds;
    if (CleanScene(b.dev, "-B 1200 -r 48000 -v 3,1 -n 7", {}, b.dir, b.debian.atest, speeds) &&
        speeds.spans.size() == 7) {
      for (int k : {3, 2, 4, 0, 6}) {
        Scene one = speeds;
        one.spans = {speeds.spans[static_cast<std::size_t>(k)]};
        one.frames = {speeds.frames[static_cast<std::size_t>(k)]};
        one.texts = {speeds.texts[static_cast<std::size_t>(k)]};
        char name[64];
        std::snprintf(name, sizeof name, "sender's bit clock %+d %% (gen_packets -v)", k - 3);
        cases.push_back(Plain(name, Repeated(one, kFrames, 0.25)));
      }
    }
  }
  for (double hz : {50.0, 60.0}) {
    Case c = Plain(std::to_string(static_cast<int>(hz)) + " Hz hum 10 dB above the signal", clean);
    test::AddHum(c.scene.x, c.scene.rate, hz, 10.0, c.power);
    cases.push_back(c);
  }
  {
    Case c{"clipped at half the peak", clean, 0.0};
    float peak = 0.0f;
    for (float v : clean.x) peak = std::max(peak, std::fabs(v));
    test::Clip(c.scene.x, peak / 2);
    c.power = test::SpanPower(c.scene.x, c.scene.spans);
    cases.push_back(c);
  }
  cases.push_back(BackToBack(clean));
  for (double ebn0 : points) {
    std::vector<std::vector<Tally>> got(cases.size());
    std::vector<std::function<void()>> work;
    for (std::size_t k = 0; k < cases.size(); ++k)
      work.push_back([&, k] {
        const Case& c = cases[k];
        got[k] = DecodeAll(c.scene, Noisy(c.scene, c.power, ebn0, 500 + k), b.decoders,
                           b.dir + "/case" + std::to_string(k) + ".wav", b.keep);
      });
    RunJobs(work);
    std::printf("\nEb/N0 %g dB: frames decoded of 300 (wrong frames in brackets where any)\n\n| case |", ebn0);
    for (const Decoder& d : b.decoders) std::printf(" %s |", d.name.c_str());
    std::printf("\n|---|");
    for (std::size_t d = 0; d < b.decoders.size(); ++d) std::printf("---|");
    std::printf("\n");
    for (std::size_t k = 0; k < cases.size(); ++k) {
      std::printf("| %s |", cases[k].name.c_str());
      for (const Tally& t : got[k]) {
        if (t.wrong)
          std::printf(" %d (%d) |", t.decoded, t.wrong);
        else
          std::printf(" %d |", t.decoded);
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }
}

// Every decoder in turn, alone, over one long recording; `tonewright decode`
// itself for Tonewright's CPU time.
void Speed(const Bench& b, double ebn0) {
  Scene s;
  if (!CleanScene(b.debian, "-B 1200 -r 48000", Messages(4 * kFrames), b.dir, b.debian.atest, s)) return;
  const std::vector<std::int16_t> pcm = Noisy(s, test::SpanPower(s.x, s.spans), ebn0, 4242);
  const std::string wav = b.dir + "/speed.wav";
  WriteWav(wav, s.rate, pcm);
  const double seconds = static_cast<double>(pcm.size()) / s.rate;
  std::printf("\nOne recording of %zu frames, %.0f s, Eb/N0 %g dB, flat; CPU time of each decoder alone\n\n"
              "| decoder | frames decoded | wrong | CPU s | × real time |\n|---|---|---|---|---|\n",
              s.spans.size(), seconds, ebn0);
  const std::vector<float> x = test::ToFloat(pcm);
  for (const Decoder& d : b.decoders) {
    Tally t;
    if (d.atest.empty()) {
      t = Count(s, DecodeOurs(x, s.rate, s.baud, d));
      const std::string ini = b.dir + "/speed.ini";
      std::ofstream(ini) << "[Modem]\nModemType1=1\nNRRcvrPairs1=" << d.pairs
                         << "\nPreEmphasisAll1=" << (d.all ? 1 : 0) << "\n[AX25_A]\nBitRecovery=" << (d.recovery ? 1 : 0) << "\n";
      t.cpuSeconds = test::RunAtest(TW_PROGRAM, "decode --config " + ini, wav).cpuSeconds;
    } else {
      t = Count(s, DecodePeer(wav, s.baud, d));
    }
    std::printf("| %s | %d | %d | %.2f | %.0f× |\n", d.name.c_str(), t.decoded, t.wrong, t.cpuSeconds,
                seconds / std::max(t.cpuSeconds, 1e-6));
    std::fflush(stdout);
  }
  if (!b.keep) fs::remove(wav);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  Bench b;
  int a = 1;
  if (a + 1 < argc && std::string(argv[a]) == "--keep") {
    b.dir = argv[a + 1];
    b.keep = true;
    a += 2;
  }
  const std::string mode = a < argc ? argv[a++] : "sweep";
  std::vector<double> values;
  for (; a < argc; ++a) values.push_back(std::atof(argv[a]));
  if (mode != "sweep" && mode != "cases" && mode != "speed" && mode != "fx25" && mode != "afsk300") {
    std::fprintf(stderr, "usage: afsk_sensitivity_bench [--keep DIR] sweep|cases|speed|fx25|afsk300 [VALUE...]\n");
    return 2;
  }
  if (!test::ProgramExists(b.debian.atest) || !test::ProgramExists(b.debian.genPackets)) {
    std::printf("gen_packets and atest not installed (Debian package direwolf): nothing to measure\n");
    return 0;
  }
  if (!b.keep) b.dir = (fs::temp_directory_path() / ("tw-afsk-sens-" + std::to_string(::getpid()))).string();
  fs::create_directories(b.dir);
  std::string why;
  b.dev = test::DirewolfDev(TW_SOURCE_DIR, why);
  if (b.dev.atest.empty()) std::printf("The peer's development version is left out: %s\n", why.c_str());
  b.decoders = {{"Tonewright default", 0, false, false, "", ""},
                {"Tonewright best (4 pairs, All, SINGLE)", 4, true, true, "", ""},
                {"atest 1.6 default", 0, false, false, b.debian.atest, ""},
                {"atest 1.6 -P E+ -F 1", 0, false, false, b.debian.atest, "-P E+ -F 1"}};
  if (!b.dev.atest.empty())
    for (const char* o : {"", "-P A+", "-P A+ -F 1"})
      b.decoders.push_back({std::string("DW-dev ") + (*o ? o : "default"), 0, false, false, b.dev.atest, o});
  if (const char* only = std::getenv("AFSK_DECODERS"))
    std::erase_if(b.decoders, [only](const Decoder& d) { return d.name.find(only) == std::string::npos; });
  Scene clean;
  const bool plain1200 = mode == "sweep" || mode == "cases";
  if (plain1200 && !CleanScene(b.debian, "-B 1200 -r 48000", Messages(kFrames), b.dir, b.debian.atest, clean))
    return 1;
  if (mode == "sweep") {
    if (values.empty()) values = {0, 6, -6, 3, -3, 9, -9};
    Sweep(b, clean, values);
  } else if (mode == "afsk300") {
    if (values.empty()) values = {0};
    Sweep300(b, values);
  } else if (mode == "fx25") {
    if (values.empty()) values = {16, 32, 64};
    Fx25Sweep(b, values);
  } else if (mode == "cases") {
    if (values.empty()) values = {11, 12};
    Cases(b, clean, values);
  } else {
    Speed(b, values.empty() ? 11.0 : values[0]);
  }
  if (!b.keep) fs::remove_all(b.dir);
  return 0;
}
