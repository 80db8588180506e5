// IL2P sensitivity at 1200 bit/s (AFSK-1200) and 9600 bit/s (FSK-9600).
// Two sets of recordings, each a frame of 100 information bytes per
// transmission, in white Gaussian noise at a stated Eb/N0 per channel bit
// (signal power over the transmissions), 16-bit:
//   - the newer Dire Wolf's own IL2P (its gen_packets -I 1), decoded by
//     Tonewright's default receiver (with erasures, and errors alone) and
//     by that Dire Wolf's atest, all from the same samples;
//   - Tonewright's own transmissions of the same frames plain, as FX.25
//     with 16 check bytes, as IL2P and as IL2P with the trailing CRC,
//     decoded by Tonewright's default receiver.
// Prints the frames decoded against Eb/N0, the 90 % points, the frames
// delivered that no one sent (AX.25 frames; apart, bits that passed the
// FCS by chance and are no AX.25 frame), the odds of being wrong the IL2P frames
// delivered carried (summed), and the air time of a frame.
//
//   il2p_sensitivity_bench [FRAMES] [1200|9600...]
//   il2p_sensitivity_bench noise [SECONDS]   frames out of noise alone (600 s)
// IL2P_EBN0=FROM,TO,STEP sets the points (dB); IL2P_KEEP=DIR keeps the
// recordings; IL2P_SHOW_WRONG prints each wrong frame, IL2P_STATS the IL2P
// packets decoded, failed and refused per decoding; IL2P_NOISE_SIGMA sets
// the noise alone's level (3000). The tables it printed are in
// bench/il2p_sensitivity.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "afsk_signal.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "bench_support.h"
#include "modem/ax25_demod.h"
#include "modem/ax25_demod_recovery.h"
#include "modem/frame_collector.h"
#include "modem/fx25.h"
#include "modem/il2p.h"
#include "peer_recordings.h"
#include "platform/sound_file.h"
#include "signal_helpers.h"
#include "station/tx_cycle.h"
#include "temp_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kInfoBytes = 100;
constexpr int kRate = 48000;
// Room for the noise in 16 bits.
constexpr float kLevel = 0.5f;

struct Rate {
  int baud;
  int type;
  double from, to;  // default sweep, dB
};
constexpr Rate kRates[] = {{1200, kModemAfsk1200, 6.0, 16.0}, {9600, kModemFsk9600, 4.0, 12.0}};

// How a recording's frames were sent.
struct Form {
  const char* name;
  int il2p;   // 0 plain, 1 IL2P, 2 IL2P with the CRC
  int fx25;   // check bytes, 0 none
};
constexpr Form kOwnForms[] = {
    {"plain", 0, 0}, {"FX.25 16", 0, 16}, {"IL2P", 1, 0}, {"IL2P+CRC", 2, 0}};

// One recording: its clean samples, the frames it carries, and as the
// peer's atest prints them.
struct Scene {
  std::vector<float> x;
  double power = 0.0;
  std::set<Frame> frames;
  std::set<std::string> texts;
  double channelBits = 0.0;  // of one frame, as sent (without preamble)
};

struct Tally {
  int decoded = 0;
  int wrong = 0;
  int chance = 0;  // not AX.25 frames
  double odds = 0.0;  // summed over the IL2P frames delivered
  int il2p = 0;
};

std::string Info(int i) {
  std::string info = "il2p " + std::to_string(i) + " ";
  while (info.size() < kInfoBytes) info += static_cast<char>('a' + (info.size() * 7 + i) % 26);
  return info;
}

std::unique_ptr<Station> OurStation(test::FakePlatform& fake, int type, const Form& form,
                                    bool erasures, bool best = false) {
  auto st = test::MakeModemStation(fake, [&](Settings& s) {
    if (best) {
      s.NRRcvrPairs[1] = 4;
      s.PreEmphasisAll[1] = true;
    }
    ApplyModemPreset(s, 1, type);
    s.ModemType[1] = type;
    if (ModemTypeOf(type)->defaultFreq > 0) s.RXFreq[1] = ModemTypeOf(type)->defaultFreq;
    s.IL2P[1] = static_cast<std::uint8_t>(form.il2p);
    s.FX25Check[1] = static_cast<std::uint8_t>(form.fx25);
    s.TxDelay[1] = type == kModemAfsk1200 ? 200 : 50;
    s.TxTail[1] = 10;
  });
  st->demod.Channel(1).Collector->Il2p.Options.Erasures = erasures;
  return st;
}

