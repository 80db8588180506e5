// What a PTT setting names: the kind of port and, for the USB sound-interface
// GPIO, the rig-control daemon and GPIO lines, where and which pins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

enum class PttPortKind { None, Serial, Parallel, Cm108, Rigctld, Gpio };

// Pins of a USB sound interface of the CM108 family, numbered 1 to 8.
inline constexpr int kCm108DefaultGpio = 3;
inline constexpr int kCm108MaxGpio = 8;
inline constexpr const char* kRigDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kRigDefaultPort = 4532;

struct Cm108Target {
  std::string path;  // empty: the interface of the sound card in use
  int gpioA = kCm108DefaultGpio;
  int gpioB = 0;  // 0: channel B keys channel A's pin
};

struct RigTarget {
  std::string host = kRigDefaultHost;
  std::uint16_t port = kRigDefaultPort;
};

struct GpioLineTarget {
  unsigned line = 0;
  bool activeLow = false;  // written with a leading '~'
};

struct GpioTarget {
  std::string chip;
  GpioLineTarget a;
  std::optional<GpioLineTarget> b;  // none: channel B keys channel A's line
};

struct PttTarget {
  PttPortKind kind = PttPortKind::None;
  // Why a setting of a known kind cannot be used; empty when it can.
  std::string error;
  Cm108Target cm108;
  RigTarget rig;
  GpioTarget gpio;
};

// "COMn" and device paths ("/dev/...") are serial ports, "LPTn" parallel
// ports; "CM108[:PATH][:G[,H]]", "RIGCTLD[:HOST[:PORT]]" and
// "GPIO:CHIP:[~]LINE[,[~]LINE]" (keywords in any letter case) the other kinds;
// anything else is no PTT line.
PttTarget ParsePttSetting(const std::string& setting);

}  // namespace tw
