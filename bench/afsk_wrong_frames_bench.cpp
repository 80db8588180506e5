// Wrong frames of the AFSK receivers: recordings made by the peer's
// generator (gen_packets, Debian package direwolf) at 48 kHz, tilted to a
// twist of -6, 0 and +6 dB (space relative to mark), with white Gaussian
// noise over a grid of Eb/N0, decoded by every receiver layout worth
// having; per layout and twist the frames decoded, the wrong ones
// (delivered but never sent) and the repeated ones (a frame sent once
// delivered twice).
//
// A measurement program:
//   afsk_wrong_frames_bench sweep [CHUNKS [LAYOUT]]
//                                            the table, CHUNKS recordings of 300
//                                            frames per Eb/N0 point (default 9), of
//                                            the layouts whose names hold LAYOUT
//   afsk_wrong_frames_bench show BAUD TWIST EBN0 PAIRS ALL RECOVERY [RECORDING]
//                                            one recording (as the sweep numbers
//                                            them) and layout, with every frame
//                                            delivered, wrong or repeated printed
// The tables it printed are in bench/afsk_sensitivity.md ("Wrong frames").
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "afsk_signal.h"
#include "bench_support.h"
#include "modem/afsk_demod.h"
#include "modem/ax25_mod.h"
#include "modem/fft_fir.h"
#include "platform/sound_file.h"
#include "signal_helpers.h"
#include "station/rx_cycle.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGenPackets = "/usr/bin/gen_packets";
// SentFrames demands exactly this many frames, and the printed table quotes it. With 300 frames
// and 9 chunks, a row of the first table covers 7 points * 9 * 300 = 18900 sent frames.
constexpr int kChunkFrames = 300;
constexpr int kInfoBytes = 100;
constexpr double kRate = 48000.0;

// The information text of frame i of chunk c: different in every frame.
std::string Info(int chunk, int i) {
  std::string info = "wf " + std::to_string(chunk) + " " + std::to_string(i) + " ";
  // The numbers at the front already make each text unique; the padding also varies with position,
  // frame and chunk. For chunk 0, frame 0 the prefix "wf 0 0 " has 7 characters, so the first
  // letter is 'a' + 49 % 26 = 'x' and the next 'a' + 56 % 26 = 'e'.
  while (info.size() < kInfoBytes)
    info += static_cast<char>('a' + (info.size() * 7 + static_cast<std::size_t>(3 * i + chunk)) % 26);
  return info;
}

// Every third frame carries a digipeater address, so the recording mixes address fields of two and
// of three addresses.
const char* MonitorPath(int i) { return i % 3 == 0 ? "N0CALL-7>APTW01,WIDE1-1" : "N0CALL-7>APTW01"; }

// The frames as the peer sent them (its own address and information
// conventions): what the default receiver decodes of the clean recording,
// which must be every frame.
std::vector<Frame> SentFrames(const std::vector<float>& clean, int baud) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, [&](Settings& s) {
    ApplyModemPreset(s, 1, baud == 300 ? kModemAfsk300 : kModemAfsk1200);
    s.RXFreq[1] = 1700;
  });
  // The recorder has to be attached before the samples go in, or the first frames would be missed.
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, clean, 8);
  std::vector<Frame> f;
  for (const DeliveredFrame& d : rec.frames) f.push_back(d.frame);
  // Decode judges each delivery against this list, so a frame missing here would later be counted
  // as wrong when a layout does decode it. The whole program ends rather than print such counts;
  // an empty recording from a failed PeerRecording ends here too.
  if (f.size() != kChunkFrames) {
    std::fprintf(stderr, "the clean recording gave %zu frames of %d\n", f.size(), kChunkFrames);
    std::exit(1);
  }
  return f;
}