// Channel bits of a frame sent plain: flags and the stuffed frame.
double PlainBits(const Frame& f) {
  int ones = 0, bits = 16;
  for (std::uint8_t b : f)
    for (int k = 0; k < 8; ++k) {
      ++bits;
      ones = (b >> k) & 1 ? ones + 1 : 0;
      if (ones == 5) {
        ++bits;
        ones = 0;
      }
    }
  return bits;
}

Scene OwnScene(const Rate& r, const Form& form, int count) {
  Scene s;
  test::FakePlatform fake;
  auto st = OurStation(fake, r.type, form, true);
  std::size_t n = 0;
  Frame first;
  for (int i = 0; i < count; ++i) {
    const Frame f = test::UiFrame("APTW01,N0CALL-7", Info(i));
    if (i == 0) first = f;
    s.frames.insert(f);
    for (std::int16_t v : ModulateTransmission(*st, 1, {f})) {
      const float x = v * kLevel;
      s.x.push_back(x);
      s.power += static_cast<double>(x) * x;
      ++n;
    }
    s.x.insert(s.x.end(), kRate / 20, 0.0f);
  }
  s.power /= static_cast<double>(std::max<std::size_t>(n, 1));
  Bytes tx;
  if (form.il2p != 0 && BuildIl2pPacket(st->il2p, first, form.il2p == 2, tx))
    s.channelBits = 8.0 * (tx.size() + 3);  // and the sync word
  else if (form.fx25 != 0 && BuildFx25Transmission(st->fx25, first, form.fx25, tx))
    s.channelBits = 8.0 * tx.size();
  else
    s.channelBits = PlainBits(first);
  return s;
}

std::vector<float> ReadLeft(const std::string& wav) {
  std::string error;
  auto reader = SoundFileReader::Open(wav, error);
  std::vector<float> x;
  if (!reader) return x;
  std::vector<std::int16_t> a(4096), b(4096);
  for (long got; (got = reader->Read(a.data(), b.data(), 4096)) > 0;)
    for (long i = 0; i < got; ++i) x.push_back(a[static_cast<std::size_t>(i)] * kLevel);
  return x;
}

std::vector<DeliveredFrame> DecodeOurs(const std::vector<float>& x, int type, bool erasures,
                                       bool best = false) {
  test::FakePlatform fake;
  auto st = OurStation(fake, type, kOwnForms[0], erasures, best);
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, x, 40);
  if (std::getenv("IL2P_STATS"))
    std::fprintf(stderr, "erasures %d: %llu decoded, %llu failed, %llu refused\n", erasures ? 1 : 0,
                 static_cast<unsigned long long>(st->demod.Channel(1).Collector->Il2p.PacketsDecoded),
                 static_cast<unsigned long long>(st->demod.Channel(1).Collector->Il2p.PacketsFailed),
                 static_cast<unsigned long long>(st->demod.Channel(1).Collector->Il2p.PacketsRefused));
  return rec.frames;
}

Tally CountOurs(const Scene& s, const std::vector<DeliveredFrame>& got) {
  Tally t;
  std::set<Frame> seen;
  for (const DeliveredFrame& f : got) {
    if (!s.frames.count(f.frame)) {
      // Bits that pass the FCS by chance, not AX.25, are counted apart.
      ++(IsWellFormedAx25(f.frame) || f.il2p ? t.wrong : t.chance);
      if (std::getenv("IL2P_SHOW_WRONG")) {
        std::fprintf(stderr, "wrong [%s] odds %.2g:", f.tag.c_str(), static_cast<double>(f.wrongOdds));
        for (std::uint8_t b : f.frame) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
      }
    } else
      seen.insert(f.frame);
    if (f.il2p) {
      t.odds += f.wrongOdds;
      ++t.il2p;
    }
  }
  t.decoded = static_cast<int>(seen.size());
  return t;
}

