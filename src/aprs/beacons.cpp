#include "aprs/beacons.h"

#include <cstdio>

namespace tw {

namespace {

constexpr double kSecondsPerMinute = 60.0;

std::string Minutes(double m) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g min", m);
  return buf;
}

}  // namespace

std::vector<std::string> ConfigureBeacons(BeaconState& b, const Settings& s) {
  std::vector<std::string> problems;
  b = BeaconState{};
  if (!s.BeaconEnabled) return problems;
  // Without a callsign of its own: the digipeater's, else the IGate's.
  const std::string& callText = !s.BeaconCallsign.empty() ? s.BeaconCallsign
                                : !s.DigiCallsign.empty() ? s.DigiCallsign
                                                          : s.IgateCallsign;
  const std::optional<StationCall> call = ParseStationCall(callText);
  if (!call) {
    problems.push_back("Beacon: \"" + callText +
                       "\" is no callsign (Callsign in section Beacon); no beacon is sent.");
    return problems;
  }
  b.myCall = *call;
  for (std::size_t i = 0; i < s.Beacons.size(); ++i) {
    if (s.Beacons[i].find_first_not_of(" \t") == std::string::npos) continue;
    const std::string name = "Beacon: Beacon" + std::to_string(i + 1);
    ParsedBeacon p = ParseBeacon(s.Beacons[i]);
    if (!p.beacon) {
      problems.push_back(name + " is not sent: " + p.error + ".");
      continue;
    }
    if (p.beacon->channel == 2 && !s.DualChan) {
      problems.push_back(name + " is not sent: channel B is not in use (Dual channel is off).");
      continue;
    }
    const double first = p.beacon->delayMinutes * kSecondsPerMinute;
    b.beacons.push_back(BeaconState::Entry{std::move(*p.beacon), first});
  }
  b.active = !b.beacons.empty();
  return problems;
}

std::string BeaconSummary(const BeaconState& b) {
  if (!b.active) return "";
  std::string text = "Beacons of " + ElementText(b.myCall) + ":";
  for (const BeaconState::Entry& e : b.beacons) {
    text += " " + (e.spec.object.empty() ? std::string("position") : "object " + e.spec.object) +
            " on " + (e.spec.channel == 1 ? "A" : "B") +
            (e.spec.via.empty() ? std::string() : " via " + e.spec.via) + " every " +
            Minutes(e.spec.everyMinutes) + ", first after " + Minutes(e.spec.delayMinutes) + ";";
  }
  text.pop_back();
  return text;
}

Frame BeaconFrame(const StationCall& myCall, const BeaconSpec& spec, const DateTime& utc) {
  const std::string info = spec.object.empty() ? PositionReportText(spec.position)
                                               : ObjectReportText(spec.object, utc, spec.position);
  std::string path = std::string(kAprsToCall) + "," + ElementText(myCall);
  if (!spec.via.empty()) path += "," + spec.via;
  return BuildFrame(std::string_view(info), path, LinkPid, 0, 0, kClassU, kTypeUI, 0, 1);
}

void RunBeacons(LinkContext& st, BeaconState& b, double seconds) {
  b.now += seconds;
  if (!b.active) return;
  for (BeaconState::Entry& e : b.beacons) {
    if (b.now < e.next) continue;
    const DateTime utc = st.platform.clock ? st.platform.clock->UtcNow() : DateTime{};
    st.l2.TxQueue[static_cast<std::size_t>(e.spec.channel)].push_back(BeaconFrame(b.myCall, e.spec, utc));
    e.next += e.spec.everyMinutes * kSecondsPerMinute;
    // After a stall, the next one comes an interval from now, not in a burst.
    if (e.next <= b.now) e.next = b.now + e.spec.everyMinutes * kSecondsPerMinute;
  }
}

}  // namespace tw
