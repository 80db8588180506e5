/*
 * Passes traffic both ways between the air and an APRS-IS server, driven by the phase in
 * IgateState. After ConfigureIgate, StartIgate leads to Connecting, IgateConnected to Connected,
 * and a timeout or loss to Waiting, from which IgateTick connects again. IgateFrameHeard notes
 * directly heard stations and, while connected, sends frames to the server; IgateLine hands server
 * packets to SendToAir, which uses those notes to choose what is transmitted. Timeouts and ages
 * are measured on `now`, so IgateTick has to be called steadily.
 */
#include "aprs/igate.h"

#include <algorithm>

namespace tw {

namespace {

constexpr double kMinute = 60;

void Notice(LinkContext& st, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowNotice("IGate: " + text);
}

std::string ServerText(const IgateState& g) {
  return g.server + ":" + std::to_string(g.port);
}

void EnterPhase(IgateState& g, IgatePhase phase) {
  g.phase = phase;
  g.phaseSince = g.now;
}

// The phase is entered before Open, because IgateConnected is ignored outside Connecting.
void Connect(LinkContext& st, IgateState& g) {
  if (!st.platform.aprsIs) return;
  EnterPhase(g, IgatePhase::Connecting);
  st.platform.aprsIs->Open(g.server, g.port);
}

void GiveUp(LinkContext& st, IgateState& g, const std::string& why) {
  if (st.platform.aprsIs) st.platform.aprsIs->Close();
  EnterPhase(g, IgatePhase::Waiting);
  Notice(st, "the APRS-IS server " + ServerText(g) + " " + why + "; trying again in " +
                 std::to_string(static_cast<int>(kIgateRetrySeconds)) + " s.");
}

// Runs only when the map has passed its limit, so older stations can linger until then, and
// WasHeardDirectly checks the age itself. The second loop matters when more than 2000 stations
// were heard within 30 minutes.
void ForgetOldStations(IgateState& g) {
  for (auto it = g.heardDirectly.begin(); it != g.heardDirectly.end();) {
    if (g.now - it->second > kIgateHeardSeconds) it = g.heardDirectly.erase(it);
    else ++it;
  }
  // Still too many: the least recently heard go.
  while (g.heardDirectly.size() > kIgateHeardLimit) {
    auto oldest = std::min_element(g.heardDirectly.begin(), g.heardDirectly.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    g.heardDirectly.erase(oldest);
  }
}

bool WasHeardDirectly(const IgateState& g, const std::string& call) {
  const auto it = g.heardDirectly.find(call);
  return it != g.heardDirectly.end() && g.now - it->second <= kIgateHeardSeconds;
}

// A sliding minute: with a limit of 6 and sends at 0, 5, 10, 15, 20 and 25 s, the next is allowed
// at 60 s. A limit of 0 allows none. The caller records the send.
bool RateAllows(IgateState& g) {
  while (!g.sentToRf.empty() && g.now - g.sentToRf.front() >= kMinute) g.sentToRf.pop_front();
  return static_cast<int>(g.sentToRf.size()) < g.toRfPerMinute;
}

void SendToAir(LinkContext& st, IgateState& g, const AprsIsPacket& p) {
  const std::optional<std::string> addressee = MessageAddressee(p.info);
  if (!g.toRf || !addressee || StaysOffTheAir(p)) return;
  // The addressee must have been heard directly within 30 minutes and the sender must not, so a
  // message between two stations heard here is not repeated.
  if (!WasHeardDirectly(g, *addressee) || WasHeardDirectly(g, p.source)) return;
  // Over the limit the message is dropped, not kept for later.
  if (!RateAllows(g)) return;
  g.sentToRf.push_back(g.now);
  std::string path = "APZTW," + ElementText(g.myCall);
  if (!g.toRfPath.empty()) path += "," + g.toRfPath;
  const std::string info = ThirdPartyInfo(p, g.myCall);
  st.l2.TxQueue[static_cast<std::size_t>(g.toRfChannel)].push_back(
      BuildFrame(std::string_view(info), path, LinkPid, 0, 0, kClassU, kTypeUI, 0, 1));
  ++g.toRfFrames;
}

}  // namespace

std::vector<std::string> ConfigureIgate(IgateState& g, const Settings& s) {
  std::vector<std::string> problems;
  // `active` is set only at the end, so each return before that leaves the IGate off.
  g = IgateState{};
  if (!s.IgateEnabled) return problems;
  // Without a callsign of its own the IGate uses the digipeater's, even when the digipeater is
  // off.
  const std::string& callText = s.IgateCallsign.empty() ? s.DigiCallsign : s.IgateCallsign;
  const std::optional<StationCall> call = ParseStationCall(callText);
  if (!call) {
    problems.push_back("IGate: \"" + callText + "\" is no callsign (Callsign in section IGate); the IGate is off.");
    return problems;
  }
  const bool hostOk = !s.IgateServer.empty() &&
                      s.IgateServer.find_first_of(" \t\r\n") == std::string::npos;
  if (!hostOk || s.IgatePort == 0) {
    problems.push_back("IGate: no APRS-IS server is set (Server and Port in section IGate); the IGate is off.");
    return problems;
  }
  // The minus sign is allowed, so "-1", the usual receive-only passcode, passes.
  const bool passcodeOk = !s.IgatePasscode.empty() && s.IgatePasscode.size() <= 6 &&
                          std::all_of(s.IgatePasscode.begin(), s.IgatePasscode.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  if (!passcodeOk) {
    problems.push_back("IGate: the passcode is not a number (Passcode in section IGate); the IGate is off.");
    return problems;
  }
  // The filter goes into the login line, which a line break would cut in two.
  if (s.IgateFilter.find_first_of("\r\n") != std::string::npos) {
    problems.push_back("IGate: the filter is one line (Filter in section IGate); the IGate is off.");
    return problems;
  }
  g.myCall = *call;
  g.server = s.IgateServer;
  g.port = s.IgatePort;
  g.passcode = s.IgatePasscode;
  g.filter = s.IgateFilter;
  g.toRf = s.IgateToRf;
  // From here on a bad value is replaced or dropped and the IGate still runs: an unknown channel
  // becomes A, and a rate of 100 becomes 60.
  g.toRfChannel = s.IgateToRfChannel == 2 ? 2 : 1;
  g.toRfPerMinute = std::clamp<int>(s.IgateToRfPerMinute, 0, 60);
  if (g.toRf && g.toRfChannel == 2 && !s.DualChan) {
    problems.push_back("IGate: messages go to the air on channel A: channel B is not in use.");
    g.toRfChannel = 1;
  }
  bool pathOk = true;
  if (!s.IgateToRfPath.empty()) {
    const std::vector<std::string> elements = SplitFields(s.IgateToRfPath, ',', 100);
    pathOk = elements.size() <= kMaxDigipeaters &&
             std::all_of(elements.begin(), elements.end(),
                         [](const std::string& e) { return ParseStationCall(e).has_value(); });
  }
  if (pathOk) {
    g.toRfPath = s.IgateToRfPath;
  } else {
    problems.push_back("IGate: ToRfPath \"" + s.IgateToRfPath + "\" is no path; messages go without one.");
  }
  g.active = true;
  return problems;
}

std::string IgateSummary(const IgateState& g) {
  if (!g.active) return "";
  std::string text = "IGate " + ElementText(g.myCall) + " to APRS-IS " + ServerText(g);
  if (!g.filter.empty()) text += " (filter " + g.filter + ")";
  if (g.toRf) {
    text += "; messages for stations heard directly to the air on " +
            std::string(g.toRfChannel == 1 ? "A" : "B") +
            (g.toRfPath.empty() ? std::string() : " via " + g.toRfPath) + ", at most " +
            std::to_string(g.toRfPerMinute) + " a minute";
  }
  return text;
}

void StartIgate(LinkContext& st, IgateState& g) {
  if (!g.active) return;
  if (!st.platform.aprsIs) {
    Notice(st, "this build has no network client; the IGate is off.");
    g.active = false;
    return;
  }
  Connect(st, g);
}

// `active` stays set, so StartIgate can connect again. With the phase Off, a loss reported
// afterwards is ignored by IgateLost.
void StopIgate(LinkContext& st, IgateState& g) {
  if (g.phase != IgatePhase::Off && st.platform.aprsIs) st.platform.aprsIs->Close();
  g.phase = IgatePhase::Off;
}

void IgateTick(LinkContext& st, IgateState& g, double seconds) {
  g.now += seconds;
  if (!g.active) return;
  const double inPhase = g.now - g.phaseSince;
  switch (g.phase) {
    case IgatePhase::Waiting:
      if (inPhase >= kIgateRetrySeconds) Connect(st, g);
      break;
    case IgatePhase::Connecting:
      if (inPhase >= kIgateConnectSeconds) GiveUp(st, g, "does not answer");
      break;
    case IgatePhase::Connected:
      // Silence counts from the last line, not from the start of the phase. After a last line at
      // 100 s the server is given up at 190 s and tried again at 200 s.
      if (g.now - g.lastLineAt >= kIgateSilenceSeconds) GiveUp(st, g, "has sent nothing for 90 s");
      break;
    case IgatePhase::Off:
      break;
  }
}

void IgateFrameHeard(LinkContext& st, IgateState& g, int channel, const Frame& frame) {
  if (!g.active) return;
  // The channel's excluded calls are ignored here as everywhere.
  const auto ch = static_cast<std::size_t>(channel);
  if (IsExcludedCall(st.settings.ExcludedCalls[ch], DecodeFrame(frame).AddressText)) return;
  // Noted whatever the phase, so stations heard before the connection stands can get messages at
  // once.
  if (HeardDirectly(frame)) {
    if (const auto f = SplitAtAddresses(frame)) {
      g.heardDirectly[ElementText(f->source.Call())] = g.now;
      if (g.heardDirectly.size() > kIgateHeardLimit) ForgetOldStations(g);
    }
  }
  if (g.phase != IgatePhase::Connected) return;
  if (const std::optional<std::string> line = AprsIsLineOfFrame(frame, g.myCall)) {
    // The link was there: Connected is reached only from Connecting, which Connect enters only
    // with a link.
    st.platform.aprsIs->SendLine(*line);
    ++g.gated;
  }
}

void IgateConnected(LinkContext& st, IgateState& g) {
  if (!g.active || g.phase != IgatePhase::Connecting) return;
  EnterPhase(g, IgatePhase::Connected);
  // Without this, silence would be measured from the previous connection, and the next tick could
  // give up the new one at once.
  g.lastLineAt = g.now;
  g.badLineNoticed = false;
  st.platform.aprsIs->SendLine(AprsIsLoginLine(g.myCall, g.passcode, kIgateVersion, g.filter));
  Notice(st, "connected to the APRS-IS server " + ServerText(g) + ".");
}

void IgateLine(LinkContext& st, IgateState& g, const std::string& line) {
  if (!g.active || g.phase != IgatePhase::Connected) return;
  // Set before the line is looked at, so comments and unreadable lines count as signs of life too.
  g.lastLineAt = g.now;
  if (line.empty() || line.front() == '#') {
    // Both words must be there, as in "# logresp N0CALL unverified". The connection stays up, and
    // messages can still go to the air.
    if (line.find("unverified") != std::string::npos && line.find("logresp") != std::string::npos) {
      Notice(st, "the server did not take the passcode: nothing is gated to APRS-IS.");
    }
    return;
  }
  const std::optional<AprsIsPacket> p = ParseAprsIsLine(line);
  if (!p) {
    if (!g.badLineNoticed) Notice(st, "a line from the APRS-IS server that is no packet was dropped.");
    g.badLineNoticed = true;
    return;
  }
  SendToAir(st, g, *p);
}

void IgateLost(LinkContext& st, IgateState& g, const std::string& reason) {
  // A failed attempt is handled like a broken connection. In Waiting, a second report does not
  // restart the pause.
  if (!g.active || g.phase == IgatePhase::Off || g.phase == IgatePhase::Waiting) return;
  EnterPhase(g, IgatePhase::Waiting);
  Notice(st, "the APRS-IS server " + ServerText(g) + " is lost (" + reason + "); trying again in " +
                 std::to_string(static_cast<int>(kIgateRetrySeconds)) + " s.");
}

}  // namespace tw
