// The digipeater: relays received frames by its rules, once within the
// duplicate window, through the channel's transmit queue (so channel access
// grants it as it grants host frames).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "aprs/digipeater_rules.h"
#include "ax25/link_context.h"
#include "base/settings.h"

namespace tw {

// Frames remembered for the duplicate check, at most.
inline constexpr std::size_t kDigiRecentLimit = 4096;

struct DigipeaterState {
  bool active = false;
  StationCall myCall;
  std::vector<DigiRule> rules;
  bool preemptive = false;
  double dupeSeconds = 30;
  // Station time in seconds, counted from received audio.
  double now = 0;
  struct Relayed {
    int channel = 0;
    Bytes key;
    double at = 0;
  };
  std::deque<Relayed> recent;
};

// Takes the digipeater's settings; returns what is wrong with them, each as a
// notice text (the digipeater is then off, or runs without the bad rule).
std::vector<std::string> ConfigureDigipeater(DigipeaterState& d, const Settings& s);
// The monitor line that says what the digipeater does ("" when it is off).
std::string DigipeaterSummary(const DigipeaterState& d);
void AdvanceDigipeaterClock(DigipeaterState& d, double seconds);
// Relays a frame heard on `channel` (FCS included) where the rules say so.
void DigipeatReceivedFrame(LinkContext& st, DigipeaterState& d, int channel, const Frame& frame);
// A frame went on the air on `channel`: when the digipeater queued it, its
// duplicate window starts again now, so the echoes of what we sent are caught
// however long it waited for the channel.
void DigipeaterFrameSent(DigipeaterState& d, int channel, const Frame& frame);

}  // namespace tw
