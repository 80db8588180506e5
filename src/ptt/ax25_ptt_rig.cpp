// PTT through a rig-control daemon (rigctld) over TCP: "T 1" keys, "T 0"
// releases, each answered by "RPRT 0" (a negative code is an error). The
// station never waits for an answer: the audio flows whatever the daemon
// says, and a request that goes wrong is reported once until one succeeds.
#include <charconv>

#include "ptt/ptt_context.h"
#include "ptt/ax25_ptt.h"

namespace tw {

namespace {

const char* Command(bool on) { return on ? "T 1" : "T 0"; }

std::string DaemonText(const PttContext& st) {
  const RigTarget& t = st.ptt.Open.rig;
  return "rigctld at " + t.host + ":" + std::to_string(t.port);
}

void ReportProblem(PttContext& st, const std::string& what) {
  if (st.ptt.Rig.ProblemReported) return;
  st.ptt.Rig.ProblemReported = true;
  ShowPttNotice(st, "PTT: " + DaemonText(st) + " " + what);
}

bool LinkOpen(const PttContext& st) {
  return st.platform.rig && st.ptt.PortOpen && st.ptt.Open.kind == PttPortKind::Rigctld;
}

void Send(PttContext& st, bool on) {
  RigPttState& rig = st.ptt.Rig;
  if (rig.Awaiting.size() >= kRigMaxAwaiting) {
    // The daemon takes requests and answers none: start afresh, the new
    // connection sends the state wanted by then.
    rig.Awaiting.clear();
    ReportProblem(st, "answers no requests; connecting again");
    st.platform.rig->Close();
    st.platform.rig->Open(st.ptt.Open.rig.host, st.ptt.Open.rig.port);
    return;
  }
  rig.Awaiting.push_back(on);
  st.platform.rig->SendLine(Command(on), kRigReplyTimeoutMs);
}

}  // namespace

void PttOpenRig(PttContext& st) {
  const PttTarget target = ParsePttSetting(st.settings.PTT);
  if (target.kind != PttPortKind::Rigctld) return;
  if (!target.error.empty()) return ShowPttOpenFailure(st, target.error);
  if (!st.platform.rig) return ShowPttOpenFailure(st, "no TCP client for rigctld");
  st.ptt.Open = target;
  st.ptt.Rig = RigPttState{};
  st.ptt.PortOpen = true;
  // The transmitter is released as soon as the connection stands (and
  // again on every reconnection), and should the program crash.
  st.platform.rig->KeepLineOnCrash(Command(false));
  st.platform.rig->Open(target.rig.host, target.rig.port);
}

void PttCloseRig(PttContext& st) {
  if (!LinkOpen(st)) return;
  if (st.ptt.Rig.Wanted && st.platform.rig->IsConnected()) {
    st.ptt.Rig.Wanted = false;
    Send(st, false);
  }
  st.platform.rig->Close();
  st.ptt.Rig = RigPttState{};
  st.ptt.PortOpen = false;
}

void KeyRig(PttContext& st, bool on) {
  if (!LinkOpen(st)) return;
  st.ptt.Rig.Wanted = on;
  if (st.platform.rig->IsConnected()) {
    Send(st, on);
  } else if (on) {
    ReportProblem(st, "is not connected: transmitting without PTT");
  }
}

void RigLinkConnected(PttContext& st) {
  if (!LinkOpen(st)) return;
  st.ptt.Rig.Awaiting.clear();
  st.ptt.Rig.OpenFailureReported = false;
  st.ptt.Rig.EverConnected = true;
  // A transmission the PTT guard released while the main loop stalled is
  // over: a connection made before the station has ended it must not key.
  if (st.platform.pttGuard && st.platform.pttGuard->Released()) st.ptt.Rig.Wanted = false;
  Send(st, st.ptt.Rig.Wanted);
}

void RigLinkReply(PttContext& st, const std::string& line) {
  if (!LinkOpen(st)) return;
  RigPttState& rig = st.ptt.Rig;
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.substr(0, 5) != "RPRT " || rig.Awaiting.empty()) return;
  const bool command = rig.Awaiting.front();
  rig.Awaiting.pop_front();
  int code = 0;
  const std::string_view number = text.substr(5);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
  if (ec != std::errc{} || end != number.data() + number.size()) code = -1;
  if (code == 0) {
    rig.ProblemReported = false;
    return;
  }
  ReportProblem(st, std::string("answered ") + Command(command) + " with " + std::string(text));
}

void RigLinkNoReply(PttContext& st) {
  if (!LinkOpen(st) || st.ptt.Rig.Awaiting.empty()) return;
  ReportProblem(st, std::string("did not confirm ") + Command(st.ptt.Rig.Awaiting.front()) +
                        " within " + std::to_string(kRigReplyTimeoutMs) + " ms");
}

void RigLinkDropped(PttContext& st) {
  if (!LinkOpen(st)) return;
  st.ptt.Rig.Awaiting.clear();
  ReportProblem(st, "dropped the connection; connecting again");
}

void RigLinkFailed(PttContext& st, const std::string& reason) {
  if (!LinkOpen(st)) return;
  // Once the daemon was reached, losing it again is a notice, not a message
  // box in the middle of the station's work.
  if (st.ptt.Rig.EverConnected) return ReportProblem(st, "cannot be reached: " + reason);
  if (st.ptt.Rig.OpenFailureReported) return;
  st.ptt.Rig.OpenFailureReported = true;
  ShowPttOpenFailure(st, DaemonText(st) + ": " + reason + "; trying again every second");
}

}  // namespace tw
