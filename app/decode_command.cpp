// `tonewright decode [--config FILE] [--modem NAME] [--raw] INPUT`: the receive chain over a
// recording, printing what the monitor would show.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "ax25/ax25.h"
#include "base/modem_rate.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "station/rx_cycle.h"
#include "station/station.h"
#include "modem/ax25_demod.h"
#include "modem/frame_collector.h"
#include "modem/filter_design.h"
#include "platform/console_ui.h"
#include "platform/program_place.h"
#include "platform/sound_file.h"
#include "platform/system_clock.h"

namespace tw {

namespace {

constexpr const char* kDecodeUsage =
    "usage: tonewright decode [--config FILE] [--modem NAME] [--raw] INPUT\n"
    "  INPUT is a recording libsndfile reads (WAV, FLAC, ...), '-' for standard input.\n"
    "  --modem NAME receives with that modem and its preset on every channel decoded:\n"
    "  VELTA-9600, AFSK-1200, AFSK-300 or FSK-9600 (any case); without it the settings'\n"
    "  ModemType1 (and ModemType2 with DualChan) apply.\n"
    "  --raw, or a file of no format libsndfile knows: headerless signed 16-bit\n"
    "  little-endian stereo at RXSampleRate, as --audio-out writes it.\n";

// The recording's own rate is what the receive chain must work at.
void UseRecordingRate(Station& st, int rate) {
  Settings& s = st.settings;
  if (s.RXSampleRate == rate) return;
  s.RXSampleRate = static_cast<std::uint16_t>(rate);
  s.EffectiveRxRate = rate + rate * s.RX_corr_PPM * 0.000001;
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    MakeRxBandPasses(st.modem, ch, s.BPF[ch], s.RXFreq[ch]);
    MakeRxLowPass(st.modem, ch, s.LPF[ch]);
    MakeInterpolator(st.modem, ch);
  }
}

// Why a recording at `rate` cannot hold a channel's signal, or nothing when
// every channel in use fits.
std::optional<std::string> RateTooLowFor(const Settings& s, int rate) {
  for (int ch = 1; ch <= (s.DualChan ? 2 : 1); ++ch) {
    const double top = ModemSignalTop(s.ModemType[ch], s.ModemWidth[ch], s.RXFreq[ch]);
    if (const auto why = RateCannotCarry(rate, s.ModemType[ch], ch, top))
      return "a recording sampled at " + std::to_string(rate) + " Hz " + *why;
  }
  return std::nullopt;
}

// A recording libsndfile knows, else (or with --raw) the raw stream form;
// null after saying why on standard error.
std::unique_ptr<SoundFileReader> OpenInput(const std::string& input, bool raw, int rawRate) {
  const std::string path = input == "-" ? "/dev/stdin" : input;
  std::string error;
  if (raw) {
    auto reader = SoundFileReader::OpenRaw(path, rawRate, error);
    if (!reader) std::cerr << "decode: " << error << "\n";
    return reader;
  }
  bool unrecognised = false;
  auto reader = SoundFileReader::Open(path, error, &unrecognised);
  if (reader) return reader;
  // Standard input cannot be read twice: only --raw takes it headerless.
  if (unrecognised && input != "-") {
    reader = SoundFileReader::OpenRaw(path, rawRate, error);
    if (reader) {
      std::cerr << "decode: " << input << " is no recording libsndfile knows; read as raw 16-bit "
                << "stereo at " << rawRate << " Hz\n";
      return reader;
    }
  }
  std::cerr << "decode: " << error << "\n";
  return nullptr;
}

// Whether the link layer takes the frame as AX.25 (the rest it shows, if
// at all, as "NON-AX25"): two addresses and a control byte before the FCS,
// an address field of callsign characters and a known PID.
bool TakenAsAx25(const Frame& frame) {
  constexpr std::size_t kShortestAx25 = 17;
  if (frame.size() < kShortestAx25) return false;
  const DecodedFrame d = DecodeFrame(frame);
  return IsAx25Frame(d.AddressText, d.Pid);
}

// Frames handed on, counted apart by kind.
struct DecodeCounts {
  unsigned long long ax25 = 0;
  unsigned long long recovered = 0;
  unsigned long long fx25 = 0;
  unsigned long long other = 0;
  unsigned long long il2p = 0;
  unsigned long long il2pCrc = 0;
  unsigned long long il2pCorrected = 0;
};

// The IL2P part of the closing line: empty when none came.
std::string Il2pCounts(const DecodeCounts& c) {
  std::string out;
  if (c.il2p) out += ", " + std::to_string(c.il2p) + " IL2P";
  if (c.il2pCrc) out += ", " + std::to_string(c.il2pCrc) + " IL2P+CRC";
  if (c.il2p + c.il2pCrc > 0 && c.il2pCorrected > 0)
    out += ", " + std::to_string(c.il2pCorrected) +
           (c.il2pCorrected == 1 ? " byte corrected" : " bytes corrected");
  return out;
}

}  // namespace

