// PTT keying: serial RTS/DTR, parallel-port data lines, the GPIO pins of a
// USB sound interface (CM108 family), a rig-control daemon (rigctld) and GPIO
// lines of the Linux GPIO character device. Whatever keys the radio, the
// transmit cycle calls PttOn and PttOff, and start-up, shutdown and the
// Settings dialog call PttOpenPort and PttClosePort.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/channels.h"
#include "base/platform.h"
#include "ptt/LPTIO.h"
#include "ptt/ptt_target.h"

namespace tw {

struct PttContext;

// Parallel-port data bits of each channel's line.
inline constexpr std::uint8_t kLptMaskA = 0x03;
inline constexpr std::uint8_t kLptMaskB = 0xC0;

// How long a rigctld key request may wait for its confirmation.
inline constexpr int kRigReplyTimeoutMs = 500;
// Requests without an answer after which the connection is made afresh.
inline constexpr std::size_t kRigMaxAwaiting = 32;

// The file of the udev rule that gives group audio the hidraw devices of the
// known CM108-family chips.
inline constexpr const char* kHidrawUdevRule = "90-tonewright-hidraw.rules";

struct RigPttState {
  bool Wanted = false;  // the state the station asks for
  // Commands sent whose replies are still due, oldest first (true = "T 1").
  std::deque<bool> Awaiting;
  // A problem was reported since the last confirmed request.
  bool ProblemReported = false;
  // A failed connection was reported since the last one that succeeded.
  bool OpenFailureReported = false;
  bool EverConnected = false;
};

struct PttState {
  std::unique_ptr<SerialLine> Serial;
  std::unique_ptr<TLptPortConnection> Lpt;
  std::unique_ptr<HidRawDevice> Hid;
  std::unique_ptr<GpioLine> GpioA;
  std::unique_ptr<GpioLine> GpioB;  // null: channel B keys line A
  // True after a successful open of any kind, false after closing.
  bool PortOpen = false;
  // What the open port is (the setting as it was parsed at open).
  PttTarget Open;
  // CM108: the pins driven as outputs and those now high.
  std::uint8_t Cm108Directions = 0;
  std::uint8_t Cm108Levels = 0;
  RigPttState Rig;
  // Lines keyed now, by the channel whose line it is (1 or 2).
  PerChannel<bool> LineKeyed{};
};

// The kind of port a setting names.
PttPortKind PttKindOf(const std::string& setting);
// Parallel port number of an "LPTn" setting (1 to 3; LPTn is /dev/parport<n-1>),
// 0 for anything else.
int LptPortNumber(const std::string& setting);

// Opens the port `PTT` names, whatever its kind, with every line released;
// a port that cannot be opened is reported once and keying then changes only
// the tray icon.
void PttOpenPort(PttContext& st);
// Releases the lines of the kinds that keep them (not serial and parallel
// ports: the Settings dialog and shutdown release those first) and closes.
void PttClosePort(PttContext& st);

void PttOpenCom(PttContext& st);
void PttOpenLpt(PttContext& st);
void PttOpenCm108(PttContext& st);
void PttOpenRig(PttContext& st);
void PttOpenGpio(PttContext& st);
void PttCloseCom(PttContext& st);
void PttCloseLpt(PttContext& st);
void PttCloseCm108(PttContext& st);
void PttCloseRig(PttContext& st);
void PttCloseGpio(PttContext& st);

void PttOn(PttContext& st, int channel);
void PttOff(PttContext& st, int channel);
void PttSetLptLines(PttContext& st, int channel, bool on);
// Whether two channels key the same line (DualPTT off, one pin or line for
// both, or a rig).
bool PttLinesShared(const PttContext& st);
// What keys the channel's transmitter, for a person to check: "none", the line
// and port ("RTS of /dev/ttyUSB0", "GPIO 3 of the CM108 interface", ...), or
// the setting with "(not open)" when its port could not be opened.
std::string PttLineText(const PttContext& st, int channel);

// Reports of the rig-control link (platform RigControlLink).
void RigLinkConnected(PttContext& st);
void RigLinkReply(PttContext& st, const std::string& line);
void RigLinkNoReply(PttContext& st);
void RigLinkDropped(PttContext& st);
void RigLinkFailed(PttContext& st, const std::string& reason);

// Helpers shared by the kinds' files.
void ShowPttOpenFailure(PttContext& st, const std::string& reason);
void ShowPttNotice(PttContext& st, const std::string& text);
void KeyCm108(PttContext& st, int channel, bool on);
void KeyRig(PttContext& st, bool on);
void KeyGpio(PttContext& st, int channel, bool on);

}  // namespace tw
