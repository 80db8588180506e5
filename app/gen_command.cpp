// `tonewright gen [--config FILE] [--modem NAME] [--channel 1|2] [--ebn0 DB]
// [--freq-offset HZ] [--ppm N] [--gap MS] [--seed N] [--fx25 0|16|32|64]
//   [--il2p 0|1|2] -o OUTPUT.wav
// [FRAME ...]`: frames in the
// usual "SOURCE>DEST,DIGI*:text" form, each sent as its own transmission
// through the station's modulator, written to a stereo recording.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "ax25/ax25.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/standalone_modem.h"
#include "station/settings_file.h"
#include "station/tx_cycle.h"
#include "modem/ax25_mod.h"
#include "modem/filter_design.h"
#include "platform/program_place.h"
#include "platform/sound_file.h"

namespace tw {

namespace {

constexpr const char* kGenUsage =
    "usage: tonewright gen [--help] [--config FILE] [--modem NAME] [--channel 1|2] [--ebn0 DB]\n"
    "                      [--freq-offset HZ] [--ppm N] [--gap MS] [--seed N] [--fx25 0|16|32|64]\n"
    "                      [--il2p 0|1|2] -o OUTPUT.wav [FRAME ...]\n"
    "  --modem NAME sends with that modem and its preset: VELTA-9600, AFSK-1200, AFSK-300 or\n"
    "  FSK-9600 (any case); without it the settings' ModemType of the channel applies.\n"
    "  FRAME is SOURCE>DEST[,DIGI...]:information (a DIGI ending in * is marked repeated);\n"
    "  without FRAME arguments the frames are read one per line from standard input.\n"
    "  Callsigns are CALL or CALL-SSID: up to six capital letters and digits, SSID 0 to 15;\n"
    "  at most eight digipeaters. --seed (of the noise) is a whole number.\n"
    "  --fx25 sends each frame as FX.25 with that many check bytes (0: plain AX.25; a frame\n"
    "  too long for FX.25 goes out plain); without it the settings' FX25Check applies.\n"
    "  --il2p sends each frame as IL2P (1), as IL2P with its trailing CRC (2) or not (0),\n"
    "  before FX.25; without it the settings' IL2P applies.\n";

struct GenOptions {
  std::string config;
  std::optional<std::int32_t> modem;
  int channel = 1;
  std::optional<double> ebn0;
  double freqOffset = 0.0;
  double ppm = 0.0;
  double gapMs = 100.0;
  std::uint64_t seed = 1;
  std::optional<int> fx25;
  std::optional<int> il2p;
  std::string output;
  std::vector<std::string> frames;
};

bool ParseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(out);
}

// A whole number in decimal digits only: no sign, exponent, point or blanks,
// and within 64 bits.
bool ParseSeed(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns an error text, empty when the command line is good.
std::string ParseGenOptions(int argc, char** argv, GenOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](double& out) -> bool {
      return i + 1 < argc && ParseNumber(argv[++i], out);
    };
    double v = 0.0;
    if (a == "--config" && i + 1 < argc) {
      o.config = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      o.output = argv[++i];
    } else if (a == "--modem") {
      o.modem = i + 1 < argc ? ModemTypeNamed(argv[++i]) : std::nullopt;
      if (!o.modem) return "--modem takes one of " + ModemTypeNames();
    } else if (a == "--channel") {
      if (!value(v) || (v != 1.0 && v != 2.0)) return "--channel takes 1 or 2";
      o.channel = static_cast<int>(v);
    } else if (a == "--ebn0") {
      if (!value(v)) return "--ebn0 takes a number of dB";
      o.ebn0 = v;
    } else if (a == "--freq-offset") {
      if (!value(o.freqOffset)) return "--freq-offset takes a number of Hz";
    } else if (a == "--ppm") {
      if (!value(o.ppm) || std::fabs(o.ppm) >= 100000.0) return "--ppm takes a number below 100000";
    } else if (a == "--gap") {
      if (!value(o.gapMs) || o.gapMs < 0.0 || o.gapMs > 3600000.0)
        return "--gap takes milliseconds";
    } else if (a == "--fx25") {
      if (!value(v) || (v != 0.0 && v != 16.0 && v != 32.0 && v != 64.0))
        return "--fx25 takes 0, 16, 32 or 64";
      o.fx25 = static_cast<int>(v);
    } else if (a == "--il2p") {
      if (!value(v) || (v != 0.0 && v != 1.0 && v != 2.0)) return "--il2p takes 0, 1 or 2";
      o.il2p = static_cast<int>(v);
    } else if (a == "--seed") {
      if (i + 1 >= argc || !ParseSeed(argv[++i], o.seed))
        return "--seed takes a whole number from 0 to 18446744073709551615";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      o.frames.push_back(a);
    }
  }
  if (o.output.empty()) return "no output file (-o)";
  return {};
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

namespace {

// Why `call` (CALL or CALL-SSID) cannot go into an address field; empty when
// it can. The address field holds six characters and four bits of SSID: a
// longer callsign would be cut, and a larger SSID would spill into the
// command/response and reserved bits.
std::string CallsignFault(const std::string& call) {
  const auto dash = call.find('-');
  const std::string name = call.substr(0, dash);
  if (name.empty()) return "it has no callsign before the SSID";
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return "a callsign has only capital letters and digits";
  }
  if (name.size() > 6) return "it is longer than six characters";
  if (dash == std::string::npos) return {};
  const std::string ssid = call.substr(dash + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(ssid.data(), ssid.data() + ssid.size(), value);
  if (ssid.empty() || ec != std::errc() || end != ssid.data() + ssid.size() || value > 15)
    return "the SSID must be a number from 0 to 15";
  return {};
}

}  // namespace

// "SOURCE>DEST[,DIGI...]:information" as a UI command frame with PID F0;
// empty with `error` set when the text is not of that form or a callsign
// does not fit an address field.
Frame FrameFromMonitorText(const std::string& text, std::string& error) {
  const auto gt = text.find('>');
  const auto colon = text.find(':');
  if (gt == std::string::npos || colon == std::string::npos || gt > colon) {
    error = "not SOURCE>DEST[,DIGI...]:information: " + text;
    return {};
  }
  const std::string source = Trim(text.substr(0, gt));
  const std::string addresses = text.substr(gt + 1, colon - gt - 1);
  // Every element, so that a ninth digipeater is refused rather than dropped.
  const std::vector<std::string> rest =
      SplitFields(addresses, ',', addresses.size() + 1);
  const std::string info = text.substr(colon + 1);
  if (source.empty() || rest.empty() || Trim(rest[0]).empty()) {
    error = "missing source or destination: " + text;
    return {};
  }
  std::vector<std::string> calls = {Trim(rest[0]), source};
  std::vector<bool> repeated;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    std::string digi = Trim(rest[i]);
    if (digi.empty()) continue;
    const bool star = digi.back() == '*';
    if (star) digi.pop_back();
    calls.push_back(digi);
    repeated.push_back(star);
  }
  if (repeated.size() > 8) {
    error = "more than 8 digipeaters: " + text.substr(0, colon);
    return {};
  }
  std::string path;
  for (const std::string& call : calls) {
    if (const std::string fault = CallsignFault(call); !fault.empty()) {
      error = "bad callsign \"" + call + "\": " + fault;
      return {};
    }
    path += (path.empty() ? "" : ",") + call;
  }
  Frame f = BuildFrame(std::string_view(info), path, LinkPid, 0, 0, kClassU, kTypeUI, 0, 1);
  bool changed = false;
  for (std::size_t k = 0; k < repeated.size(); ++k) {
    std::uint8_t& ssid = f[14 + 7 * k + 6];
    if (repeated[k] && !(ssid & 0x80)) {
      ssid |= 0x80;
      changed = true;
    }
  }
  if (changed) {
    const std::uint16_t fcs = ComputeFcs(f, f.size() - 2);
    f[f.size() - 2] = static_cast<std::uint8_t>(fcs & 0xFF);
    f[f.size() - 1] = static_cast<std::uint8_t>(fcs >> 8);
  }
  return f;
}

