// FX.25 sensitivity: for VELTA-9600, AFSK-1200 and FSK-9600, frames of 100
// information bytes sent plain and as FX.25 with 16, 32 and 64 check bytes,
// each its own transmission, in white Gaussian noise; decoded by the
// default receiver with erasures (the default) and with errors alone, and
// for AFSK-1200 and FSK-9600 by atest (-B 1200 / -B 9600) on the same
// recordings. Prints, per modem and code, the share of frames decoded
// against Eb/N0, the Eb/N0 where each reaches 90 %, and the frames
// delivered that no sender sent.
// A measurement program: `fx25_fer_bench [frames] [modem...]`, modems by
// ModemType value (0, 1, 3); FX25_TRIES=N in the environment sets the
// receiver's erasure tries, FX25_FLIPS=N its raw decisions turned over,
// FX25_CHECKS=32 (or a list such as 0,32) the codes
// swept, and FX25_SWEEP=FROM,TO,STEP the Eb/N0 points (dB).
// Eb/N0 is per channel bit (the modem's bit rate), the signal power counted
// over the transmissions only, and the recordings are 16-bit as a card gives
// them; per information bit it is higher by the
// channel bits of a frame over its 800 information bits, printed beside it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "modem/frame_collector.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "bench_support.h"
#include "modem/fx25.h"
#include "modem/modem.h"
#include "platform/sound_file.h"
#include "signal_helpers.h"
#include "station/settings_file.h"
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
constexpr int kAllChecks[] = {0, 16, 32, 64};