// The peer's recording of a chunk's frames, as float samples.
std::vector<float> PeerRecording(const fs::path& dir, int baud, int chunk) {
  // Baud and number are both in the name because jobs run in parallel in one directory, and the
  // two bauds use the same numbers.
  const fs::path lines = dir / ("chunk" + std::to_string(baud) + "_" + std::to_string(chunk) + ".txt");
  const fs::path wav = lines.string() + ".wav";
  {
    // The inner block closes the stream, and so writes out the text, before gen_packets reads the
    // file.
    std::ofstream f(lines);
    for (int i = 0; i < kChunkFrames; ++i) f << MonitorPath(i) << ":" << Info(chunk, i) << "\n";
  }
  const std::string cmd = std::string(kGenPackets) + " -r 48000 -B " + std::to_string(baud) +
                          " -o " + wav.string() + " " + lines.string() + " >/dev/null 2>&1";
  std::vector<float> x;
  if (std::system(cmd.c_str()) != 0) return x;
  std::string error;
  auto r = SoundFileReader::Open(wav.string(), error);
  if (!r) return x;
  // Both channels are read but only the left one is kept. The samples become floats without
  // scaling, so they stay in 16-bit units.
  std::vector<std::int16_t> l(65536), rr(65536);
  for (long n; (n = r->Read(l.data(), rr.data(), 65536)) > 0;)
    x.insert(x.end(), l.begin(), l.begin() + n);
  fs::remove(lines);
  fs::remove(wav);
  return x;
}

// A linear-phase filter whose gain in dB runs straight from 0 at `mark` to
// `twistDb` at `space` (and on beyond both, held at 1.5 shifts outside):
// about five shifts of resolution.
std::vector<float> TiltFilter(double mark, double space, double twistDb) {
  constexpr double kPi = 3.14159265358979323846;
  // t is 0 at mark and 1 at space. For 1200 and 2200 Hz with +6 dB, 1200 Hz gets gain 1, 2200 Hz
  // gets 10^0.3 = 2.0, and from 3700 Hz up t is held at 2.5, which is +15 dB. Without the clamp
  // the gain would go on growing up to half the sample rate.
  auto gain = [&](double f) {
    const double t = std::clamp((f - mark) / (space - mark), -1.5, 2.5);
    return std::pow(10.0, twistDb * t / 20.0);
  };
  // The smaller the shift, the longer the filter must be to follow the slope: a shift of 1000 Hz
  // gives m = 128 and 257 taps, a shift of 200 Hz gives m = 640 and 1281 taps.
  const int m = std::min(767, static_cast<int>(std::lround(128.0 * 1000.0 / (space - mark))));
  const int taps = 2 * m + 1;
  std::vector<float> h(static_cast<std::size_t>(taps));
  constexpr int kSteps = 4096;
  // Each tap is the inverse Fourier integral of the gain, summed at the midpoints of 4096 steps
  // from 0 to 24 kHz (about 5.9 Hz each). Dividing by kSteps alone gives the right scale, since
  // the half band counts twice for the negative frequencies. Both the cosine and the window are
  // even around n = m, which makes the taps symmetric.
  for (int n = 0; n < taps; ++n) {
    double sum = 0.0;
    for (int k = 0; k < kSteps; ++k) {
      const double f = (k + 0.5) * 0.5 * kRate / kSteps;
      sum += gain(f) * std::cos(2.0 * kPi * f * (n - m) / kRate);
    }
    // Blackman window.
    const double x = kPi * (n - m) / (m + 1);
    // Dividing by m + 1 puts the window's zeros one tap beyond each end, so the outermost taps
    // still contribute; at the centre the window is 1.
    const double window = 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
    h[static_cast<std::size_t>(n)] = static_cast<float>(sum / kSteps * window);
  }
  return h;
}