Tally CountPeer(const Scene& s, const test::PeerRun& run) {
  Tally t;
  std::set<std::string> seen;
  for (const test::PeerFrame& f : run.frames) {
    if (!s.texts.count(f.text))
      ++t.wrong;
    else
      seen.insert(f.text);
  }
  t.decoded = static_cast<int>(seen.size());
  return t;
}

// The peer's gen_packets -I 1 recording of the frames, learnt by our
// receiver and the peer's atest from its clean samples; false when either
// misses one.
bool PeerScene(const test::PeerTools& dev, const Rate& r, int count, const std::string& dir, Scene& s) {
  const std::string lines = dir + "/lines.txt";
  {
    std::ofstream f(lines);
    for (int i = 0; i < count; ++i) f << "N0CALL-7>APTW01:" << Info(i) << "\n";
  }
  const std::string wav = dir + "/peer_clean_" + std::to_string(r.baud) + ".wav";
  test::ShellOutput(dev.genPackets + " -B " + std::to_string(r.baud) + " -I 1 -r " +
                    std::to_string(kRate) + " -o " + wav + " " + lines);
  s.x = ReadLeft(wav);
  const auto spans = test::FindTransmissions(s.x, kRate / 100);
  s.power = test::SpanPower(s.x, spans);
  for (const DeliveredFrame& f : DecodeOurs(s.x, r.type, true)) s.frames.insert(f.frame);
  bench::WriteLeftChannelWav(wav, kRate, s.x);
  for (const test::PeerFrame& f : test::RunAtest(dev.atest, "-B " + std::to_string(r.baud), wav).frames)
    s.texts.insert(f.text);
  fs::remove(wav);
  // The bits of one packet: the sync word, header, one block of 100 + 16.
  s.channelBits = 8.0 * (3 + kIl2pHeaderBytes + Il2pPayloadAirBytes(kInfoBytes + 1));
  if (static_cast<int>(s.frames.size()) != count || static_cast<int>(s.texts.size()) != count) {
    std::fprintf(stderr, "clean peer recording at %d bit/s: %zu frames here, %zu in atest, of %d\n",
                 r.baud, s.frames.size(), s.texts.size(), count);
    return false;
  }
  return true;
}

std::vector<float> Noisy(const Scene& s, int baud, double ebn0, std::uint64_t seed) {
  std::vector<float> x = s.x;
  AddWhiteNoise(x, test::AfskNoiseSigma(s.power, kRate, baud, ebn0), seed);
  return test::ToFloat(test::ToPcm(x));
}

std::vector<double> Points(const Rate& r) {
  double from = r.from, to = r.to, step = 0.5;
  if (const char* e = std::getenv("IL2P_EBN0")) std::sscanf(e, "%lf,%lf,%lf", &from, &to, &step);
  std::vector<double> p;
  for (double e = from; e <= to + 1e-9 && step > 0; e += step) p.push_back(e);
  return p;
}

struct Row {
  std::string name;
  std::vector<Tally> at;
  double channelBits = 0.0;
};

void PrintTable(const std::string& title, const std::vector<double>& points, const std::vector<Row>& rows,
                int frames, int baud) {
  std::printf("\n%s: frames decoded of %d at Eb/N0 (dB per channel bit)\n\n| decoder |", title.c_str(), frames);
  for (double e : points) std::printf(" %g |", e);
  std::printf(" 90 %% point | wrong | not AX.25 | IL2P odds summed | air time |\n|---|");
  for (std::size_t i = 0; i < points.size() + 5; ++i) std::printf("---|");
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("| %s |", row.name.c_str());
    std::vector<double> share;
    int wrong = 0, chance = 0, il2p = 0;
    double odds = 0.0;
    for (const Tally& t : row.at) {
      std::printf(" %d |", t.decoded);
      share.push_back(static_cast<double>(t.decoded) / frames);
      wrong += t.wrong;
      chance += t.chance;
      odds += t.odds;
      il2p += t.il2p;
    }
    const double p = bench::NinetyPercentPoint(points, share);
    if (std::isnan(p))
      std::printf(" > %g dB |", points.back());
    else
      std::printf(" %.2f dB |", p);
    std::printf(" %d | %d |", wrong, chance);
    if (il2p > 0)
      std::printf(" %.1e over %d |", odds, il2p);
    else
      std::printf(" |");
    std::printf(" %.0f bits, %.1f ms |\n", row.channelBits, 1000.0 * row.channelBits / baud);
  }
  std::fflush(stdout);
}

