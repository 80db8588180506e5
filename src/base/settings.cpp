#include "base/settings.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "ax25/ax25.h"
#include "base/ini_file.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

// ---- value texts ----

std::optional<std::int64_t> ParseInteger(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// "." is the decimal separator whatever the locale; infinities and NaN do not
// count as numbers (no setting can use them).
std::optional<double> ParseReal(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::string FormatReal(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// A missing key or a text that does not parse leaves the default in place.
void ReadValue(const std::string& text, bool& value) {
  if (const auto v = ParseInteger(text)) value = *v != 0;
}

template <typename T>
requires std::is_integral_v<T>
void ReadValue(const std::string& text, T& value) {
  // Conversion to a narrower type keeps the low bits.
  if (const auto v = ParseInteger(text)) value = static_cast<T>(*v);
}

void ReadValue(const std::string& text, double& value) {
  if (const auto v = ParseReal(text)) value = *v;
}

void ReadValue(const std::string& text, std::string& value) {
  value = text;
}

// A value the file holds as a 32-bit integer and the station as a real; it is
// still written in real notation, which gives the same text for whole numbers.
struct IntegerHeldAsReal {
  double& value;
};

void ReadValue(const std::string& text, IntegerHeldAsReal& held) {
  if (const auto v = ParseInteger(text)) held.value = static_cast<std::int32_t>(*v);
}

std::string ValueText(bool value) {
  return value ? "1" : "0";
}
template <typename T>
requires std::is_integral_v<T> std::string ValueText(T value) {
  return std::to_string(value);
}
std::string ValueText(double value) {
  return FormatReal(value);
}
std::string ValueText(const std::string& value) {
  return value;
}
std::string ValueText(const IntegerHeldAsReal& held) {
  return FormatReal(held.value);
}

// ---- the keys of the file ----

enum class ServerCopy { Running, NextStart };

const char* AxSection(int ch) {
  return ch == 1 ? "AX25_A" : "AX25_B";
}

// Calls visit(section, key, value, filterChannel) for every key of the file in
// the order a new file lists them; filterChannel is the channel of a filter key
// written only with that channel's Default off, 0 for every other key.
template <typename Visit>
void VisitKeys(Settings& s, ServerCopy servers, Visit&& visit) {
  visit("Init", "UTCTime", s.UTCTime, 0);
  visit("Init", "Priority", s.Priority, 0);
  visit("Init", "NRMonitorLines", s.NRMonitorLines, 0);
  visit("Init", "PTT", s.PTT, 0);
  visit("Init", "StopWF", s.StopWF, 0);
  visit("Init", "DispMode", s.DispMode, 0);
  visit("Init", "StatLog", s.StatLog, 0);
  visit("Init", "SndRXDevice", s.SndRXDevice, 0);
  visit("Init", "SndTXDevice", s.SndTXDevice, 0);
  visit("Init", "SndRXDeviceName", s.SndRXDeviceName, 0);
  visit("Init", "SndTXDeviceName", s.SndTXDeviceName, 0);
  visit("Init", "RXSampleRate", s.RXSampleRate, 0);
  visit("Init", "TXSampleRate", s.TXSampleRate, 0);
  visit("Init", "RX_corr_PPM", s.RX_corr_PPM, 0);
  visit("Init", "TX_corr_PPM", s.TX_corr_PPM, 0);
  visit("Init", "TXBufNumber", s.TXBufNumber, 0);
  visit("Init", "RXBufNumber", s.RXBufNumber, 0);
  visit("Init", "DisableUnit", s.DisableUnit, 0);
  visit("Init", "TXRotate", s.TXRotate, 0);
  visit("Init", "DualChan", s.DualChan, 0);
  visit("Init", "DualPTT", s.DualPTT, 0);
  visit("Init", "SCO", s.SCO, 0);
  visit("Init", "TXTimeLimit", s.TXTimeLimit, 0);

  for (int ch = 1; ch <= kSettingsFileChannels; ++ch) {
    const char* sec = AxSection(ch);
    visit(sec, "Maxframe", s.Maxframe[ch], 0);
    visit(sec, "Retries", s.Retries[ch], 0);
    visit(sec, "FrackTime", s.FrackTime[ch], 0);
    visit(sec, "IdleTime", s.IdleTime[ch], 0);
    visit(sec, "SlotTime", s.SlotTime[ch], 0);
    visit(sec, "Persist", s.Persist[ch], 0);
    visit(sec, "RespTime", s.RespTime[ch], 0);
    visit(sec, "TXFrmMode", s.TXFrmMode[ch], 0);
    visit(sec, "FrameCollector", s.FrameCollector[ch], 0);
    visit(sec, "ExcludeCallsigns", s.ExcludeCallsigns[ch], 0);
    visit(sec, "ExcludeAPRSFrmType", s.ExcludeAPRSFrmType[ch], 0);
    visit(sec, "KISSOptimization", s.KISSOptimization[ch], 0);
    visit(sec, "DynamicFrack", s.DynamicFrack[ch], 0);
    visit(sec, "BitRecovery", s.BitRecovery[ch], 0);
    visit(sec, "NonAX25Frm", s.NonAX25Frm[ch], 0);
    visit(sec, "MEMRecovery", s.MEMRecovery[ch], 0);
    visit(sec, "IPOLL", s.IPOLL[ch], 0);
  }

  // Per-channel modem keys carry the channel digit.
  const auto perChannel = [&](const char* key, auto& values, bool filterKey) {
    for (int ch = 1; ch <= kSettingsFileChannels; ++ch) {
      visit("Modem", std::string(key) + std::to_string(ch), values[ch], filterKey ? ch : 0);
    }
  };
  visit("Modem", "RawPktMinLen", s.RawPktMinLen, 0);
  visit("Modem", "SwapPTTPins", s.SwapPTTPins, 0);
  perChannel("PreEmphasisAll", s.PreEmphasisAll, false);
  perChannel("PreEmphasisDB", s.PreEmphasisDB, false);
  perChannel("TXBPF", s.TXBPF, true);
  perChannel("BPF", s.BPF, true);
  perChannel("LPF", s.LPF, true);
  perChannel("BPFTap", s.BPFTap, true);
  perChannel("LPFTap", s.LPFTap, true);
  visit("Modem", "DCDThreshold", s.DCDThreshold, 0);
  perChannel("RXFreq", s.RXFreq, false);
  visit("Modem", "HoldPnt", s.HoldPnt, 0);
  IntegerHeldAsReal afc{s.AFC};
  visit("Modem", "AFC", afc, 0);
  perChannel("TxDelay", s.TxDelay, false);
  perChannel("TxTail", s.TxTail, false);
  visit("Modem", "Diddles", s.Diddles, 0);
  perChannel("NRRcvrPairs", s.NRRcvrPairs, false);
  perChannel("RcvrShift", s.RcvrShift, false);
  perChannel("ModemType", s.ModemType, false);
  perChannel("Default", s.Default, false);
  perChannel("FX25Check", s.FX25Check, false);

  const bool next = servers == ServerCopy::NextStart;
  visit("AGWHost", "Server", next ? s.NextAgwServer : s.AgwServer, 0);
  visit("AGWHost", "Port", next ? s.NextAgwPort : s.AgwPort, 0);
  visit("AGWHost", "Address", s.AgwAddress, 0);
  visit("KISS", "Server", next ? s.NextKissServer : s.KissServer, 0);
  visit("KISS", "Port", next ? s.NextKissPort : s.KissPort, 0);
  visit("KISS", "Address", s.KissAddress, 0);
  visit("KISS", "ShareHostFrames", s.ShareHostFrames, 0);

  visit("Digipeater", "Enabled", s.DigiEnabled, 0);
  visit("Digipeater", "Callsign", s.DigiCallsign, 0);
  for (std::size_t i = 0; i < s.DigiRules.size(); ++i) {
    visit("Digipeater", "Rule" + std::to_string(i + 1), s.DigiRules[i], 0);
  }
  visit("Digipeater", "DupeSeconds", s.DigiDupeSeconds, 0);
  visit("Digipeater", "Preemptive", s.DigiPreemptive, 0);

  visit("Beacon", "Enabled", s.BeaconEnabled, 0);
  visit("Beacon", "Callsign", s.BeaconCallsign, 0);
  for (std::size_t i = 0; i < s.Beacons.size(); ++i) {
    visit("Beacon", "Beacon" + std::to_string(i + 1), s.Beacons[i], 0);
  }

  visit("IGate", "Enabled", s.IgateEnabled, 0);
  visit("IGate", "Callsign", s.IgateCallsign, 0);
  visit("IGate", "Server", s.IgateServer, 0);
  visit("IGate", "Port", s.IgatePort, 0);
  visit("IGate", "Passcode", s.IgatePasscode, 0);
  visit("IGate", "Filter", s.IgateFilter, 0);
  visit("IGate", "ToRf", s.IgateToRf, 0);
  visit("IGate", "ToRfChannel", s.IgateToRfChannel, 0);
  visit("IGate", "ToRfPath", s.IgateToRfPath, 0);
  visit("IGate", "ToRfPerMinute", s.IgateToRfPerMinute, 0);

  visit("Window", "Top", s.Top, 0);
  visit("Window", "Left", s.Left, 0);
  visit("Window", "Height", s.Height, 0);
  visit("Window", "Width", s.Width, 0);
  visit("Window", "Waterfall1", s.Waterfall1, 0);
  visit("Window", "Waterfall2", s.Waterfall2, 0);
  visit("Window", "StatTable", s.StatTable, 0);
  visit("Window", "Monitor", s.Monitor, 0);
}

// ---- load steps ----

// What a settings path names once its symbolic links are followed.
struct PathTarget {
  fs::path path;         // the end of the chain of links (may not exist yet)
  bool exists = false;   // something is there
  bool regular = false;  // a regular file is there
  // Why the path cannot hold a settings file; empty when it can.
  std::string refusal;
};

// The end of a chain of symbolic links, so a save keeps the links, also when
// the file they name does not exist yet. A chain that does not end is a loop.
std::optional<fs::path> FollowLinks(const fs::path& start) {
  constexpr int kMaxLinks = 40;
  fs::path target = start;
  std::error_code ec;
  for (int links = 0; links < kMaxLinks; ++links) {
    if (!fs::is_symlink(target, ec)) return target;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::nullopt;
}

std::string NotAFileReason(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "the path is a directory";
    case fs::file_type::character: return "the path is a character device, not a file";
    case fs::file_type::block: return "the path is a block device, not a file";
    case fs::file_type::fifo: return "the path is a FIFO, not a file";
    case fs::file_type::socket: return "the path is a socket, not a file";
    default: return "the path is not a regular file";
  }
}

// Looks at the path without opening it: opening a FIFO would wait for a
// writer, and a device is nothing a settings file may replace.
PathTarget InspectPath(const std::string& settingsPath) {
  PathTarget t;
  const std::optional<fs::path> end = FollowLinks(settingsPath);
  if (!end) {
    t.path = settingsPath;
    t.exists = true;
    t.refusal = "the path is a loop of symbolic links";
    return t;
  }
  t.path = *end;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(t.path, ec);
  if (status.type() == fs::file_type::not_found) return t;
  t.exists = true;
  if (ec) {
    t.refusal = ec.message();
  } else if (status.type() == fs::file_type::regular) {
    t.regular = true;
  } else {
    t.refusal = NotAFileReason(status.type());
  }
  return t;
}

struct FileText {
  bool readable = false;
  std::string text;
};

// Reads a regular file; anything else reads as nothing.
FileText ReadFileText(const PathTarget& target) {
  FileText f;
  if (!target.regular) return f;
  std::ifstream in(target.path, std::ios::binary);
  if (!in) return f;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return f;
  f.readable = true;
  f.text = std::move(buf).str();
  return f;
}

template <typename T>
void ClampInto(T& v, T low, T high) {
  if (v > high) v = high;
  if (v < low) v = low;
}

void CopyViewFlags(Settings& s) {
  s.ViewWaterfall2 = s.Waterfall2;
  s.ViewWaterfall1 = s.Waterfall1;
  s.ViewStatTable = s.StatTable;
  s.ViewMonitor = s.Monitor;
}

void CorrectGlobals(Settings& s) {
  ClampInto<std::uint16_t>(s.TXBufNumber, 2, 255);
  ClampInto<std::uint16_t>(s.RXBufNumber, 2, 255);
  if (s.Diddles >= 2) s.Diddles = 0;
  ClampInto<std::int32_t>(s.NRMonitorLines, 10, 65535);
  ClampInto<std::int32_t>(s.TXTimeLimit, 0, 600);
  if (s.Priority >= 4) s.Priority = 2;
}

void CorrectLinkValues(Settings& s, int ch) {
  ClampInto<std::uint16_t>(s.Persist[ch], 32, 255);
  if (s.Retries[ch] == 0) s.Retries[ch] = 1;
  if (s.FrackTime[ch] == 0) s.FrackTime[ch] = 1;
  if (s.IdleTime[ch] < s.FrackTime[ch]) s.IdleTime[ch] = 180;
  if (s.PreEmphasisDB[ch] >= 3) s.PreEmphasisDB[ch] = 0;
  if (s.BitRecovery[ch] >= 2) s.BitRecovery[ch] = 0;
  if (s.FX25Check[ch] != 16 && s.FX25Check[ch] != 32 && s.FX25Check[ch] != 64) s.FX25Check[ch] = 0;
  if (s.TXFrmMode[ch] >= 2) s.TXFrmMode[ch] = 0;
  if (s.FrameCollector[ch] >= 7) s.FrameCollector[ch] = 6;
  if (s.Maxframe[ch] == 0 || s.Maxframe[ch] > 7) s.Maxframe[ch] = 3;
}


void LoadChannel(Settings& s, int ch) {
  if (s.MEMRecovery[ch] == 0) s.MEMRecovery[ch] = 1;
  ParseExcludedCalls(s.ExcludeCallsigns[ch], s.ExcludedCalls[ch]);
  ParseExcludedTypes(s.ExcludeAPRSFrmType[ch], s.ExcludedTypes[ch]);
  CorrectLinkValues(s, ch);
  if (!ModemTypeKnown(s.ModemType[ch])) s.ModemType[ch] = kModemVelta9600;
  ApplyModemPreset(s, ch, s.ModemType[ch]);
  CorrectModemSettings(s, ch);
  // A frequency the type cannot use (a file that names the type but keeps
  // another type's frequency) gives the type's own.
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  const FreqLimits limits = RxFreqLimits(s, ch);
  if (type->freqHigh > 0 && !(s.RXFreq[ch] >= limits.low && s.RXFreq[ch] <= limits.high))
    s.RXFreq[ch] = type->defaultFreq;
}

// ---- save ----

std::string SaveError(const fs::path& path, const std::string& reason) {
  return "The settings could not be saved to \"" + path.string() + "\": " + reason + ".";
}

std::optional<std::string> WriteReplacing(const fs::path& target, const std::string& text) {
  fs::path temp = target;
  temp += ".tmp";
  std::error_code ec;
  // A link left in the temporary file's place would carry the text elsewhere.
  if (fs::is_symlink(temp, ec)) fs::remove(temp, ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return SaveError(target, "the temporary file \"" + temp.string() + "\" could not be created");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    out.close();
    if (out.fail()) {
      fs::remove(temp, ec);
      return SaveError(target, "the temporary file could not be written completely");
    }
  }
  if (fs::exists(target, ec)) {
    const fs::perms perms = fs::status(target, ec).permissions();
    if (!ec) fs::permissions(temp, perms, ec);
  }
  fs::rename(temp, target, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(temp, ec);
    return SaveError(target, reason);
  }
  return std::nullopt;
}

}  // namespace

FreqLimits RxFreqLimits(const Settings& s, int ch) {
  // A baseband signal has no carrier to tune: its band runs from 0 Hz, and the
  // frequency is the middle of that band.
  if (!ModemHasCarrier(s.ModemType[ch])) {
    const double middle = std::nearbyint(s.ModemWidth[ch] / 2);
    return {middle, middle};
  }
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  const bool shifted = !type || type->shiftedReceivers;
  const double spread =
      s.ModemWidth[ch] / 2 + (shifted ? double(s.NRRcvrPairs[ch]) * s.RcvrShift[ch] : 0.0);
  FreqLimits limits{std::nearbyint(spread + 1), std::nearbyint(s.EffectiveRxRate / 2 - spread)};
  if (type && type->freqLow > 0) limits.low = std::max(limits.low, type->freqLow);
  if (type && type->freqHigh > 0) limits.high = std::min(limits.high, type->freqHigh);
  return limits;
}

void ClampRxFreq(Settings& s, int ch) {
  const FreqLimits limits = RxFreqLimits(s, ch);
  if (s.RXFreq[ch] < limits.low) s.RXFreq[ch] = limits.low;
  if (s.RXFreq[ch] > limits.high) s.RXFreq[ch] = limits.high;
}

void ComputeEffectiveRates(Settings& s) {
  // Either would make every time and frequency computation meaningless.
  if (s.RXSampleRate == 0) s.RXSampleRate = Settings{}.RXSampleRate;
  if (s.TXSampleRate == 0) s.TXSampleRate = Settings{}.TXSampleRate;
  if (std::abs(static_cast<std::int64_t>(s.RX_corr_PPM)) >= 1000000) s.RX_corr_PPM = 0;
  if (std::abs(static_cast<std::int64_t>(s.TX_corr_PPM)) >= 1000000) s.TX_corr_PPM = 0;
  s.EffectiveRxRate =
      s.RXSampleRate + s.RXSampleRate * static_cast<double>(s.RX_corr_PPM) * 0.000001;
  s.EffectiveTxRate =
      s.TXSampleRate + s.TXSampleRate * static_cast<double>(s.TX_corr_PPM) * 0.000001;
}

std::string DefaultSettingsPath(const std::string& executableDirectory) {
  std::string path = executableDirectory;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kSettingsFileName;
}

void CorrectModemSettings(Settings& s, int ch) {
  // Half the sample rate, within what a 16-bit width can hold.
  double half = std::nearbyint(s.EffectiveRxRate / 2);
  half = std::fmin(std::fmax(half, 0.0), 65535.0);
  const auto halfWidth = static_cast<std::uint16_t>(half);
  for (auto* width : {&s.BPF[ch], &s.TXBPF[ch], &s.LPF[ch]}) {
    if (*width > half) *width = halfWidth;
    if (*width == 0) *width = 1;
  }
  if (s.TxDelay[ch] == 0) s.TxDelay[ch] = 1;
  if (s.TxTail[ch] == 0) s.TxTail[ch] = 1;
  if (s.BPFTap[ch] > 1024) s.BPFTap[ch] = 1024;
  if (s.LPFTap[ch] > 512) s.LPFTap[ch] = 512;
  if (s.BPFTap[ch] < 8) s.BPFTap[ch] = 8;
  if (s.LPFTap[ch] < 8) s.LPFTap[ch] = 8;
  if (s.NRRcvrPairs[ch] >= 9) s.NRRcvrPairs[ch] = 0;
  if (s.RcvrShift[ch] >= 101) s.RcvrShift[ch] = 30;
}

std::optional<FilterPreset> FilterPresetOf(int modemType) {
  const ModemTypeInfo* type = ModemTypeOf(modemType);
  if (!type) return std::nullopt;
  return type->filters;
}

void ApplyModemPreset(Settings& s, int channel, int modemType) {
  const ModemTypeInfo* type = ModemTypeOf(modemType);
  if (channel < 1 || channel >= kSettingsChannelSlots || !type) return;
  s.ModemType[channel] = modemType;
  s.ModemWidth[channel] = type->width;
  s.ModemRate[channel] = type->rate;
  if (!s.Default[channel]) return;
  const FilterPreset& preset = type->filters;
  s.BPF[channel] = preset.BPF;
  s.TXBPF[channel] = preset.TXBPF;
  s.LPF[channel] = preset.LPF;
  s.BPFTap[channel] = preset.BPFTap;
  s.LPFTap[channel] = preset.LPFTap;
}

std::string ReadSettingsFile(const std::string& path, std::string& refusal) {
  const PathTarget target = InspectPath(path);
  refusal = target.refusal;
  const FileText file = ReadFileText(target);
  return file.readable ? file.text : std::string();
}

void ReadSettingsText(Settings& s, std::string_view text) {
  s = Settings{};
  const IniFile ini = IniFile::Parse(text);
  VisitKeys(s, ServerCopy::Running,
            [&](const char* section, const std::string& key, auto& value, int) {
              if (const auto held = ini.Get(section, key)) ReadValue(*held, value);
            });
  s.NextAgwServer = s.AgwServer;
  s.NextAgwPort = s.AgwPort;
  s.NextKissServer = s.KissServer;
  s.NextKissPort = s.KissPort;
  ComputeEffectiveRates(s);
  CopyViewFlags(s);
  CorrectGlobals(s);
  for (int ch = 1; ch <= kSettingsFileChannels; ++ch) LoadChannel(s, ch);
}

std::optional<std::string> WriteSettingsFile(const std::string& path, Settings& s) {
  if (path.empty()) return SaveError(path, "no file is named");
  const PathTarget target = InspectPath(path);
  // Only a regular file is replaced, or made where nothing is.
  if (!target.refusal.empty()) return SaveError(target.path, target.refusal);
  if (target.exists) {
    // A file marked read-only is the user's way of keeping it as it is.
    std::error_code ec;
    const fs::file_status status = fs::status(target.path, ec);
    constexpr fs::perms kAnyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (!ec && (status.permissions() & kAnyWrite) == fs::perms::none) {
      return SaveError(target.path, "the file is read-only");
    }
  }
  const FileText old = ReadFileText(target);
  // Never replace a file whose other lines could not be read.
  if (target.exists && !old.readable) {
    return SaveError(target.path, "the existing file could not be read");
  }
  return WriteReplacing(target.path, SettingsFileText(s, old.text));
}

std::string SettingsFileText(Settings& s, std::string_view oldText) {
  IniFile ini = IniFile::Parse(oldText);
  VisitKeys(s, ServerCopy::NextStart,
            [&](const char* section, const std::string& key, auto& value, int filterChannel) {
              if (filterChannel != 0 && s.Default[filterChannel]) return;
              ini.Set(section, key, ValueText(value));
            });
  return ini.Serialize();
}

}  // namespace tw
