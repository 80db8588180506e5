/*
 * Turns the settings file into a Settings object and back, with one list of keys, VisitKeys,
 * behind reading, writing and the key reference. VisitKeys hands each key with a reference to its
 * field to a callback, and the ReadValue and ValueText overloads convert by the field's type.
 * Reading starts from defaults, overlays the values that parse, and then corrects in a fixed
 * order: sample rates first, then global values, then each channel, whose modem limits depend on
 * the rates. Writing merges the current values into the file's old text and replaces the file
 * through a temporary one beside it. Paths are inspected before anything is opened, so links are
 * kept and things that are not regular files are refused.
 */
#include "base/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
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
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is removed by hand. The
  // check for a minus after it refuses "+-5", which would otherwise read as -5.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text has to be used up: "12 dB" stops at the blank and gives nothing, as do an empty
  // text and a number beyond 64 bits. Callers can therefore take "no value" as "keep what is
  // there".
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// "." is the decimal separator whatever the locale; infinities and NaN do not
// count as numbers (no setting can use them).
std::optional<double> ParseReal(std::string_view t) {
  // Same sign handling as ParseInteger: "+1.5" is read as 1.5, while "+-1.5" is refused.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // std::from_chars accepts words such as "inf" and "nan" for floating point, so the finite test
  // is what keeps them out of the settings.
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
  // Nonzero numbers count as true, so "2" and "-1" switch a flag on and are saved again as "1".
  // Words such as "yes" do not parse and leave the flag alone.
  if (const auto v = ParseInteger(text)) value = *v != 0;
}

// Serves the integer fields of whatever width; for bool the plain overload above is the better
// match and wins. Narrowing happens before the correction steps run, so they see the narrowed
// number: 65536 read into a 16-bit field arrives there as 0.
template <typename T>
requires std::is_integral_v<T>
void ReadValue(const std::string& text, T& value) {
  // Conversion to a narrower type keeps the low bits.
  if (const auto v = ParseInteger(text)) value = static_cast<T>(*v);
}

// Goes through ParseReal, so a real setting takes "1700" as well as "1700.5", but not "1700,5":
// the comma is left over and the value stays as it was.
void ReadValue(const std::string& text, double& value) {
  if (const auto v = ParseReal(text)) value = *v;
}

// Texts are taken as they are, without a parse that could fail. An empty text therefore replaces a
// default, where an empty number would leave it in place.
void ReadValue(const std::string& text, std::string& value) {
  value = text;
}

// A value the file holds as a 32-bit integer and the station as a real; it is
// still written in real notation, which gives the same text for whole numbers.
struct IntegerHeldAsReal {
  // A reference to the field in Settings, so reading through this wrapper changes the setting
  // itself. The wrapper exists to pick other ReadValue and ValueText overloads than a plain double
  // would; it must not outlive the Settings object.
  double& value;
};

void ReadValue(const std::string& text, IntegerHeldAsReal& held) {
  // Parsed as an integer, so "2.5" is not accepted and leaves the value alone. A 32-bit whole
  // number has at most ten digits, which FormatReal writes without an exponent, so ParseInteger
  // can read the saved text back.
  if (const auto v = ParseInteger(text)) held.value = static_cast<std::int32_t>(*v);
}

// Compares byte by byte through std::tolower. The casts are needed because a negative char passed
// to std::tolower is undefined behaviour, and bytes above 127 are negative where char is signed.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A choice the file may hold by its number or by the name the Modem dialog
// shows for it (any case); written back as the number.
struct NumberOrName {
  // Refers to the field in Settings, as in IntegerHeldAsReal. The position of a name in the list
  // is the number stored for it, so reordering the names would change what a name in an existing
  // file means.
  std::uint8_t& value;
  std::span<const char* const> names;
};

void ReadValue(const std::string& text, NumberOrName& choice) {
  // The number is tried first, so a name made of digits alone could not be chosen by name. The
  // number is not checked against the list here; for BitRecovery, CorrectLinkValues later turns 2
  // or more into 0.
  if (const auto v = ParseInteger(text)) {
    choice.value = static_cast<std::uint8_t>(*v);
    return;
  }
  // With the names "NONE" and "SINGLE", the text "single" matches at index 1 and is stored as 1. A
  // text that matches no name leaves the value untouched.
  for (std::size_t i = 0; i < choice.names.size(); ++i) {
    if (SameNameIgnoringCase(text, choice.names[i])) choice.value = static_cast<std::uint8_t>(i);
  }
}