// x through the filter h (odd length, symmetric), delay removed.
std::vector<float> Tilted(const std::vector<float>& x, const std::vector<float>& h) {
  constexpr int kBlock = 512;
  const int taps = static_cast<int>(h.size());
  const std::size_t delay = static_cast<std::size_t>(taps - taps / 2);
  FftPlan plan;
  FftWork work;
  FirSpectrum spec;
  MakeFirSpectrum(plan, h.data(), taps, kBlock, spec, work);
  // The history carries the filter's past input from one block to the next. It starts at zero, as
  // if silence came before the recording.
  std::vector<float> hist(static_cast<std::size_t>(taps + kBlock), 0.0f);
  std::vector<float> in(kBlock), out(kBlock), y;
  y.reserve(x.size() + delay + kBlock);
  // The loop runs on past the end of x with zeros as input until the output also covers the delay.
  // The result then has exactly x.size() samples, which lets Noisy index it together with the
  // clean recording.
  for (std::size_t start = 0; y.size() < x.size() + delay; start += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) in[i] = start + i < x.size() ? x[start + i] : 0.0f;
    FftFirBlockFilter(plan, spec, in.data(), kBlock, out.data(), hist.data(), work);
    y.insert(y.end(), out.begin(), out.end());
  }
  return std::vector<float>(y.begin() + static_cast<long>(delay),
                            y.begin() + static_cast<long>(delay + x.size()));
}

// The recording with the twist and noise at `ebn0` over the transmissions'
// power (the samples that are not silence).
std::vector<float> Noisy(const std::vector<float>& clean, int baud, double twistDb, double ebn0,
                         std::uint64_t seed) {
  // Both tone pairs are centred on 1700 Hz, the RXFreq that SentFrames and Decode set.
  const double mark = baud == 300 ? 1600.0 : 1200.0, space = baud == 300 ? 1800.0 : 2200.0;
  std::vector<float> x = twistDb == 0.0 ? clean : Tilted(clean, TiltFilter(mark, space, twistDb));
  double power = 0.0;
  std::size_t on = 0;
  // Silence is looked up in the clean samples because the filter spreads sound into the gaps, but
  // the power is summed over the tilted ones. Eb/N0 thus refers to the signal after the twist,
  // whichever tone was raised or lowered.
  for (std::size_t i = 0; i < clean.size(); ++i)
    if (clean[i] != 0.0f) {
      power += static_cast<double>(x[i]) * x[i];
      ++on;
    }
  // The maximum with 1 avoids dividing by zero when the recording holds no sound.
  AddWhiteNoise(x, test::AfskNoiseSigma(power / static_cast<double>(std::max<std::size_t>(on, 1)),
                                        kRate, baud, ebn0),
                seed);
  return x;
}

// The noise of recording `id`.
std::uint64_t NoiseSeed(int id) { return 1000u + static_cast<std::uint64_t>(id); }

// Decode copies pairs, all and recovery into the receiver's settings and picks the modem preset by
// baud. The name serves the tables, the LAYOUT filter and the messages on stderr.
struct Layout {
  std::string name;
  int baud;
  int pairs;
  bool all;
  bool recovery;
};

// Each delivery raises exactly one of decoded, wrong and repeated. wrongAx25 is a part of wrong,
// and recovered a part of decoded, so neither may be added to them again.
struct Count {
  long sent = 0, decoded = 0, wrong = 0, wrongAx25 = 0, repeated = 0, recovered = 0;
  Count& operator+=(const Count& o) {
    sent += o.sent;
    decoded += o.decoded;
    wrong += o.wrong;
    wrongAx25 += o.wrongAx25;
    repeated += o.repeated;
    recovered += o.recovered;
    return *this;
  }
};

// Whether the monitor shows the frame as AX.25 (the rest only as
// "NON-AX25", with raw copies to the hosts that take them).
bool ShownAsAx25(const Frame& f) {
  // 7 + 7 address bytes, 1 control byte and 2 of FCS make 17; anything shorter is not handed to
  // DecodeFrame at all.
  if (f.size() < 17) return false;  // two addresses, control and FCS
  const DecodedFrame d = DecodeFrame(f);
  return IsAx25Frame(d.AddressText, d.Pid);
}

