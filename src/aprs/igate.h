// The IGate: frames heard on the air go to an APRS-IS server as text; messages
// from it for stations heard directly on the air come back as third-party
// frames, rate-limited. The server is reached through the platform's
// AprsIsLink, which never blocks; a lost or silent server is tried again after
// a pause, counted in station time (received audio).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "aprs/igate_rules.h"
#include "ax25/link_context.h"
#include "base/settings.h"

namespace tw {

// Seconds before a lost server is tried again.
inline constexpr double kIgateRetrySeconds = 10;
// A connection attempt that gets nowhere in this time is given up.
inline constexpr double kIgateConnectSeconds = 30;
// Servers send a keep-alive comment every 20 s; this much silence means a dead server.
inline constexpr double kIgateSilenceSeconds = 90;
// A station heard directly counts for messages this long.
inline constexpr double kIgateHeardSeconds = 30 * 60;
// Stations remembered as heard directly, at most.
inline constexpr std::size_t kIgateHeardLimit = 2000;

enum class IgatePhase { Off, Connecting, Connected, Waiting };

struct IgateState {
  bool active = false;
  StationCall myCall;
  std::string server;
  std::uint16_t port = 14580;
  std::string passcode;
  std::string filter;
  bool toRf = true;
  int toRfChannel = 1;
  std::string toRfPath;
  int toRfPerMinute = 6;

  IgatePhase phase = IgatePhase::Off;
  double now = 0;
  double phaseSince = 0;
  double lastLineAt = 0;
  bool badLineNoticed = false;
  std::map<std::string, double> heardDirectly;  // callsign text -> station time
  std::deque<double> sentToRf;                  // station times of the last minute
  std::uint64_t gated = 0;
  std::uint64_t toRfFrames = 0;
};

inline constexpr const char* kIgateVersion = "Tonewright 1.0";

// Takes the IGate's settings; returns what is wrong with them as notice texts.
std::vector<std::string> ConfigureIgate(IgateState& g, const Settings& s);
// The monitor line that says what the IGate does ("" when it is off); never the passcode.
std::string IgateSummary(const IgateState& g);
// Connects when the IGate is on.
void StartIgate(LinkContext& st, IgateState& g);
void StopIgate(LinkContext& st, IgateState& g);
// Moves station time on: tries a lost server again, gives up a dead one.
void IgateTick(LinkContext& st, IgateState& g, double seconds);
// A frame heard on the air (FCS included).
void IgateFrameHeard(LinkContext& st, IgateState& g, int channel, const Frame& frame);
// The link's events.
void IgateConnected(LinkContext& st, IgateState& g);
void IgateLine(LinkContext& st, IgateState& g, const std::string& line);
void IgateLost(LinkContext& st, IgateState& g, const std::string& reason);

}  // namespace tw