std::string ValueText(bool value) {
  return value ? "1" : "0";
}
template <typename T>
requires std::is_integral_v<T> std::string ValueText(T value) {
  // A std::uint8_t is promoted to int on its way into std::to_string, so a field holding 65 is
  // written "65" and not as the letter A.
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
std::string ValueText(const NumberOrName& choice) {
  return std::to_string(choice.value);
}

// ---- the keys of the file ----

enum class ServerCopy { Running, NextStart };

// Channel 1 is A; any other number gets B's section, without a range check. The callers' loop runs
// over the valid channels only.
const char* AxSection(int ch) {
  return ch == 1 ? "AX25_A" : "AX25_B";
}

// Calls visit(section, key, value, filterChannel, doc) for every key of the
// file in the order a new file lists them; filterChannel is the channel of a
// filter key written only with that channel's Default off, 0 for every other
// key; doc is what the settings reference says of the key.
template <typename Visit>
void VisitKeys(Settings& s, ServerCopy servers, Visit&& visit) {
  // Where a key is set: D the "Devices" dialog, M the "Modems" dialog, W the
  // main window, V its View menu.
  constexpr const char* D = "Devices";
  constexpr const char* M = "Modems";
  constexpr const char* W = "window";
  constexpr const char* A = "APRS";
  constexpr const char* V = "View menu";
  constexpr const char* kBool = "0 or 1";
  // The visits check nothing; the ranges in the texts are for the reader and have to agree with
  // the correction functions further down. A key added here is at once read, saved and listed, but
  // a limit for it needs its own line in one of those functions. Renaming a key makes the value in
  // existing files go unread.
  visit("Init", "UTCTime", s.UTCTime, 0,
        SettingDoc{"", kBool, "", "", "1: the monitor's time stamps in UTC instead of local time"});
  visit("Init", "Priority", s.Priority, 0,
        SettingDoc{"", "0 to 3; 4 or more loads as 2", D, "Priority",
                   "priority of the main thread: 0 \"Normal\", 1 \"Above Normal\", 2 \"Highest\", "
                   "3 \"Real Time\""});
  visit("Init", "NRMonitorLines", s.NRMonitorLines, 0,
        SettingDoc{"lines", "10 to 65535; outside, the nearer end", "", "",
                   "lines the monitor keeps"});
  visit("Init", "PTT", s.PTT, 0,
        SettingDoc{"", "NONE, COMn, a serial device path, LPT1 to LPT3, CM108[...], RIGCTLD[...], "
                   "GPIO:CHIP:LINE[,LINE] (README, PTT)", D, "Select PTT port",
                   "what keys the radio"});
  visit("Init", "StopWF", s.StopWF, 0,
        SettingDoc{"", kBool, D, "Stop waterfall on minimize",
                   "1: the waterfalls stop while the window is minimised"});
  visit("Init", "DispMode", s.DispMode, 0,
        SettingDoc{"", kBool, D, "Color waterfall", "waterfall colours: 0 grey, 1 colour palette"});
  visit("Init", "StatLog", s.StatLog, 0,
        SettingDoc{"", kBool, "", "",
                   "1: finished link sessions are logged to log.txt beside the settings file"});
  visit("Init", "SndRXDevice", s.SndRXDevice, 0,
        SettingDoc{"index", "a device index of tonewright --list-devices", D, "Input device",
                   "the sound input device, unless SndRXDeviceName finds one by name"});
  visit("Init", "SndTXDevice", s.SndTXDevice, 0,
        SettingDoc{"index", "a device index of tonewright --list-devices", D, "Output device",
                   "the sound output device, unless SndTXDeviceName finds one by name"});
  visit("Init", "SndRXDeviceName", s.SndRXDeviceName, 0,
        SettingDoc{"", "a part of a device name, any case; empty: by the index", D, "Input device",
                   "the input device by name: the first whose name holds the text (its index is "
                   "stored in SndRXDevice); the dialog stores the chosen device's name"});
  visit("Init", "SndTXDeviceName", s.SndTXDeviceName, 0,
        SettingDoc{"", "a part of a device name, any case; empty: by the index", D,
                   "Output device", "the output device by name, as SndRXDeviceName"});
  visit("Init", "RXSampleRate", s.RXSampleRate, 0,
        SettingDoc{"Hz", "1 to 65535, 0 loads as 48000; the dialog takes 43000 to 49000", D,
                   "RX SampleRate", "input sample rate"});
  visit("Init", "TXSampleRate", s.TXSampleRate, 0,
        SettingDoc{"Hz", "1 to 65535, 0 loads as 48000; the dialog takes 43000 to 49000", D,
                   "TX SampleRate", "output sample rate"});
  visit("Init", "RX_corr_PPM", s.RX_corr_PPM, 0,
        SettingDoc{"ppm", "-999999 to 999999; outside, 0", D, "RX corr. PPM",
                   "input clock correction: every time and frequency is worked out at the "
                   "corrected rate"});
  visit("Init", "TX_corr_PPM", s.TX_corr_PPM, 0,
        SettingDoc{"ppm", "-999999 to 999999; outside, 0", D, "TX corr. PPM",
                   "output clock correction"});
  visit("Init", "TXBufNumber", s.TXBufNumber, 0,
        SettingDoc{"buffers of 512 frames", "2 to 255; outside, the nearer end", "", "",
                   "output buffers per channel; a pipe output starts with this many blocks of "
                   "silence"});
  visit("Init", "RXBufNumber", s.RXBufNumber, 0,
        SettingDoc{"buffers of 512 frames", "2 to 255; outside, the nearer end", "", "",
                   "input buffers"});
  visit("Init", "DisableUnit", s.DisableUnit, 0,
        SettingDoc{"bit mask", "0 to 255", "", "",
                   "switches parts off: 1 the 100 ms timer (no link timers, no status table or "
                   "tray refresh), 2 the waterfalls, 4 the demodulators, 8 the processing of "
                   "input"});
  visit("Init", "TXRotate", s.TXRotate, 0,
        SettingDoc{"", kBool, D, "TX rotation",
                   "1: a channel waits while the other transmits"});
  visit("Init", "DualChan", s.DualChan, 0,
        SettingDoc{"", kBool, D, "Dual channel",
                   "1: channel B (the right side of the audio) is in use; its server side acts "
                   "at the next start"});
  visit("Init", "DualPTT", s.DualPTT, 0,
        SettingDoc{"", kBool, D, "Dual PTT",
                   "1: channel B keys a line of its own; 0: it keys channel A's"});
  visit("Init", "SCO", s.SCO, 0,
        SettingDoc{"", kBool, D, "Single channel output",
                   "1: a channel's transmit audio goes to both sides of the output"});
  visit("Init", "TXTimeLimit", s.TXTimeLimit, 0,
        SettingDoc{"s", "0 to 600; outside, the nearer end", "", "",
                   "longest transmission: PTT is released after it and the rest dropped; 0 no "
                   "limit"});

  // Fields held per channel are indexed by the channel number itself, from 1, so element 0 is not
  // visited. The link keys have the same names for both channels and are told apart by their
  // section.
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    const char* sec = AxSection(ch);
    visit(sec, "Maxframe", s.Maxframe[ch], 0,
          SettingDoc{"frames", "1 to 7; 0 or above 7 loads as 3", "", "",
                     "I frames a link sends before it waits for an acknowledgement"});
    visit(sec, "Retries", s.Retries[ch], 0,
          SettingDoc{"tries", "1 to 65535; 0 loads as 1", "", "",
                     "tries before a link gives up"});
    visit(sec, "FrackTime", s.FrackTime[ch], 0,
          SettingDoc{"s", "1 to 65535; 0 loads as 1", "", "", "acknowledgement time-out of a link"});
    visit(sec, "IdleTime", s.IdleTime[ch], 0,
          SettingDoc{"s", "FrackTime to 65535; below FrackTime loads as 180", "", "",
                     "a quiet link is polled after this time"});
    visit(sec, "SlotTime", s.SlotTime[ch], 0,
          SettingDoc{"ms", "0 to 65535", "", "",
                     "channel access: the channel must be free this long before the persistence "
                     "wait"});
    visit(sec, "Persist", s.Persist[ch], 0,
          SettingDoc{"", "32 to 255; outside, the nearer end", "", "",
                     "channel access persistence: after the slot time a random wait of 0 to n - 1 "
                     "half slot times, n = (256 / Persist)^2 rounded; 255 sends at once"});
    visit(sec, "RespTime", s.RespTime[ch], 0,
          SettingDoc{"ms", "0 to 65535", "", "",
                     "with two or more links open, the least time from one transmission start "
                     "to the next"});
    visit(sec, "TXFrmMode", s.TXFrmMode[ch], 0,
          SettingDoc{"", "0 or 1; 2 or more loads as 0", "", "",
                     "after a REJ or an answer to a poll that leaves two or more I frames "
                     "outstanding: 1 sends them all again at once, new ones after their "
                     "acknowledgement; 0 the whole window with new frames filled in"});
    visit(sec, "FrameCollector", s.FrameCollector[ch], 0,
          SettingDoc{"frames", "0 to 6; 7 or more loads as 6", "", "",
                     "out-of-sequence I frames a link keeps until the missing ones arrive"});
    visit(sec, "ExcludeCallsigns", s.ExcludeCallsigns[ch], 0,
          SettingDoc{"", "callsigns separated by commas; CALL means CALL-0", "", "",
                     "frames with one of these calls in their address are shown in green, "
                     "neither copied to hosts nor handled by the links"});
    visit(sec, "ExcludeAPRSFrmType", s.ExcludeAPRSFrmType[ch], 0,
          SettingDoc{"", "byte values 0 to 255 separated by commas", "", "",
                     "UI frames whose information starts with one of these bytes (the APRS data "
                     "type) are excluded as ExcludeCallsigns"});
    visit(sec, "KISSOptimization", s.KISSOptimization[ch], 0,
          SettingDoc{"", kBool, M, "KISS Optimization",
                     "1: a host's frame equal to one already queued is dropped, and an RR poll "
                     "gives way to an I frame of the same link"});
    visit(sec, "DynamicFrack", s.DynamicFrack[ch], 0,
          SettingDoc{"", kBool, "", "",
                     "1: the acknowledgement time-out grows by half of FrackTime for every open "
                     "link beyond the first"});
    // The visitors take the value by non-const reference, so the wrapper has to be a named
    // variable and not a temporary. It lives for one turn of the loop, which is enough because the
    // visitors use the value before they return.
    NumberOrName bitRecovery{s.BitRecovery[ch], kBitRecoveryNames};
    visit(sec, "BitRecovery", bitRecovery, 0,
          SettingDoc{"", "0 \"NONE\" or 1 \"SINGLE\" (the number or the name); 2 or more loads "
                     "as 0", M, "Bits Recovery",
                     "1: frames that fail their check are tried again with their least sure "
                     "decisions turned over (README, Bit recovery)"});
    visit(sec, "NonAX25Frm", s.NonAX25Frm[ch], 0,
          SettingDoc{"", kBool, M, "non-AX25 filter",
                     "the inverse of the box: 1, the box unticked, shows frames that pass the "
                     "frame check but are no AX.25 (\"NON-AX25\") and copies them to hosts; 0, "
                     "the box ticked, drops them"});
    visit(sec, "MEMRecovery", s.MEMRecovery[ch], 0,
          SettingDoc{"", "1 to 65535; 0 loads as 1", "", "",
                     "kept and saved; no receiver uses it"});
    visit(sec, "IPOLL", s.IPOLL[ch], 0,
          SettingDoc{"bytes", "0 to 65535", "", "",
                     "a link polls with its oldest unacknowledged I frame (at most twice) when it "
                     "holds at most this many bytes, else with an RR"});
    visit(sec, "MaxVersion", s.MaxVersion[ch], 0,
          SettingDoc{"", "2.0 or 2.2; anything else loads as 2.2", M, "AX.25 version",
                     "highest AX.25 version a link offers (SABME) and accepts; 2.0 calls with SABM "
                     "and refuses SABME with FRMR"});
    visit(sec, "Maxframe128", s.Maxframe128[ch], 0,
          SettingDoc{"frames", "1 to 127; 0 or above 127 loads as 32", M, "Window 2.2",
                     "I frames a version 2.2 (modulo-128) link sends before it waits for an "
                     "acknowledgement"});
    visit(sec, "SREJ", s.SREJ[ch], 0,
          SettingDoc{"", kBool, M, "SREJ",
                     "1: a version 2.2 link asks for each lost frame alone (SREJ) and holds what "
                     "follows it; 0: REJ, as at version 2.0"});
    visit(sec, "SabmeRetries", s.SabmeRetries[ch], 0,
          SettingDoc{"tries", "1 to 65535; 0 loads as 1", "", "",
                     "SABMEs without an answer before a call falls back to SABM (version 2.0)"});
    visit(sec, "Paclen", s.Paclen[ch], 0,
          SettingDoc{"bytes", "1 to 2048; 0 or above 2048 loads as 256", M, "PACLEN",
                     "longest information field an AGWPE host's link data is cut into (less when "
                     "the other station's XID says so)"});
  }

  // Per-channel modem keys carry the channel digit.
  const auto perChannel = [&](const char* key, auto& values, bool filterKey,
                              const SettingDoc& doc = SettingDoc{}) {
    // Both channels share the "Modem" section, so the digit goes into the key: "BPF" gives "BPF1"
    // and "BPF2". For a filter key the channel number is also passed as filterChannel, 2 for
    // "BPF2", so that saving can look at that channel's own Default flag.
    for (int ch = 1; ch <= kRadioChannels; ++ch) {
      visit("Modem", std::string(key) + std::to_string(ch), values[ch], filterKey ? ch : 0, doc);
    }
  };
  constexpr const char* kWidth =
      "1 to half the sample rate (outside, the nearer end); the modem's preset while Default "
      "is 1";
  visit("Modem", "RawPktMinLen", s.RawPktMinLen, 0,
        SettingDoc{"bytes", "0 to 65535", "", "",
                   "shortest frame the deframer hands on, with its frame check (AX.25 frames "
                   "need 17 whatever it says)"});
  visit("Modem", "SwapPTTPins", s.SwapPTTPins, 0,
        SettingDoc{"", kBool, D, "Swap COM pins for PTT",
                   "1: on a serial port channel A keys DTR and channel B RTS"});
  perChannel("PreEmphasisAll", s.PreEmphasisAll, false,
             SettingDoc{"", kBool, M, "All",
                        "1: the three pre-emphasis variants (none, 6 dB, 12 dB) run side by side"});
  perChannel("PreEmphasisDB", s.PreEmphasisDB, false,
             SettingDoc{"", "0 \"None\", 1 \"6 dB\", 2 \"12 dB\"; 3 or more loads as 0", M,
                        "PreEmphasis filter",
                        "lifts the upper frequencies before detection, against a radio's "
                        "de-emphasis (not for FSK-9600)"});
  // The keys marked true here are the five fields that ApplyModemPreset overwrites while Default
  // is on. The two sets have to stay the same: a preset field not marked would be saved as if the
  // user had chosen it.
  perChannel("TXBPF", s.TXBPF, true,
             SettingDoc{"Hz", kWidth, M, "TXBPF Width", "transmit band-pass width"});
  perChannel("BPF", s.BPF, true,
             SettingDoc{"Hz", kWidth, M, "BPF Width", "receive band-pass width"});
  perChannel("LPF", s.LPF, true, SettingDoc{"Hz", kWidth, M, "LPF Width", "receive low-pass width"});
  perChannel("BPFTap", s.BPFTap, true,
             SettingDoc{"taps", "8 to 1024 (outside, the nearer end); the preset while Default is 1",
                        M, "BPF Taps", "length of the receive band-pass"});
  perChannel("LPFTap", s.LPFTap, true,
             SettingDoc{"taps", "8 to 512 (outside, the nearer end); the preset while Default is 1",
                        M, "LPF Taps", "length of the receive low-pass"});
  visit("Modem", "DCDThreshold", s.DCDThreshold, 0,
        SettingDoc{"", "0 to 100", W, "DCD threshold",
                   "carrier-detect threshold (the slider): how steady a signal must be to mark "
                   "the channel busy"});
  perChannel("RXFreq", s.RXFreq, false,
             SettingDoc{"Hz", "within the channel's limits (modem width, additional receivers, "
                        "sample rate); FSK-9600 stays at 4800", W, "Ch A, Ch B",
                        "receive and transmit centre frequency; also tuned by a click on the "
                        "waterfall"});
  visit("Modem", "HoldPnt", s.HoldPnt, 0,
        SettingDoc{"", kBool, W, "Hold pointers",
                   "1: clicks on a waterfall do not tune it"});
  // Named for the same reason as bitRecovery above: the visitors need something they can bind a
  // non-const reference to.
  IntegerHeldAsReal afc{s.AFC};
  visit("Modem", "AFC", afc, 0,
        SettingDoc{"", "a whole number, below 1 taken as 1", "", "",
                   "VELTA-9600 symbol-clock correction divisor: larger corrects more slowly"});
  perChannel("TxDelay", s.TxDelay, false,
             SettingDoc{"ms (VELTA-9600: a quarter)", "1 to 65535; 0 loads as 1", M, "TXDelay",
                        "preamble before the first frame: milliseconds of flags for AFSK-1200, "
                        "AFSK-300 and FSK-9600, rounded up to whole flags; VELTA-9600 counts it "
                        "at a quarter of its symbol rate, so its preamble lasts a quarter of the "
                        "value (250 gives 62.5 ms)"});
  perChannel("TxTail", s.TxTail, false,
             SettingDoc{"ms (VELTA-9600: a quarter)", "1 to 65535; 0 loads as 1", M, "TXTail",
                        "tail after the last frame, counted as TxDelay"});
  visit("Modem", "Diddles", s.Diddles, 0,
        SettingDoc{"", "0 or 1; 2 or more loads as 0", "", "",
                   "kept and saved; the preamble is always flags (zeros for VELTA-9600)"});
  perChannel("NRRcvrPairs", s.NRRcvrPairs, false,
             SettingDoc{"pairs", "0 to 8; 9 or more loads as 0", M, "Add. RX",
                        "pairs of additional receivers: RcvrShift apart above and below for "
                        "VELTA-9600 and AFSK-300, other ways of deciding for AFSK-1200, other "
                        "slicer levels for FSK-9600"});
  perChannel("RcvrShift", s.RcvrShift, false,
             SettingDoc{"Hz", "0 to 100; 101 or more loads as 30", M, "Add. RX shift",
                        "spacing of the additional receivers (VELTA-9600 and AFSK-300 only)"});
  perChannel("ModemType", s.ModemType, false,
             SettingDoc{"", "", M, "Mode",
                        "the channel's modem; the reference lists the types and their presets"});
  // It does not matter that Default is read after the filter values it governs. The preset is
  // applied in LoadChannel, when the whole file has been read.
  perChannel("Default", s.Default, false,
             SettingDoc{"", kBool, M, "Default settings",
                        "1: the five filter values come from the modem's preset and are not "
                        "saved"});
  perChannel("FX25Check", s.FX25Check, false,
             SettingDoc{"check bytes", "0, 16, 32 or 64; others load as 0", M, "FX.25 check bytes",
                        "frames are sent as FX.25 with this many check bytes; 0 plain AX.25 "
                        "(receiving FX.25 is always on)"});
  perChannel("IL2P", s.IL2P, false,
             SettingDoc{"", "0, 1 or 2; others load as 0", M, "IL2P",
                        "0: frames are sent as AX.25 (or FX.25); 1: as IL2P; 2: as IL2P with "
                        "its trailing CRC. Set, it wins over FX.25 check bytes; a frame IL2P "
                        "cannot carry goes out as without it (receiving IL2P is always on)"});

  // The server switches and ports exist twice, as the values this run uses and as those for the
  // next start. Both sides of each choice below must be fields of the same type; otherwise the
  // expression yields a temporary, which the visitors' non-const reference cannot bind to. The
  // addresses have one copy only.
  const bool next = servers == ServerCopy::NextStart;
  constexpr const char* kAddress =
      "empty: this machine only (127.0.0.1 and ::1); 0.0.0.0: every interface; "
      "or one address of this machine";
  visit("AGWHost", "Server", next ? s.NextAgwServer : s.AgwServer, 0,
        SettingDoc{"", kBool, D, "Enabled",
                   "1: the AGWPE server runs (from the next start); the box beside \"AGWPE Server "
                   "Port\""});
  visit("AGWHost", "Port", next ? s.NextAgwPort : s.AgwPort, 0,
        SettingDoc{"TCP port", "0 to 65535", D, "AGWPE Server Port",
                   "the AGWPE server's port, from the next start"});
  visit("AGWHost", "Address", s.AgwAddress, 0,
        SettingDoc{"", kAddress, "", "", "where the AGWPE server listens, from the next start"});
  visit("KISS", "Server", next ? s.NextKissServer : s.KissServer, 0,
        SettingDoc{"", kBool, D, "Enabled",
                   "1: the KISS server runs (from the next start); the box beside \"KISS Server "
                   "Port\""});
  visit("KISS", "Port", next ? s.NextKissPort : s.KissPort, 0,
        SettingDoc{"TCP port", "0 to 65535", D, "KISS Server Port",
                   "the KISS server's port, from the next start"});
  visit("KISS", "Address", s.KissAddress, 0,
        SettingDoc{"", kAddress, "", "", "where the KISS server listens, from the next start"});
  visit("KISS", "ShareHostFrames", s.ShareHostFrames, 0,
        SettingDoc{"", kBool, "", "",
                   "1: what one host sends reaches the other hosts as if heard (KISS hosts get "
                   "AGWPE hosts' frames, AGWPE raw clients KISS hosts')"});

  visit("Digipeater", "Enabled", s.DigiEnabled, 0,
        SettingDoc{"", kBool, A, "Enabled", "1: the digipeater runs (README, \"APRS station\")"});
  visit("Digipeater", "Callsign", s.DigiCallsign, 0,
        SettingDoc{"", "a callsign with SSID 0 to 15", A, "Callsign",
                   "our call: what the digipeater answers to and puts into the path"});
  // Keys count from 1 while the array counts from 0, so DigiRules[0] is "Rule1". Empty slots are
  // visited too, which keeps each rule at its number when one before it is cleared.
  for (std::size_t i = 0; i < s.DigiRules.size(); ++i) {
    visit("Digipeater", "Rule" + std::to_string(i + 1), s.DigiRules[i], 0,
          SettingDoc{"", "FROM TO PATTERN [HOPS], such as A A WIDE1-1; a bad rule is ignored", A, "Rules",
                     "a digipeating rule: the channel heard on and sent on, the path elements "
                     "taken, the hop limit"});
  }
  visit("Digipeater", "DupeSeconds", s.DigiDupeSeconds, 0,
        SettingDoc{"seconds", "0 or more", A, "Duplicate seconds",
                   "a frame is digipeated once in this time, from when it went on the air"});
  visit("Digipeater", "Preemptive", s.DigiPreemptive, 0,
        SettingDoc{"", kBool, A, "Preemptive",
                   "1: our call or an alias further down the path is taken before the unused "
                   "elements ahead of it"});

  visit("Beacon", "Enabled", s.BeaconEnabled, 0,
        SettingDoc{"", kBool, A, "Enabled", "1: the beacons are sent"});
  visit("Beacon", "Callsign", s.BeaconCallsign, 0,
        SettingDoc{"", "a callsign with SSID; empty: the digipeater's, else the IGate's", "", "",
                   "the source of the beacons"});
  // Numbered as the digipeater rules are: Beacons[0] is "Beacon1", and the size of the array sets
  // how many keys there are.
  for (std::size_t i = 0; i < s.Beacons.size(); ++i) {
    visit("Beacon", "Beacon" + std::to_string(i + 1), s.Beacons[i], 0,
          SettingDoc{"", "key=value words: channel every delay via lat lon position symbol phg object comment",
                     A, "Beacons", "a position or object beacon, its channel, path and interval"});
  }
  visit("Beacon", "GpsdHost", s.GpsdHost, 0,
        SettingDoc{"", "a host name or address", A, "gpsd host",
                   "the GPS daemon (gpsd) the tracker reads its position from"});
  visit("Beacon", "GpsdPort", s.GpsdPort, 0,
        SettingDoc{"TCP port", "1 to 65535", A, "gpsd port", "the GPS daemon's port"});
  visit("Beacon", "FastSpeed", s.TrackerFastSpeed, 0,
        SettingDoc{"mph", "1 or more", "", "",
                   "tracker: at this speed and faster, a beacon every FastRate"});
  visit("Beacon", "FastRate", s.TrackerFastRate, 0,
        SettingDoc{"seconds", "10 or more", "", "", "tracker: the rate at FastSpeed"});
  visit("Beacon", "SlowSpeed", s.TrackerSlowSpeed, 0,
        SettingDoc{"mph", "0 or more, below FastSpeed", "", "",
                   "tracker: at this speed and slower, a beacon every SlowRate and turns do not count"});
  visit("Beacon", "SlowRate", s.TrackerSlowRate, 0,
        SettingDoc{"seconds", "10 or more", "", "",
                   "tracker: the rate when slow or stopped; between the speeds, FastRate times "
                   "FastSpeed over the speed"});
  visit("Beacon", "TurnAngle", s.TrackerTurnAngle, 0,
        SettingDoc{"degrees", "1 to 180", "", "",
                   "tracker: a turn of more than TurnAngle + TurnSlope / speed (mph) since the "
                   "last beacon sends one early"});
  visit("Beacon", "TurnSlope", s.TrackerTurnSlope, 0,
        SettingDoc{"degrees times mph", "0 or more", "", "",
                   "tracker: how much wider the turn must be at low speed"});
  visit("Beacon", "TurnTime", s.TrackerTurnTime, 0,
        SettingDoc{"seconds", "1 or more", "", "",
                   "tracker: a turn beacon comes no sooner than this after the last beacon"});

  visit("IGate", "Enabled", s.IgateEnabled, 0,
        SettingDoc{"", kBool, A, "Enabled", "1: the IGate runs"});
  visit("IGate", "Callsign", s.IgateCallsign, 0,
        SettingDoc{"", "a callsign with SSID; empty: the digipeater's", A, "Callsign",
                   "the IGate's login and the call it gates with"});
  visit("IGate", "Server", s.IgateServer, 0,
        SettingDoc{"", "a host name or address", A, "Server", "the APRS-IS server"});
  visit("IGate", "Port", s.IgatePort, 0,
        SettingDoc{"TCP port", "1 to 65535", A, "Port", "the APRS-IS server's port"});
  // Held as text, so it is saved just as it was entered. Any text here, "-1" included, makes
  // WriteSettingsFile limit the file to its owner.
  visit("IGate", "Passcode", s.IgatePasscode, 0,
        SettingDoc{"", "the number APRS-IS gives for the callsign; -1: receive only", A, "Passcode",
                   "sent in the login line only, never shown"});
  visit("IGate", "Filter", s.IgateFilter, 0,
        SettingDoc{"", "an APRS-IS filter, such as m/50", A, "Filter",
                   "what the server sends back"});
  visit("IGate", "ToRf", s.IgateToRf, 0,
        SettingDoc{"", kBool, "", "",
                   "1: messages for stations heard directly go to the air as third-party frames"});
  visit("IGate", "ToRfChannel", s.IgateToRfChannel, 0,
        SettingDoc{"", "1 (A) or 2 (B)", "", "", "the channel those messages go out on"});
  visit("IGate", "ToRfPath", s.IgateToRfPath, 0,
        SettingDoc{"", "a digipeater path, such as WIDE1-1; empty: none", "", "",
                   "the path of those messages"});
  visit("IGate", "ToRfPerMinute", s.IgateToRfPerMinute, 0,
        SettingDoc{"frames", "0 to 60", "", "", "at most this many messages to the air a minute"});

  visit("Window", "Top", s.Top, 0,
        SettingDoc{"pixels", "any; a place on no screen moves onto the primary one", W, "",
                   "the window's top edge, saved at shutdown"});
  visit("Window", "Left", s.Left, 0,
        SettingDoc{"pixels", "any; a place on no screen moves onto the primary one", W, "",
                   "the window's left edge"});
  visit("Window", "Height", s.Height, 0,
        SettingDoc{"pixels", "at least what the shown panels need", W, "", "the window's height"});
  visit("Window", "Width", s.Width, 0,
        SettingDoc{"pixels", "at least what the shown panels need", W, "", "the window's width"});
  // These four flags are what the file stores. CopyViewFlags copies them to separate View fields
  // after a load, and those are not visited here, so a change to a View field reaches the file
  // only if it is copied back first.
  visit("Window", "Waterfall1", s.Waterfall1, 0,
        SettingDoc{"", kBool, V, "First waterfall", "1: channel A's waterfall is shown"});
  visit("Window", "Waterfall2", s.Waterfall2, 0,
        SettingDoc{"", kBool, V, "Second waterfall", "1: channel B's waterfall is shown"});
  visit("Window", "StatTable", s.StatTable, 0,
        SettingDoc{"", kBool, V, "Status table", "1: the link table is shown"});
  visit("Window", "Monitor", s.Monitor, 0,
        SettingDoc{"", kBool, V, "Monitor", "1: the monitor is shown"});
}

