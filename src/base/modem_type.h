// The modem types a channel can run (the Modem dialog's "Mode" list): what
// each is to the rest of the station, in one table that a new type extends.
//
// A new type is a row here and, in src/modem, a receiver and a transmitter
// class with their makers (see modem/receiver.h); nothing else above
// src/modem changes.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Filter widths and taps a modem type's preset sets while Default is on.
struct FilterPreset {
  std::uint16_t BPF = 0;
  std::uint16_t TXBPF = 0;
  std::uint16_t LPF = 0;
  std::uint16_t BPFTap = 0;
  std::uint16_t LPFTap = 0;
};

// What a modem type is to the rest of the station: its name in the "Mode"
// list, the preset that "Default settings" applies, where its receive
// frequency starts and may go, and how its signal looks on the air.
struct ModemTypeInfo {
  const char* name = "";
  double width = 0.0;        // ModemWidth, Hz
  std::uint16_t rate = 0;    // ModemRate
  double bitRate = 0.0;      // bits per second on the air
  FilterPreset filters;
  double defaultFreq = 0.0;  // RXFreq a channel takes when it changes to this type
  // Outer bounds of RXFreq (0: only the sample rate bounds it).
  double freqLow = 0.0;
  double freqHigh = 0.0;
  // Whether the additional receivers listen RcvrShift apart (else they
  // share the main receiver's frequency and differ in how they decide).
  bool shiftedReceivers = true;
  // Whether the signal sits on a carrier the receive frequency tunes; a
  // baseband type's band starts at 0 Hz.
  bool carrier = true;
  // Tone offsets from RXFreq of a two-tone type (0 for none): the
  // waterfall's pointer marks.
  double markOffset = 0.0;
  double spaceOffset = 0.0;
  // The band the waterfall shows, from 0 Hz (0: up to half the sample rate).
  double waterfallSpan = 0.0;
  // Whether its receiver runs the pre-emphasis variants (PreEmphasisDB,
  // PreEmphasisAll).
  bool emphasis = true;
};
// ModemType values, indexes of the "Mode" list.
inline constexpr std::int32_t kModemVelta9600 = 0;
inline constexpr std::int32_t kModemAfsk1200 = 1;
inline constexpr std::int32_t kModemAfsk300 = 2;
inline constexpr std::int32_t kModemFsk9600 = 3;
// The types by index, in the order of the "Mode" list.
inline constexpr ModemTypeInfo kModemTypes[] = {
    // VELTA-9600's ModemRate is a quarter of its symbol rate.
    {"VELTA-9600", 9600.0, 2400, 9600.0, {19200, 20000, 7200, 128, 64}, 9600.0, 0, 0, true, true,
     0, 0},
    // Bell 202 on FM: mark 1200 Hz and space 2200 Hz around RXFreq 1700 Hz.
    // Its additional receivers decide differently at the same frequency.
    // BPFTap at the input rate, LPFTap at the decimated rate (about 2.5 bits).
    {"AFSK-1200", 2200.0, 1200, 1200.0, {2400, 2800, 700, 64, 20}, 1700.0, 1100.0, 3000.0, false,
     true, -500.0, 500.0, 4800.0},
    // The HF pair 1600 / 1800 Hz around RXFreq, which tunes it.
    {"AFSK-300", 500.0, 300, 300.0, {500, 600, 175, 240, 40}, 1700.0, 0.0, 3000.0, true, true,
     -100.0, 100.0, 4800.0},
    // 9600 bit/s over a band from 0 to 9600 Hz. The low-pass near the symbol
    // rate is the receive filter; the band-pass widths show the occupied band
    // (FSK-9600 runs no band-pass, and its transmit shaping is the
    // raised-cosine pulse). Its additional receivers are slicers on the same
    // band.
    // It runs no pre-emphasis variants: a low-pass and slicers on the baseband.
    {"FSK-9600", 9600.0, 9600, 9600.0, {9600, 9600, 6500, 128, 32}, 4800.0, 0, 0, false, false, 0,
     0, 0, false},
};
inline constexpr int kModemTypeCount = static_cast<int>(std::size(kModemTypes));
// Whether this build has a modem of that type.
constexpr bool ModemTypeKnown(std::int32_t type) { return type >= 0 && type < kModemTypeCount; }
// The type of index `modemType`, or null for an index without one.
constexpr const ModemTypeInfo* ModemTypeOf(std::int32_t modemType) {
  return ModemTypeKnown(modemType) ? &kModemTypes[modemType] : nullptr;
}
// Whether the type's signal sits on a carrier the receive frequency tunes.
constexpr bool ModemHasCarrier(std::int32_t type) {
  return !ModemTypeKnown(type) || kModemTypes[type].carrier;
}

// The type named `name` as the "Mode" list names it, ignoring case; nothing
// for a name no type has.
inline std::optional<std::int32_t> ModemTypeNamed(std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::int32_t type = 0; type < kModemTypeCount; ++type) {
    const std::string_view known = kModemTypes[type].name;
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(known[i]) == lower(name[i]);
    if (same) return type;
  }
  return std::nullopt;
}
// Every type's name in the order of the "Mode" list, separated by ", ".
inline std::string ModemTypeNames() {
  std::string names;
  for (const ModemTypeInfo& type : kModemTypes) names += (names.empty() ? "" : ", ") + std::string(type.name);
  return names;
}

}  // namespace tw