void PeerTable(const test::PeerTools& dev, const Rate& r, int frames, const std::string& dir, bool keep) {
  Scene s;
  if (!PeerScene(dev, r, frames, dir, s)) return;
  const std::vector<double> points = Points(r);
  const int np = static_cast<int>(points.size());
  std::vector<Tally> withE(static_cast<std::size_t>(np)), alone(withE), peer(withE), best(withE);
  const bool afsk = r.type == kModemAfsk1200;
  bench::RunParallel(np, [&](int p) {
    const auto i = static_cast<std::size_t>(p);
    const std::vector<float> x = Noisy(s, r.baud, points[i], 900 + i);
    withE[i] = CountOurs(s, DecodeOurs(x, r.type, true));
    alone[i] = CountOurs(s, DecodeOurs(x, r.type, false));
    if (afsk) best[i] = CountOurs(s, DecodeOurs(x, r.type, true, true));
    const std::string wav = dir + "/peer_" + std::to_string(r.baud) + "_" + std::to_string(p) + ".wav";
    bench::WriteLeftChannelWav(wav, kRate, x);
    peer[i] = CountPeer(s, test::RunAtest(dev.atest, "-B " + std::to_string(r.baud), wav));
    if (!keep) fs::remove(wav);
  });
  std::vector<Row> rows = {{"Tonewright", withE, s.channelBits},
                           {"Tonewright, no erasures", alone, s.channelBits}};
  if (afsk) rows.push_back({"Tonewright, 4 pairs, All", best, s.channelBits});
  rows.push_back({"atest (newer Dire Wolf)", peer, s.channelBits});
  PrintTable("Dire Wolf's IL2P (gen_packets -I 1) at " + std::to_string(r.baud) + " bit/s", points, rows,
             frames, r.baud);
}

void OwnTable(const Rate& r, int frames) {
  const std::vector<double> points = Points(r);
  const int np = static_cast<int>(points.size());
  std::vector<Scene> scenes;
  for (const Form& f : kOwnForms) scenes.push_back(OwnScene(r, f, frames));
  const int nf = static_cast<int>(scenes.size());
  std::vector<Tally> got(static_cast<std::size_t>(nf * np));
  bench::RunParallel(nf * np, [&](int i) {
    const int f = i / np, p = i % np;
    const Scene& s = scenes[static_cast<std::size_t>(f)];
    const std::vector<float> x = Noisy(s, r.baud, points[static_cast<std::size_t>(p)], 900 + static_cast<std::uint64_t>(p));
    got[static_cast<std::size_t>(i)] = CountOurs(s, DecodeOurs(x, r.type, true));
  });
  std::vector<Row> rows;
  for (int f = 0; f < nf; ++f)
    rows.push_back({kOwnForms[f].name,
                    std::vector<Tally>(got.begin() + f * np, got.begin() + (f + 1) * np),
                    scenes[static_cast<std::size_t>(f)].channelBits});
  PrintTable("Tonewright's own transmissions at " + std::to_string(r.baud) + " bit/s", points, rows, frames,
             r.baud);
}

double NoiseLevel() {
  const char* e = std::getenv("IL2P_NOISE_SIGMA");
  return e ? std::atof(e) : 3000.0;
}