std::string Hex(const Frame& f) {
  std::string s;
  char b[4];
  for (std::uint8_t v : f) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// Runs one layout over the recording with a station of its own, so that nothing learned or
// delivered in one layout's run can affect the next. The frames are sorted into the counts by the
// callback set below, while the loop at the end feeds the samples.
Count Decode(const std::vector<float>& air, const std::vector<Frame>& sent, const Layout& l,
             bool show) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, [&](Settings& s) {
    ApplyModemPreset(s, 1, l.baud == 300 ? kModemAfsk300 : kModemAfsk1200);
    s.RXFreq[1] = 1700;
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(l.pairs);
    s.PreEmphasisAll[1] = l.all;
    s.BitRecovery[1] = l.recovery ? 1 : 0;
  });
  // The key is the whole frame, so a delivery that differs from a sent one in a single byte is not
  // found and counts as wrong.
  std::map<Frame, int> index;
  for (std::size_t i = 0; i < sent.size(); ++i) index[sent[i]] = static_cast<int>(i);
  std::vector<int> times(sent.size(), 0);
  Count c;
  c.sent = static_cast<long>(sent.size());
  long block = 0;
  // The callback works on this function's locals by reference, so it is of use only while this
  // call runs.
  st->demod.OnFrameDelivered = [&](const DeliveredFrame& d) {
    const auto it = index.find(d.frame);
    if (it == index.end()) {
      ++c.wrong;
      if (ShownAsAx25(d.frame)) ++c.wrongAx25;
      // The sweep reports to stderr to keep stdout for the tables; with show the lines go to
      // stdout among the other frames.
      if (!show)
        std::fprintf(stderr, "wrong, %s: %s\n", l.name.c_str(), Hex(d.frame).c_str());
      if (show)
        std::printf("wrong at block %ld (%s, odds %.2g, %zu bytes): %s\n", block,
                    d.recovered ? "recovered" : "plain", d.wrongOdds, d.frame.size(),
                    Hex(d.frame).c_str());
      return;
    }
    // The count is read before it is raised: the first delivery sees 0 and goes on to be decoded,
    // the second sees 1 and the third 2, and both are repeated.
    if (times[static_cast<std::size_t>(it->second)]++ > 0) {
      ++c.repeated;
      if (!show) std::fprintf(stderr, "repeated, %s: frame %d\n", l.name.c_str(), it->second);
      if (show) std::printf("repeated at block %ld: frame %d\n", block, it->second);
      return;
    }
    ++c.decoded;
    if (d.recovered) ++c.recovered;
    if (show)
      std::printf("frame %d at block %ld%s (odds %.2g)\n", it->second, block,
                  d.recovered ? " recovered" : "", d.wrongOdds);
  };
  std::vector<float> samples(2048, 0.0f);
  // Eight blocks of silence (4096 samples, about 85 ms) follow the recording, so that the end of
  // the last frame can work its way through the receiver.
  const std::size_t total = air.size() + 8 * 512;
  // One block is 512 samples or 10.7 ms, so "block 300" in the messages lies 3.2 s into the
  // recording.
  for (std::size_t start = 0; start < total; start += 512, ++block) {
    for (std::size_t i = 0; i < 512; ++i)
      samples[i] = start + i < air.size() ? air[start + i] : 0.0f;
    ReceiveBlock(*st, 1, samples.data());
  }
  return c;
}

