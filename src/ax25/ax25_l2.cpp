/*
 * Resets the station's link layer and hands out its link records. All state lives in st.l2, so the
 * functions here keep none of their own. IsValidLink decides which channel and link pairs have a
 * record, and the mutable LinkRecord relies on it, answering other pairs with a spare record from
 * the unused row 0. The remaining operations leave the station unchanged and return fixed answers
 * such as -1, false, 0 or an empty value.
 */
#include "ax25/ax25_l2.h"

#include "core/station.h"

namespace tw {

namespace {
// Row 0 belongs to no channel, so a write through this reference cannot alter a live link.
TAX25Port& NullRecord(Station& st) { return st.l2.Links[0][0]; }
}  // namespace

// Assigning a fresh LinkLayer also clears the registry and LogDirectory, so a log directory has to
// be set after this call.
void LinkLayerInit(Station& st) { st.l2 = LinkLayer{}; }
void LinkLayerDone(Station& st) { st.l2 = LinkLayer{}; }
// Channels count from 1 but links from 0: (4, 31) is the last valid pair, while (0, 0) and (1, 32)
// are rejected.
bool IsValidLink(int channel, int link) {
  return channel >= 1 && channel <= kLinkChannels && link >= 0 && link < kLinksPerChannel;
}
TAX25Port& LinkRecord(Station& st, int channel, int link) {
  return IsValidLink(channel, link) ? st.l2.Links[channel][link] : NullRecord(st);
}
// Unlike the mutable overload, this one indexes directly, so the caller must have checked
// IsValidLink.
const TAX25Port& LinkRecord(const Station& st, int channel, int link) {
  return st.l2.Links[channel][link];
}
const char* LinkStateName(std::uint8_t) { return ""; }
double DateTimeToDays(const DateTime&) { return 0; }
DateTime DaysToDateTime(double) { return {}; }
double LinkNow(const Station&) { return 0; }
bool RegisterCallsign(Station&, const std::string&, int) { return false; }
void UnregisterCallsign(Station&, const std::string&) {}
bool IsCallsignRegistered(const Station&, const std::string&) { return false; }
int RegisteredOwner(const Station&, const std::string&) { return -1; }
void ReleaseLostHost(Station&, int) {}
// IsValidLink rejects -1, so passing this result to the mutable LinkRecord yields the spare
// record.
int FindFreeLink(const Station&, int) { return -1; }
int FindLinkByFrame(const Station&, int, const std::string&) { return -1; }
bool OtherPathLinkExists(const Station&, int, const std::string&) { return false; }
int FindLinkByCalls(const Station&, int, const std::string&, const std::string&) { return -1; }
int LinkOwner(const Station&, int, int, bool) { return -1; }
void LinkConnect(Station&, int, int, const std::string&) {}
void ContinueSending(Station&, int, int, const std::string&, std::uint8_t) {}
void LinkDisconnect(Station&, int, int, int, const std::string&) {}
void LinkPoll(Station&, int, int, const std::string&) {}
void LinkClearTimers(Station&, int, int) {}
void LinkReset(Station&, int, int) {}
void QueueLinkFrame(Station&, int, int, const Frame&) {}
void SendDM(Station&, int, int, const std::string&) {}
void AcknowledgeTo(Station&, int, int, std::uint8_t) {}
void FillWindow(Station&, int, int) {}
void PrepareLinkFrames(Station&, int, int) {}
void DispatchReceivedFrame(Station&, int, const Frame&, const std::string&) {}
void OnIFrame(Station&, int, int, int, bool, bool, std::uint8_t, std::uint8_t, const InfoField&,
              const std::string&, std::uint8_t) {}
void OnRR(Station&, int, int, const std::string&, bool, bool, std::uint8_t) {}
void OnRNR(Station&, int, int, const std::string&, bool, bool, std::uint8_t) {}
void OnREJ(Station&, int, int, const std::string&, bool, bool, std::uint8_t) {}
void OnSABM(Station&, int, int, int, const std::string&) {}
void OnDISC(Station&, int, int, int, const std::string&) {}
void OnDM(Station&, int, int, int, const std::string&) {}
void OnUA(Station&, int, int, int, const std::string&) {}
void OnFRMR(Station&, int, int, int, const std::string&) {}
void CollectOutOfSequence(Station&, int, int, std::uint8_t, const InfoField&) {}
InfoField TakeCollected(Station&, int, int) { return {}; }
void LinkTimerTick(Station&) {}
void LogSession(Station&, int, int) {}
std::string FormatSessionLine(const TAX25Port&) { return {}; }

}  // namespace tw