int RunDecodeCommand(int argc, char** argv) {
  std::string config;
  std::string input;
  bool raw = false;
  std::optional<std::int32_t> modem;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--modem") {
      modem = i + 1 < argc ? ModemTypeNamed(argv[++i]) : std::nullopt;
      if (!modem) {
        std::cerr << "decode: --modem takes one of " << ModemTypeNames() << "\n" << kDecodeUsage;
        return 2;
      }
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kDecodeUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::cerr << "decode: unknown option " << a << "\n" << kDecodeUsage;
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::cerr << "decode: more than one input\n" << kDecodeUsage;
      return 2;
    }
  }
  if (input.empty()) {
    std::cerr << kDecodeUsage;
    return 2;
  }
  SystemClock clock;
  StdRandomSource random;
  ConsoleUserInterface ui(stdout, stderr);
  Platform platform;
  platform.clock = &clock;
  platform.random = &random;
  platform.ui = &ui;
  auto st = MakeStation(platform);
  st->settingsPath = ProgramSettingsPath(config.empty() ? std::nullopt : std::optional(config));
  LoadSettings(*st);
  if (modem)
    for (int ch = 1; ch <= kRadioChannels; ++ch) UseModemType(*st, ch, *modem);
  auto reader = OpenInput(input, raw, st->settings.RXSampleRate);
  if (!reader) return 1;
  if (const auto why = RateTooLowFor(st->settings, reader->SampleRate())) {
    std::cerr << "decode: " << input << ": " << *why << "\n";
    return 1;
  }
  UseRecordingRate(*st, reader->SampleRate());
  DecodeCounts counts;
  st->demod.OnFrameDelivered = [&counts](const DeliveredFrame& f) {
    if (!TakenAsAx25(f.frame)) {
      ++counts.other;
      return;
    }
    ++counts.ax25;
    if (f.recovered) ++counts.recovered;
    if (f.fx25) ++counts.fx25;
    if (f.il2p) {
      ++(f.il2pCrc ? counts.il2pCrc : counts.il2p);
      counts.il2pCorrected += static_cast<unsigned long long>(f.il2pCorrected);
    }
  };

  std::vector<std::int16_t> left(kDemodBlock), right(kDemodBlock);
  std::vector<float> blockA(2048, 0.0f), blockB(2048, 0.0f);
  long long frames = 0;
  // Two blocks of silence after the end let the filters give out the last bits.
  int tail = 2;
  for (;;) {
    long got = reader->Read(left.data(), right.data(), kDemodBlock);
    if (got < 0) {
      std::cerr << "decode: read error in " << input << "\n";
      return 1;
    }
    if (got == 0 && tail-- <= 0) break;
    frames += got;
    for (int i = 0; i < kDemodBlock; ++i) {
      blockA[i] = i < got ? left[i] : 0.0f;
      blockB[i] = i < got ? right[i] : 0.0f;
    }
    ReceiveBlock(*st, 1, blockA.data());
    if (st->settings.DualChan) ReceiveBlock(*st, 2, blockB.data());
  }
  // A frame whose FX.25 block the recording cut off still counts as plain.
  for (int ch = 1; ch <= (st->settings.DualChan ? 2 : 1); ++ch) {
    ReleaseHeldFrames(st->modem, ch);
    FlushIl2pPackets(st->modem, ch);
    DeliverFrames(*st, ch);
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "%llu AX.25 frames decoded (%llu recovered, %llu FX.25%s), %llu non-AX.25 frames "
               "passed the check, in %.1f s of audio\n",
               counts.ax25, counts.recovered, counts.fx25, Il2pCounts(counts).c_str(), counts.other,
               static_cast<double>(frames) / reader->SampleRate());
  return 0;
}

}  // namespace tw