// The baud must be 1200 or 300: Sweep makes jobs for these two only, and a layout with another one
// would show a row of zeros.
std::vector<Layout> Layouts() {
  return {{"AFSK-1200 default", 1200, 0, false, false},
          {"AFSK-1200 SINGLE", 1200, 0, false, true},
          {"AFSK-1200 1 pair, SINGLE", 1200, 1, false, true},
          {"AFSK-1200 4 pairs, All", 1200, 4, true, false},
          {"AFSK-1200 4 pairs, All, SINGLE", 1200, 4, true, true},
          {"AFSK-1200 8 pairs, All, SINGLE", 1200, 8, true, true},
          {"AFSK-300 default", 300, 0, false, false},
          {"AFSK-300 SINGLE", 300, 0, false, true},
          {"AFSK-300 2 pairs, SINGLE", 300, 2, false, true},
          {"AFSK-300 2 pairs, All, SINGLE", 300, 2, true, true}};
}

int Sweep(const fs::path& dir, int chunks, const std::string& only) {
  std::vector<Layout> layouts;
  // The match is on any part of the name: "300" keeps the four AFSK-300 layouts.
  for (const Layout& l : Layouts())
    if (l.name.find(only) != std::string::npos) layouts.push_back(l);
  const double twists[] = {-6.0, 0.0, 6.0};
  // Each baud needs exactly seven points, as byPoint has seven columns and e indexes them. The
  // ranges are also written out in the heading printed below.
  const std::map<int, std::vector<double>> grid = {{1200, {10, 11, 12, 13, 14, 16, 18}},
                                                   {300, {11, 12, 13, 14, 15, 17, 19}}};
  // counts[layout][twist], byPoint[layout][Eb/N0 point] (over the twists)
  std::vector<std::vector<Count>> counts(layouts.size(), std::vector<Count>(3));
  std::vector<std::vector<Count>> byPoint(layouts.size(), std::vector<Count>(7));
  std::mutex lock;
  std::vector<std::function<void()>> work;
  for (int baud : {1200, 300})
    for (int chunk = 0; chunk < chunks; ++chunk) {
      // Without a layout for this baud its recordings would be made and never decoded.
      if (std::none_of(layouts.begin(), layouts.end(),
                       [baud](const Layout& l) { return l.baud == baud; }))
        break;
      for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t e = 0; e < grid.at(baud).size(); ++e)
          work.push_back([&, baud, chunk, t, e] {
            // The twist fills the tens and the point the units, so numbers never collide: chunk 2,
            // twist 1, point 3 is recording 213. The number selects texts, file names and noise
            // seed.
            const int id = chunk * 100 + static_cast<int>(10 * t + e);
            const std::vector<float> clean = PeerRecording(dir, baud, id);
            const std::vector<Frame> sent = SentFrames(clean, baud);
            const std::vector<float> air = Noisy(clean, baud, twists[t], grid.at(baud)[e], NoiseSeed(id));
            // All layouts of this baud decode the very same noisy samples, so differences between
            // their rows come from the layouts and not from the noise.
            for (std::size_t k = 0; k < layouts.size(); ++k) {
              if (layouts[k].baud != baud) continue;
              // The copy gets the longer name for the messages; the shared list stays unchanged,
              // as other threads read it and the tables print it.
              Layout l = layouts[k];
              l.name += ", twist " + std::to_string(static_cast<int>(twists[t])) + ", Eb/N0 " +
                        std::to_string(static_cast<int>(grid.at(baud)[e])) + ", recording " +
                        std::to_string(id);
              const Count c = Decode(air, sent, l, false);
              // Only the adding is locked, so the slow decoding runs in parallel.
              std::lock_guard<std::mutex> g(lock);
              counts[k][t] += c;
              byPoint[k][e] += c;
            }
          });
    }
  // RunParallel joins its threads before it returns, so the counts can be read below without the
  // lock.
  bench::RunParallel(static_cast<int>(work.size()),
                     [&work](int i) { work[static_cast<std::size_t>(i)](); });
  std::printf("\nWrong frames: frames decoded, wrong (delivered, never sent) and repeated, of "
              "those sent, over Eb/N0 10-18 dB (AFSK-1200) and 11-19 dB (AFSK-300), "
              "%d recordings of %d frames per point\n\n",
              chunks, kChunkFrames);
  std::printf("| layout | twist | sent | decoded | recovered | wrong | of them AX.25 | repeated |\n"
              "|---|---|---|---|---|---|---|---|\n");
  for (std::size_t k = 0; k < layouts.size(); ++k)
    for (std::size_t t = 0; t < 3; ++t) {
      const Count& c = counts[k][t];
      std::printf("| %s | %+.0f dB | %ld | %ld | %ld | %ld | %ld | %ld |\n", layouts[k].name.c_str(),
                  twists[t], c.sent, c.decoded, c.recovered, c.wrong, c.wrongAx25, c.repeated);
    }
  for (int baud : {1200, 300}) {
    if (std::none_of(layouts.begin(), layouts.end(),
                     [baud](const Layout& l) { return l.baud == baud; }))
      continue;
    std::printf("\nAFSK-%d: frames decoded per Eb/N0 (dB), over the three twists\n\n| layout |", baud);
    for (double e : grid.at(baud)) std::printf(" %g |", e);
    std::printf("\n|---|");
    for (std::size_t e = 0; e < grid.at(baud).size(); ++e) std::printf("---|");
    std::printf("\n");
    for (std::size_t k = 0; k < layouts.size(); ++k) {
      if (layouts[k].baud != baud) continue;
      std::printf("| %s |", layouts[k].name.c_str());
      // These are counts, not shares: with 9 chunks a cell can reach 3 twists * 9 * 300 = 8100.
      for (std::size_t e = 0; e < grid.at(baud).size(); ++e) std::printf(" %ld |", byPoint[k][e].decoded);
      std::printf("\n");
    }
  }
  return 0;
}