int RunGenCommand(int argc, char** argv) {
  GenOptions o;
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kGenUsage;
    return 0;
  }
  // Faults of the command line and the frame texts: one line, status 2.
  if (const std::string err = ParseGenOptions(argc, argv, o); !err.empty()) {
    std::cerr << "gen: " << err << " (tonewright gen --help shows the usage)\n";
    return 2;
  }
  if (o.frames.empty()) {
    for (std::string line; std::getline(std::cin, line);)
      if (!Trim(line).empty()) o.frames.push_back(line);
  }
  std::vector<Frame> frames;
  for (const std::string& text : o.frames) {
    std::string error;
    Frame f = FrameFromMonitorText(text, error);
    if (f.empty()) {
      std::cerr << "gen: " << error << "\n";
      return 2;
    }
    frames.push_back(std::move(f));
  }

  // The modem alone: the frames only go to the file; what the settings
  // store has to say (a path that is no file) goes to standard error.
  const std::string path =
      ProgramSettingsPath(o.config.empty() ? std::nullopt : std::optional(o.config));
  std::string refusal;
  const std::string text = ReadSettingsFile(path, refusal);
  if (!refusal.empty()) std::cerr << "gen: " << UnreadSettingsNotice(path, refusal) << "\n";
  auto m = MakeStandaloneModem(text);
  Settings& s = m->settings;
  const int ch = o.channel;
  if (o.modem) UseModemType(s, m->modem, ch, *o.modem);
  if (o.fx25) s.FX25Check[ch] = static_cast<std::uint8_t>(*o.fx25);
  if (o.il2p) s.IL2P[ch] = static_cast<std::uint8_t>(*o.il2p);
  if (o.freqOffset != 0.0) {
    s.TxFreq[ch] += o.freqOffset;
    MakeTxBandPass(m->modem, ch, s.TXBPF[ch], s.TxFreq[ch]);
  }

  const auto gap = static_cast<std::size_t>(std::llround(o.gapMs * s.TXSampleRate / 1000.0));
  std::vector<float> audio;
  double power = 0.0;
  std::size_t signalSamples = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) audio.insert(audio.end(), gap, 0.0f);
    for (float x : m->Transmit(ch, {frames[i]})) {
      const std::int16_t v = TransmitSample(x);
      audio.push_back(v);
      power += static_cast<double>(v) * v;
      ++signalSamples;
    }
  }
  if (o.ebn0 && signalSamples > 0) {
    // Eb/N0 is per bit of the channel's own modem.
    const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
    const double bitRate = type ? type->bitRate : 9600.0;
    AddWhiteNoise(audio,
                  NoiseSigma(power / static_cast<double>(signalSamples), s.EffectiveTxRate,
                             *o.ebn0, bitRate),
                  o.seed);
  }
  if (o.ppm != 0.0) audio = ResampleByPpm(audio, o.ppm);

  std::vector<std::int16_t> side(audio.size()), silent(audio.size(), 0);
  for (std::size_t i = 0; i < audio.size(); ++i)
    side[i] = static_cast<std::int16_t>(
        std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(static_cast<double>(audio[i])))));
  std::string error;
  const bool ok = ch == 1 ? WriteStereoWav(o.output, s.TXSampleRate, side, silent, error)
                          : WriteStereoWav(o.output, s.TXSampleRate, silent, side, error);
  if (!ok) {
    std::cerr << "gen: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tw