// The codes swept: all, or those FX25_CHECKS lists.
std::vector<int> SweptChecks() {
  const char* e = std::getenv("FX25_CHECKS");
  if (!e) return {std::begin(kAllChecks), std::end(kAllChecks)};
  std::vector<int> out;
  for (const char* p = e; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

struct ModemCase {
  int type;
  const char* name;
  double baud;
  const char* atest;  // atest's options, or null when it has no such modem
  double from, to;    // Eb/N0 sweep, dB
};
constexpr ModemCase kModemCases[] = {
    {kModemVelta9600, "VELTA-9600", 9600.0, nullptr, 4.0, 12.0},
    {kModemAfsk1200, "AFSK-1200", 1200.0, "-B 1200", 4.0, 18.0},
    {kModemFsk9600, "FSK-9600", 9600.0, "-B 9600", 4.0, 14.0},
};

std::unique_ptr<Station> ModemStation(test::FakePlatform& fake, int type, int check, bool erasures) {
  auto st = test::MakeModemStation(fake);
  Settings& s = st->settings;
  s.ModemType[1] = type;
  s.FX25Check[1] = static_cast<std::uint8_t>(check);
  s.TxDelay[1] = type == kModemAfsk1200 ? 200 : 50;
  s.TxTail[1] = 10;
  ApplyModemPreset(st->settings, 1, type);
  if (ModemTypeOf(type)->defaultFreq > 0) s.RXFreq[1] = ModemTypeOf(type)->defaultFreq;
  DeriveChannelAndDesignFilters(*st, 1);
  st->demod.Channel(1).Collector->Fx25.Options.Erasures = erasures;
  if (const char* t = std::getenv("FX25_TRIES"))
    st->demod.Channel(1).Collector->Fx25.Options.Tries = std::atoi(t);
  if (const char* f = std::getenv("FX25_FLIPS"))
    st->demod.Channel(1).Collector->Fx25.Options.FlippedDecisions = std::atoi(f);
  return st;
}

struct Air : bench::SeparateTransmissions {
  double channelBits = 0.0;  // of one frame: flags and stuffed frame, or tag and block
};

Air Transmissions(int type, int check, int count) {
  Air a;
  test::FakePlatform fake;
  auto st = ModemStation(fake, type, check, true);
  static_cast<bench::SeparateTransmissions&>(a) = bench::ModulateEachFrame(
      "fx25", kInfoBytes, count, kRate, [&](const Frame& f) { return ModulateTransmission(*st, 1, {f}); });
  Bytes tx;
  if (check != 0 && BuildFx25Transmission(st->fx25, a.frames[0], check, tx)) {
    a.channelBits = 8.0 * static_cast<double>(tx.size());
  } else {
    int ones = 0, bits = 16;
    for (std::uint8_t b : a.frames[0])
      for (int k = 0; k < 8; ++k) {
        ++bits;
        ones = (b >> k) & 1 ? ones + 1 : 0;
        if (ones == 5) {
          ++bits;
          ones = 0;
        }
      }
    a.channelBits = bits;
  }
  return a;
}

// The noisy recording as a sound card gives it (16-bit, saturated); at 1200
// bit/s the noise over the whole band is eight times stronger, so the signal
// goes in at a quarter of its level to stay clear of the card's limits.
std::vector<float> Noisy(const Air& a, double baud, double ebn0, std::uint64_t seed) {
  const float scale = baud < 9600.0 ? 0.25f : 1.0f;
  std::vector<float> x = a.clean;
  for (float& v : x) v *= scale;
  const double power = a.power * static_cast<double>(scale) * scale;
  AddWhiteNoise(x, NoiseSigma(power, kRate, ebn0, baud), seed);
  return test::ToFloat(test::ToPcm(x));
}

struct Count {
  int good = 0;
  int wrong = 0;
};

Count DecodeOurs(const std::vector<float>& x, const std::vector<Frame>& sent, int type, bool erasures) {
  test::FakePlatform fake;
  auto st = ModemStation(fake, type, 0, erasures);
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, x, 40);
  Count c;
  c.good = rec.CountDelivered(sent);
  for (const DeliveredFrame& f : rec.frames)
    if (std::find(sent.begin(), sent.end(), f.frame) == sent.end()) ++c.wrong;
  return c;
}

int DecodeAtest(const std::vector<float>& x, const std::string& wav, const char* options) {
  if (!WriteLeftChannelWav(wav, static_cast<int>(kRate), x)) return -1;
  const std::string out = ShellOutput(std::string("atest ") + options + " " + wav);
  if (!std::getenv("FX25_KEEP")) std::filesystem::remove(wav);
  return AtestPacketsDecoded(out);
}

void ModemTable(const ModemCase& m, int frames, const std::string& dir, bool atest) {
  double from = m.from, to = m.to, step = 0.5;
  if (const char* e = std::getenv("FX25_SWEEP")) std::sscanf(e, "%lf,%lf,%lf", &from, &to, &step);
  std::vector<double> points;
  for (double e = from; e <= to + 0.01 && step > 0.0; e += step) points.push_back(e);
  const int np = static_cast<int>(points.size());
  const std::vector<int> kChecks = SweptChecks();
  const int kCodes = static_cast<int>(kChecks.size());
  // Per code and point: ours with erasures, ours errors alone, atest.
  std::vector<Count> withE(kCodes * np), alone(kCodes * np);
  std::vector<int> peer(kCodes * np, -1);
  std::vector<Air> airs;
  for (int check : kChecks) airs.push_back(Transmissions(m.type, check, frames));
  RunParallel(kCodes * np, [&](int i) {
    const int c = i / np, p = i % np;
    const Air& a = airs[static_cast<std::size_t>(c)];
    // The same noise for every code at a point.
    const std::vector<float> x = Noisy(a, m.baud, points[static_cast<std::size_t>(p)], 7000 + static_cast<std::uint64_t>(p));
    withE[static_cast<std::size_t>(i)] = DecodeOurs(x, a.frames, m.type, true);
    if (kChecks[static_cast<std::size_t>(c)] != 0) alone[static_cast<std::size_t>(i)] = DecodeOurs(x, a.frames, m.type, false);
    if (atest && m.atest)
      peer[static_cast<std::size_t>(i)] = DecodeAtest(x, dir + "/r" + std::to_string(i) + ".wav", m.atest);
  });
  std::printf("\n%s, %d frames of %d information bytes per point; share decoded\n", m.name, frames,
              kInfoBytes);
  std::printf("Eb/N0 dB");
  for (int check : kChecks) {
    if (check == 0)
      std::printf(" | plain  peer ");
    else
      std::printf(" | %2d: eras alone peer ", check);
  }
  std::printf("\n");
  auto share = [&](int good) { return static_cast<double>(good) / frames; };
  for (int p = 0; p < np; ++p) {
    std::printf("%8.2f", points[static_cast<std::size_t>(p)]);
    for (int c = 0; c < kCodes; ++c) {
      const std::size_t i = static_cast<std::size_t>(c * np + p);
      const int pv = peer[i];
      if (kChecks[static_cast<std::size_t>(c)] == 0)
        std::printf(" | %.2f  %5s", share(withE[i].good), pv < 0 ? "-" : std::to_string(share(pv)).substr(0, 4).c_str());
      else
        std::printf(" |     %.2f %.2f  %5s", share(withE[i].good), share(alone[i].good),
                    pv < 0 ? "-" : std::to_string(share(pv)).substr(0, 4).c_str());
    }
    std::printf("\n");
  }
  std::printf("90 %% point, dB per channel bit (per information bit), wrong frames:\n");
  for (int c = 0; c < kCodes; ++c) {
    const double perInfo = 10.0 * std::log10(airs[static_cast<std::size_t>(c)].channelBits / (8.0 * kInfoBytes));
    auto column = [&](auto pick) {
      std::vector<double> s;
      for (int p = 0; p < np; ++p) s.push_back(pick(static_cast<std::size_t>(c * np + p)));
      return NinetyPercentPoint(points, s);
    };
    int wrongE = 0, wrongA = 0;
    for (int p = 0; p < np; ++p) {
      wrongE += withE[static_cast<std::size_t>(c * np + p)].wrong;
      wrongA += alone[static_cast<std::size_t>(c * np + p)].wrong;
    }
    const double e = column([&](std::size_t i) { return share(withE[i].good); });
    const double a = column([&](std::size_t i) { return share(alone[i].good); });
    const double pe = column([&](std::size_t i) { return peer[i] < 0 ? 0.0 : share(peer[i]); });
    if (kChecks[static_cast<std::size_t>(c)] == 0)
      std::printf("  plain: ours %.2f (%.2f), peer %.2f (%.2f); %d wrong; %.0f channel bits a frame\n", e,
                  e + perInfo, pe, pe + perInfo, wrongE, airs[static_cast<std::size_t>(c)].channelBits);
    else
      std::printf("  %2d check bytes: erasures %.2f (%.2f), errors alone %.2f (%.2f), peer %.2f (%.2f); "
                  "%d + %d wrong; %.0f channel bits a frame\n",
                  kChecks[static_cast<std::size_t>(c)], e, e + perInfo, a, a + perInfo, pe, pe + perInfo, wrongE, wrongA,
                  airs[static_cast<std::size_t>(c)].channelBits);
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  int frames = 100;
  std::vector<int> modems;
  if (argc > 1) frames = std::max(10, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i) modems.push_back(std::atoi(argv[i]));
  if (modems.empty()) modems = {tw::kModemVelta9600, tw::kModemAfsk1200, tw::kModemFsk9600};
  const bool atest = std::system("command -v atest >/dev/null 2>&1") == 0;
  if (!atest) std::printf("atest not installed (Debian package direwolf): no peer figures\n");
  const std::string dir = std::getenv("FX25_KEEP") ? std::string(std::getenv("FX25_KEEP")) : tw::test::MakeTempDir("tw-fx25-fer");
  for (int type : modems)
    for (const tw::ModemCase& m : tw::kModemCases)
      if (m.type == type) tw::ModemTable(m, frames, dir, atest);
  if (!std::getenv("FX25_KEEP")) std::filesystem::remove_all(dir);
  return 0;
}