// Frames out of white noise alone through every modem, with the default
// receiver and with the most receivers an AFSK channel can have; the IL2P
// packets whose header decoded, and what became of them.
void NoiseTable(int seconds) {
  struct Layout {
    const char* name;
    int type;
    int pairs;
  };
  constexpr Layout kLayouts[] = {{"VELTA-9600", kModemVelta9600, 0},
                                 {"AFSK-1200", kModemAfsk1200, 0},
                                 {"AFSK-1200, 8 pairs, All", kModemAfsk1200, 8},
                                 {"AFSK-300", kModemAfsk300, 0},
                                 {"AFSK-300, 8 pairs, All", kModemAfsk300, 8},
                                 {"FSK-9600", kModemFsk9600, 0}};
  constexpr int kCount = static_cast<int>(std::size(kLayouts));
  struct Result {
    std::size_t frames = 0, il2p = 0;
    std::uint64_t syncs = 0, decoded = 0, failed = 0, refused = 0;
  };
  std::vector<Result> res(kCount);
  bench::RunParallel(kCount, [&](int i) {
    const Layout& l = kLayouts[i];
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake, [&](Settings& s) {
      ApplyModemPreset(s, 1, l.type);
      s.ModemType[1] = l.type;
      if (ModemTypeOf(l.type)->defaultFreq > 0) s.RXFreq[1] = ModemTypeOf(l.type)->defaultFreq;
      s.NRRcvrPairs[1] = static_cast<std::uint8_t>(l.pairs);
      s.PreEmphasisAll[1] = l.pairs > 0;
    });
    test::FrameRecorder rec;
    rec.Attach(*st);
    // A minute at a time: the whole noise need not sit in memory.
    for (int done = 0; done < seconds; done += 60) {
      std::vector<float> noise(static_cast<std::size_t>(kRate) * std::min(60, seconds - done), 0.0f);
      AddWhiteNoise(noise, NoiseLevel(), 4100 + static_cast<std::uint64_t>(done));
      test::ReceiveSamples(*st, 1, test::ToFloat(test::ToPcm(noise)), 0);
    }
    Result& r = res[static_cast<std::size_t>(i)];
    r.frames = rec.frames.size();
    for (const DeliveredFrame& f : rec.frames) r.il2p += f.il2p ? 1 : 0;
    for (const Il2pDetector& d : st->demod.Channel(1).Collector->Il2p.Detectors) r.syncs += d.Rx.Syncs;
    r.decoded = st->demod.Channel(1).Collector->Il2p.PacketsDecoded;
    r.failed = st->demod.Channel(1).Collector->Il2p.PacketsFailed;
    r.refused = st->demod.Channel(1).Collector->Il2p.PacketsRefused;
  });
  std::printf("\n%d s of white noise alone\n\n| layout | frames | IL2P frames | sync words matched | "
              "IL2P headers decoded | packets failed | of them refused for their odds |\n"
              "|---|---|---|---|---|---|---|\n",
              seconds);
  for (int i = 0; i < kCount; ++i) {
    const Result& r = res[static_cast<std::size_t>(i)];
    std::printf("| %s | %zu | %zu | %llu | %llu | %llu | %llu |\n", kLayouts[i].name, r.frames, r.il2p,
                static_cast<unsigned long long>(r.syncs),
                static_cast<unsigned long long>(r.decoded + r.failed),
                static_cast<unsigned long long>(r.failed), static_cast<unsigned long long>(r.refused));
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "noise") {
    tw::NoiseTable(argc > 2 ? std::max(1, std::atoi(argv[2])) : 600);
    return 0;
  }
  int frames = 200;
  std::vector<int> bauds;
  if (argc > 1) frames = std::max(10, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i) bauds.push_back(std::atoi(argv[i]));
  if (bauds.empty()) bauds = {1200, 9600};
  const char* keep = std::getenv("IL2P_KEEP");
  const std::string dir = keep ? std::string(keep) : tw::test::MakeTempDir("tw-il2p-sens");
  std::string why;
  const tw::test::PeerTools dev = tw::test::DirewolfDev(TW_SOURCE_DIR, why);
  if (dev.atest.empty()) std::printf("the newer Dire Wolf cannot be had (%s): no peer figures\n", why.c_str());
  for (int baud : bauds)
    for (const tw::Rate& r : tw::kRates)
      if (r.baud == baud) {
        if (!dev.atest.empty()) tw::PeerTable(dev, r, frames, dir, keep != nullptr);
        tw::OwnTable(r, frames);
      }
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
