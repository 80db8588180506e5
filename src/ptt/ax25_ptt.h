// PTT keying over serial RTS/DTR or parallel-port data lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform.h"
#include "ptt/LPTIO.h"

namespace tw {

struct Station;

// Parallel-port data bits of each channel's line.
inline constexpr std::uint8_t kLptMaskA = 0x03;
inline constexpr std::uint8_t kLptMaskB = 0xC0;

enum class PttPortKind { None, Serial, Parallel };

struct PttState {
  std::unique_ptr<SerialLine> Serial;
  std::unique_ptr<TLptPortConnection> Lpt;
  // True after a successful open of either kind, false after closing.
  bool PortOpen = false;
};

// "COMn" and device paths ("/dev/...") are serial ports, "LPTn" parallel
// ports; anything else is no PTT line.
PttPortKind PttKindOf(const std::string& setting);
// Parallel port number of an "LPTn" setting (1 to 3; LPTn is /dev/parport<n-1>),
// 0 for anything else.
int LptPortNumber(const std::string& setting);

void PttOpenCom(Station& st);
void PttOpenLpt(Station& st);
void PttCloseCom(Station& st);
void PttCloseLpt(Station& st);
void PttOn(Station& st, int channel);
void PttOff(Station& st, int channel);
void PttSetLptLines(Station& st, int channel, bool on);
// Whether two channels key the same line (DualPTT off).
bool PttLinesShared(const Station& st);

}  // namespace tw