// ---- load steps ----

// What a settings path names once its symbolic links are followed.
struct PathTarget {
  // Three states come out of InspectPath: nothing there (exists false, refusal empty), a regular
  // file (exists and regular true, refusal empty), or something that cannot be used (exists true,
  // refusal filled). Both reading and saving rely on them.
  fs::path path;         // the end of the chain of links (may not exist yet)
  bool exists = false;   // something is there
  bool regular = false;  // a regular file is there
  // Why the path cannot hold a settings file; empty when it can.
  std::string refusal;
};

// The end of a chain of symbolic links, so a save keeps the links, also when
// the file they name does not exist yet. A chain that does not end is a loop.
std::optional<fs::path> FollowLinks(const fs::path& start) {
  // Bounds the walk so that links pointing at each other cannot keep it going. Up to 39 links are
  // resolved; a chain of 40 uses up the loop before its end is looked at and is reported as a
  // loop.
  constexpr int kMaxLinks = 40;
  fs::path target = start;
  std::error_code ec;
  for (int links = 0; links < kMaxLinks; ++links) {
    // An error also makes is_symlink return false, so a path that cannot be examined comes back as
    // it stands, and InspectPath then finds the reason.
    if (!fs::is_symlink(target, ec)) return target;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return target;
    // The target of a relative link counts from the directory that holds the link, not from the
    // working directory. For example, /a/tw.ini pointing to ../b/tw.ini gives /a/../b/tw.ini.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::nullopt;
}

// The texts carry no final full stop, because SaveError puts them into a sentence and adds one.
// The default case also takes a link that could not be read and types the system does not name.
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
  // Marked as existing although no end was found, so that a save cannot take the path for a free
  // place.
  const std::optional<fs::path> end = FollowLinks(settingsPath);
  if (!end) {
    t.path = settingsPath;
    t.exists = true;
    t.refusal = "the path is a loop of symbolic links";
    return t;
  }
  t.path = *end;
  std::error_code ec;
  // symlink_status does not follow a link at the end of the path, so a link that FollowLinks had
  // to leave unresolved is refused here instead of being followed after all.
  const fs::file_status status = fs::symlink_status(t.path, ec);
  // Tested before ec, since the library may set an error code for a missing path as well. In the
  // other order, the first save to a new file would be refused.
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

// The flag keeps an empty file apart from one that could not be opened; the text is empty in both
// cases. WriteSettingsFile needs the difference to decide whether it may replace the file.
struct FileText {
  bool readable = false;
  std::string text;
};

// Reads a regular file; anything else reads as nothing.
FileText ReadFileText(const PathTarget& target) {
  FileText f;
  if (!target.regular) return f;
  // Binary mode here and in WriteReplacing keeps the streams from translating line ends.
  std::ifstream in(target.path, std::ios::binary);
  if (!in) return f;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return f;
  f.readable = true;
  f.text = std::move(buf).str();
  return f;
}

// Callers name T explicitly, because the limits are int literals and deduction from them and a
// 16-bit field would conflict. Both ends are allowed values: with 2 and 255, 0 becomes 2, 1000
// becomes 255 and 255 stays.
template <typename T>
void ClampInto(T& v, T low, T high) {
  if (v > high) v = high;
  if (v < low) v = low;
}

// Gives the View fields their starting state from the flags just read, so it has to run after the
// keys have been visited.
void CopyViewFlags(Settings& s) {
  s.ViewWaterfall2 = s.Waterfall2;
  s.ViewWaterfall1 = s.Waterfall1;
  s.ViewStatTable = s.StatTable;
  s.ViewMonitor = s.Monitor;
}

// Two kinds of correction are used: amounts such as buffers and lines move to the nearer limit,
// while choices such as Diddles and Priority fall back to one fixed value, since the nearest
// number would be an unrelated choice.
void CorrectGlobals(Settings& s) {
  ClampInto<std::uint16_t>(s.TXBufNumber, 2, 255);
  ClampInto<std::uint16_t>(s.RXBufNumber, 2, 255);
  if (s.Diddles >= 2) s.Diddles = 0;
  ClampInto<std::int32_t>(s.NRMonitorLines, 10, 65535);
  ClampInto<std::int32_t>(s.TXTimeLimit, 0, 600);
  if (s.Priority >= 4) s.Priority = 2;
}

// Runs for one channel after its keys are read. Zero is replaced wherever it would mean no window,
// no tries or no time, and choices outside their list go back to a fixed one, so an FX25Check of
// 48 becomes 0 and not 32 or 64.
void CorrectLinkValues(Settings& s, int ch) {
  ClampInto<std::uint16_t>(s.Persist[ch], 32, 255);
  if (s.Retries[ch] == 0) s.Retries[ch] = 1;
  // Has to come before the IdleTime test. With both times 0 in the file, FrackTime becomes 1
  // first, then 0 < 1 sets IdleTime to 180; in the other order 0 < 0 would be false and IdleTime
  // would stay 0.
  if (s.FrackTime[ch] == 0) s.FrackTime[ch] = 1;
  if (s.IdleTime[ch] < s.FrackTime[ch]) s.IdleTime[ch] = 180;
  if (s.PreEmphasisDB[ch] >= 3) s.PreEmphasisDB[ch] = 0;
  if (s.BitRecovery[ch] >= 2) s.BitRecovery[ch] = 0;
  if (s.FX25Check[ch] != 16 && s.FX25Check[ch] != 32 && s.FX25Check[ch] != 64) s.FX25Check[ch] = 0;
  if (s.IL2P[ch] > 2) s.IL2P[ch] = 0;
  if (s.TXFrmMode[ch] >= 2) s.TXFrmMode[ch] = 0;
  if (s.FrameCollector[ch] >= 7) s.FrameCollector[ch] = 6;
  if (s.Maxframe[ch] == 0 || s.Maxframe[ch] > 7) s.Maxframe[ch] = 3;
  // An exact comparison of texts: "2.0" alone selects the older version, and "2" or an empty text
  // gives "2.2".
  if (s.MaxVersion[ch] != "2.0") s.MaxVersion[ch] = "2.2";
  if (s.Maxframe128[ch] == 0 || s.Maxframe128[ch] > 127) s.Maxframe128[ch] = 32;
  if (s.SabmeRetries[ch] == 0) s.SabmeRetries[ch] = 1;
  if (s.Paclen[ch] == 0 || s.Paclen[ch] > 2048) s.Paclen[ch] = 256;
}


// The order matters. The type is made valid first, then ApplyModemPreset sets width, rate and
// perhaps the filters, then CorrectModemSettings bounds them together with the receiver pairs and
// shift. The frequency comes last because its limits are worked out from the width, pairs and
// shift. ComputeEffectiveRates must already have run.
void LoadChannel(Settings& s, int ch) {
  if (s.MEMRecovery[ch] == 0) s.MEMRecovery[ch] = 1;
  // The lists are parsed into ExcludedCalls and ExcludedTypes, while the texts stay in their own
  // fields and are what a save writes.
  ParseExcludedCalls(s.ExcludeCallsigns[ch], s.ExcludedCalls[ch]);
  ParseExcludedTypes(s.ExcludeAPRSFrmType[ch], s.ExcludedTypes[ch]);
  CorrectLinkValues(s, ch);
  if (!ModemTypeKnown(s.ModemType[ch])) s.ModemType[ch] = kModemVelta9600;
  ApplyModemPreset(s, ch, s.ModemType[ch]);
  CorrectModemSettings(s, ch);
  // A frequency the type cannot use (a file that names the type but keeps
  // another type's frequency) gives the type's own.
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  // The type pointer is used without a null test because an unknown type was replaced above. Types
  // without an upper limit (freqHigh of 0) keep the frequency from the file. For the others, a
  // value out of range jumps to defaultFreq, where ClampRxFreq would stop at the nearer limit.
  const FreqLimits limits = RxFreqLimits(s, ch);
  if (type->freqHigh > 0 && !(s.RXFreq[ch] >= limits.low && s.RXFreq[ch] <= limits.high))
    s.RXFreq[ch] = type->defaultFreq;
}

// ---- save ----

std::string SaveError(const fs::path& path, const std::string& reason) {
  // Builds the one sentence that the save functions return on failure; success is an empty
  // optional. The reason must come without its own full stop.
  return "The settings could not be saved to \"" + path.string() + "\": " + reason + ".";
}

// What a file that holds a secret may be read by: its owner alone.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Puts the text into place in one step: it is written to a ".tmp" file in the same directory,
// hence on the same file system, and then renamed over the target. Until the rename the old file
// is untouched, so a full disk costs the new text and not the old settings. Expects a target whose
// links are already resolved, since a rename over a link would replace the link itself.
std::optional<std::string> WriteReplacing(const fs::path& target, const std::string& text,
                                          bool holdsSecret) {
  fs::path temp = target;
  temp += ".tmp";
  std::error_code ec;
  // A link left in the temporary file's place would carry the text elsewhere.
  if (fs::is_symlink(temp, ec)) fs::remove(temp, ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return SaveError(target, "the temporary file \"" + temp.string() + "\" could not be created");
    // Closed to others before the secret is in it.
    if (holdsSecret) fs::permissions(temp, kOwnerOnly, ec);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Closed before the test, because buffered data may fail to reach the disk only at the flush
    // or the close. A failure in any of the three calls stays set in the stream and is seen by the
    // single check after them.
    out.close();
    if (out.fail()) {
      fs::remove(temp, ec);
      return SaveError(target, "the temporary file could not be written completely");
    }
  }
  // The rename brings the temporary file's mode with it, so the old file's mode is copied over
  // first. With a secret it can only get narrower: 0644 becomes 0600, while 0400 would stay 0400.
  // Without one, 0640 stays 0640.
  if (fs::exists(target, ec)) {
    fs::perms perms = fs::status(target, ec).permissions();
    if (holdsSecret) perms &= kOwnerOnly;
    if (!ec) fs::permissions(temp, perms, ec);
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // Copied before the clean-up, because fs::remove reuses ec and would overwrite the reason for
    // the failure.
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
    // Low and high are equal, so ClampRxFreq leaves one possible frequency: a width of 9600 Hz
    // gives 4800.
    const double middle = std::nearbyint(s.ModemWidth[ch] / 2);
    return {middle, middle};
  }
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  const bool shifted = !type || type->shiftedReceivers;
  // Half the band used on each side of the centre, with the additional receivers where the type
  // shifts them; an unknown type is taken as shifting. A width of 500 Hz with 2 pairs 30 Hz apart
  // gives 250 + 60 = 310. At a rate of 48000 the centre may then lie from 311 to 23690 Hz, before
  // the type's own limits narrow that.
  const double spread =
      s.ModemWidth[ch] / 2 + (shifted ? double(s.NRRcvrPairs[ch]) * s.RcvrShift[ch] : 0.0);
  FreqLimits limits{std::nearbyint(spread + 1), std::nearbyint(s.EffectiveRxRate / 2 - spread)};
  // The type's limits can only tighten the range, and 0 in the table means that the type sets none
  // on that side.
  if (type && type->freqLow > 0) limits.low = std::max(limits.low, type->freqLow);
  if (type && type->freqHigh > 0) limits.high = std::min(limits.high, type->freqHigh);
  return limits;
}

// Relies on ModemWidth and EffectiveRxRate being up to date, so changes of modem or rate come
// first. If a wide set of receivers at a low rate leaves low above high, the second test decides
// and the result is high.
void ClampRxFreq(Settings& s, int ch) {
  const FreqLimits limits = RxFreqLimits(s, ch);
  if (s.RXFreq[ch] < limits.low) s.RXFreq[ch] = limits.low;
  if (s.RXFreq[ch] > limits.high) s.RXFreq[ch] = limits.high;
}

// Has to run before anything that uses EffectiveRxRate, which means before the channels are
// loaded. It also corrects the values it starts from, so the effective rates come out above zero.
void ComputeEffectiveRates(Settings& s) {
  // Either would make every time and frequency computation meaningless.
  if (s.RXSampleRate == 0) s.RXSampleRate = Settings{}.RXSampleRate;
  if (s.TXSampleRate == 0) s.TXSampleRate = Settings{}.TXSampleRate;
  // A correction of -1000000 ppm would bring the rate to exactly 0, so that size is the first one
  // refused. The cast to 64 bits keeps std::abs defined for the lowest 32-bit number, which has no
  // positive counterpart in 32 bits.
  if (std::abs(static_cast<std::int64_t>(s.RX_corr_PPM)) >= 1000000) s.RX_corr_PPM = 0;
  if (std::abs(static_cast<std::int64_t>(s.TX_corr_PPM)) >= 1000000) s.TX_corr_PPM = 0;
  // Parts per million of the nominal rate are added: 48000 Hz with a correction of 50 gives 48000
  // + 2.4 = 48002.4 Hz.
  s.EffectiveRxRate =
      s.RXSampleRate + s.RXSampleRate * static_cast<double>(s.RX_corr_PPM) * 0.000001;
  s.EffectiveTxRate =
      s.TXSampleRate + s.TXSampleRate * static_cast<double>(s.TX_corr_PPM) * 0.000001;
}

std::string DefaultSettingsPath(const std::string& executableDirectory) {
  std::string path = executableDirectory;
  // An empty directory gets no slash, which would turn the name into a path in the root directory;
  // the result is then the bare file name, relative to the working directory.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kSettingsFileName;
}

// Applies to values from a preset as well as from the file, so a preset wider than a low sample
// rate allows is cut down too. EffectiveRxRate must be set beforehand.
void CorrectModemSettings(Settings& s, int ch) {
  // Half the sample rate, within what a 16-bit width can hold.
  double half = std::nearbyint(s.EffectiveRxRate / 2);
  // The bound of 65535 is also what makes the conversion to 16 bits below well defined, since a
  // double out of range has no defined result. At 48000 Hz half is 24000, and a width of 30000
  // becomes 24000.
  half = std::fmin(std::fmax(half, 0.0), 65535.0);
  const auto halfWidth = static_cast<std::uint16_t>(half);
  for (auto* width : {&s.BPF[ch], &s.TXBPF[ch], &s.LPF[ch]}) {
    if (*width > half) *width = halfWidth;
    // Comes after the upper bound because that can itself give 0: at a rate of 1 Hz, half rounds
    // to 0 and the width ends as 1.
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

// Hands out a copy of the type's five filter values, whatever any channel's Default says; an
// unknown type gives an empty optional.
std::optional<FilterPreset> FilterPresetOf(int modemType) {
  const ModemTypeInfo* type = ModemTypeOf(modemType);
  if (!type) return std::nullopt;
  return type->filters;
}

void ApplyModemPreset(Settings& s, int channel, int modemType) {
  const ModemTypeInfo* type = ModemTypeOf(modemType);
  // A bad channel or an unknown type leaves the settings wholly unchanged; the channel test also
  // protects the array accesses below.
  if (!IsChannel(channel) || !type) return;
  s.ModemType[channel] = modemType;
  // Width and rate belong to the type and are not keys of the file, so they are set even when
  // Default is off. This is why LoadChannel calls this function with the type the channel already
  // has.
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

// Returns an empty text when there is nothing to read, which ReadSettingsText turns into defaults.
// The refusal is filled only when the path holds something that cannot be a settings file; a file
// that does not exist yet leaves it empty, so a first start is no error.
std::string ReadSettingsFile(const std::string& path, std::string& refusal) {
  const PathTarget target = InspectPath(path);
  refusal = target.refusal;
  const FileText file = ReadFileText(target);
  return file.readable ? file.text : std::string();
}

void ReadSettingsText(Settings& s, std::string_view text) {
  // Starting from fresh defaults means nothing of the earlier contents of s survives, and a key
  // missing from the text gets its default and not the value it had before.
  s = Settings{};
  const IniFile ini = IniFile::Parse(text);
  VisitKeys(s, ServerCopy::Running,
            [&](const char* section, const std::string& key, auto& value, int,
                const SettingDoc& = SettingDoc{}) {
              if (const auto held = ini.Get(section, key)) ReadValue(*held, value);
            });
  // The keys were read into the running copies, so the next-start copies are filled from them
  // here. Without this a save, which writes the next-start copies, would put the default servers
  // and ports into the file.
  s.NextAgwServer = s.AgwServer;
  s.NextAgwPort = s.AgwPort;
  s.NextKissServer = s.KissServer;
  s.NextKissPort = s.KissPort;
  // The rates come before the channels because the width and frequency limits are taken from
  // EffectiveRxRate.
  ComputeEffectiveRates(s);
  CopyViewFlags(s);
  CorrectGlobals(s);
  for (int ch = 1; ch <= kRadioChannels; ++ch) LoadChannel(s, ch);
}

std::optional<std::string> WriteSettingsFile(const std::string& path, Settings& s) {
  // An empty path would otherwise look to InspectPath like a place where nothing is yet, and be
  // taken for a new file.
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
    // The mode has to be tested here because a rename needs write permission for the directory,
    // not for the file it replaces. Mode 0444 has none of the write bits and is refused; 0644 has
    // the owner's and goes on.
    if (!ec && (status.permissions() & kAnyWrite) == fs::perms::none) {
      return SaveError(target.path, "the file is read-only");
    }
  }
  const FileText old = ReadFileText(target);
  // Never replace a file whose other lines could not be read.
  if (target.exists && !old.readable) {
    return SaveError(target.path, "the existing file could not be read");
  }
  // The APRS-IS passcode lets anyone send under the station's callsign.
  return WriteReplacing(target.path, SettingsFileText(s, old.text), !s.IgatePasscode.empty());
}

// Starts from the old text and sets only the keys VisitKeys knows. Works from the next-start
// server copies, so a change made in the dialog is saved while the running servers keep their
// values. Settings is not const because the visitors get mutable references, but nothing in it is
// changed here.
std::string SettingsFileText(Settings& s, std::string_view oldText) {
  IniFile ini = IniFile::Parse(oldText);
  VisitKeys(s, ServerCopy::NextStart,
            [&](const char* section, const std::string& key, auto& value, int filterChannel,
                const SettingDoc& = SettingDoc{}) {
              // While a channel's Default is on, its filter fields hold preset values, not the
              // user's. Leaving before Set keeps them out of a new file and leaves a line already
              // in the old text as it was.
              if (filterChannel != 0 && s.Default[filterChannel]) return;
              ini.Set(section, key, ValueText(value));
            });
  return ini.Serialize();
}

std::vector<SettingKey> SettingKeys() {
  Settings s;
  // Loading an empty text, in place of a bare Settings object, also runs the corrections and
  // applies the modem preset, so the listed defaults are those a start without a file would use.
  ReadSettingsText(s, "");
  std::vector<SettingKey> keys;
  // Filter keys are listed whatever Default says, because the filter channel is ignored here.
  // After a load both server copies are equal, so the choice of copy does not affect the values.
  VisitKeys(s, ServerCopy::NextStart,
            [&](const char* section, const std::string& key, auto& value, int,
                const SettingDoc& doc = SettingDoc{}) {
              keys.push_back({section, key, ValueText(value), doc});
            });
  return keys;
}

}  // namespace tw