// Repeats one job of the sweep when given that job's twist, Eb/N0 and number: "show 1200 0 13 4 1
// 1 213" is chunk 2, twist 0 dB, 13 dB, decoded with 4 pairs, All and SINGLE. The number alone is
// not enough, as it sets only the texts and the noise seed.
int Show(const fs::path& dir, char** argv, int argc) {
  const int baud = std::atoi(argv[2]);
  const double twist = std::atof(argv[3]);
  const double ebn0 = std::atof(argv[4]);
  const Layout l{"", baud, std::atoi(argv[5]), std::atoi(argv[6]) != 0, std::atoi(argv[7]) != 0};
  const int chunk = argc > 8 ? std::atoi(argv[8]) : 0;
  const std::vector<float> clean = PeerRecording(dir, baud, chunk);
  const std::vector<float> air = Noisy(clean, baud, twist, ebn0, NoiseSeed(chunk));
  const Count c = Decode(air, SentFrames(clean, baud), l, true);
  std::printf("sent %ld decoded %ld recovered %ld wrong %ld (AX.25 %ld) repeated %ld\n", c.sent,
              c.decoded, c.recovered, c.wrong, c.wrongAx25, c.repeated);
  return 0;
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  using namespace tw;
  // A machine without the generator ends with status 0, so the absence does not count as a
  // failure.
  if (::access(kGenPackets, X_OK) != 0) {
    std::printf("gen_packets not installed (Debian package direwolf)\n");
    return 0;
  }
  // The process number keeps the files of two runs at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("tw-afsk-wrong-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Stays 2 when neither command matches, or show has too few arguments.
  int rc = 2;
  const std::string what = argc > 1 ? argv[1] : "sweep";
  if (what == "sweep")
    rc = Sweep(dir, argc > 2 ? std::atoi(argv[2]) : 9, argc > 3 ? argv[3] : "");
  else if (what == "show" && argc >= 8)
    rc = Show(dir, argv, argc);
  else
    std::fprintf(stderr, "usage: afsk_wrong_frames_bench sweep [CHUNKS [LAYOUT]] | show BAUD TWIST EBN0 PAIRS ALL RECOVERY [RECORDING]\n");
  fs::remove_all(dir);
  return rc;
}
