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

#include "core/platform.h"
#include "ptt/LPTIO.h"
#include "ptt/ptt_target.h"

namespace tw {

struct Station;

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
  std::array<bool, 3> LineKeyed{};
};

// The kind of port a setting names.
PttPortKind PttKindOf(const std::string& setting);
// Parallel port number of an "LPTn" setting (1 to 3; LPTn is /dev/parport<n-1>),
// 0 for anything else.
int LptPortNumber(const std::string& setting);

// Opens the port `PTT` names, whatever its kind, with every line released;
// a port that cannot be opened is reported once and keying then changes only
// the tray icon.
void PttOpenPort(Station& st);
// Releases the lines of the kinds that keep them (not serial and parallel
// ports: the Settings dialog and shutdown release those first) and closes.
void PttClosePort(Station& st);

void PttOpenCom(Station& st);
void PttOpenLpt(Station& st);
void PttOpenCm108(Station& st);
void PttOpenRig(Station& st);
void PttOpenGpio(Station& st);
void PttCloseCom(Station& st);
void PttCloseLpt(Station& st);
void PttCloseCm108(Station& st);
void PttCloseRig(Station& st);
void PttCloseGpio(Station& st);

void PttOn(Station& st, int channel);
void PttOff(Station& st, int channel);
void PttSetLptLines(Station& st, int channel, bool on);
// Whether two channels key the same line (DualPTT off, one pin or line for
// both, or a rig).
bool PttLinesShared(const Station& st);

// Reports of the rig-control link (platform RigControlLink).
void RigLinkConnected(Station& st);
void RigLinkReply(Station& st, const std::string& line);
void RigLinkNoReply(Station& st);
void RigLinkDropped(Station& st);
void RigLinkFailed(Station& st, const std::string& reason);

// Helpers shared by the kinds' files.
void ShowPttOpenFailure(Station& st, const std::string& reason);
void ShowPttNotice(Station& st, const std::string& text);
void KeyCm108(Station& st, int channel, bool on);
void KeyRig(Station& st, bool on);
void KeyGpio(Station& st, int channel, bool on);

}  // namespace tw
