/*
 * Decides whether a received frame is relayed, and keeps the memory that stops the same frame from
 * going out twice. ConfigureDigipeater fills the state first; then DigipeatReceivedFrame lets the
 * rules build the outgoing frames, drops those found in `recent` and queues the rest for
 * transmission. DigipeaterFrameSent restamps an entry once its frame is on the air. Ages are
 * measured on `now`, so the caller has to keep AdvanceDigipeaterClock going.
 */
#include "aprs/digipeater.h"

#include <algorithm>
#include <iterator>

namespace tw {

namespace {

// Drops entries from the front until one is young enough, which works only because `recent` stays
// in time order. With a window of 30 s, an entry from 100 s goes at 130 s. A window of 0 empties
// the list.
void ForgetOld(DigipeaterState& d) {
  while (!d.recent.empty() &&
         (d.now - d.recent.front().at >= d.dupeSeconds || d.recent.size() > kDigiRecentLimit)) {
    d.recent.pop_front();
  }
}

bool RelayedLately(const DigipeaterState& d, int channel, const Bytes& key) {
  return std::any_of(d.recent.begin(), d.recent.end(), [&](const DigipeaterState::Relayed& r) {
    return r.channel == channel && r.key == key;
  });
}

}  // namespace

std::vector<std::string> ConfigureDigipeater(DigipeaterState& d, const Settings& s) {
  std::vector<std::string> problems;
  // A fresh state also forgets the clock and the relayed frames; each early return below leaves
  // `active` false.
  d = DigipeaterState{};
  if (!s.DigiEnabled) return problems;
  const std::optional<StationCall> call = ParseStationCall(s.DigiCallsign);
  if (!call) {
    problems.push_back("Digipeater: \"" + s.DigiCallsign +
                       "\" is no callsign (Callsign in section Digipeater); the digipeater is off.");
    return problems;
  }
  d.myCall = *call;
  for (std::size_t i = 0; i < s.DigiRules.size(); ++i) {
    // A blank entry is skipped but keeps its number, so the text after a blank Rule2 is still
    // reported as Rule3.
    if (s.DigiRules[i].find_first_not_of(" \t") == std::string::npos) continue;
    ParsedDigiRule r = ParseDigiRule(s.DigiRules[i]);
    if (!r.rule) {
      problems.push_back("Digipeater: Rule" + std::to_string(i + 1) + " \"" + s.DigiRules[i] +
                         "\" is ignored: " + r.error + ".");
      continue;
    }
    if (r.rule->to == 2 && !s.DualChan) {
      problems.push_back("Digipeater: Rule" + std::to_string(i + 1) +
                         " is ignored: it sends on channel B, which is not in use (Dual channel is off).");
      continue;
    }
    d.rules.push_back(std::move(*r.rule));
  }
  if (d.rules.empty()) {
    problems.push_back("Digipeater: no rule is set (Rule1 in section Digipeater); the digipeater is off.");
    return problems;
  }
  d.preemptive = s.DigiPreemptive;
  d.dupeSeconds = std::max(0, s.DigiDupeSeconds);
  d.active = true;
  return problems;
}

std::string DigipeaterSummary(const DigipeaterState& d) {
  if (!d.active) return "";
  std::string text = "Digipeater " + ElementText(d.myCall) + ":";
  for (const DigiRule& r : d.rules) {
    text += std::string(" ") + (r.from == 1 ? "A" : "B") + ">" + (r.to == 1 ? "A" : "B") + " " +
            r.patternText;
    if (r.hopLimit < kMaxHops) text += " (hops " + std::to_string(r.hopLimit) + ")";
    text += ";";
  }
  text += " duplicates dropped for " + std::to_string(static_cast<int>(d.dupeSeconds)) + " s";
  if (d.preemptive) text += "; preemptive";
  return text;
}

void AdvanceDigipeaterClock(DigipeaterState& d, double seconds) {
  d.now += seconds;
}

void DigipeatReceivedFrame(LinkContext& st, DigipeaterState& d, int channel, const Frame& frame) {
  if (!d.active) return;
  // The channel's excluded calls are ignored here as everywhere.
  const auto ch = static_cast<std::size_t>(channel);
  if (IsExcludedCall(st.settings.ExcludedCalls[ch], DecodeFrame(frame).AddressText)) return;
  std::vector<DigiOutput> outputs = ApplyDigiRules(frame, channel, d.myCall, d.rules, d.preemptive);
  if (outputs.empty()) return;
  const std::optional<SplitFrame> heard = SplitAtAddresses(frame);
  // `heard` has a value here: outputs exist only when ApplyDigiRules could split this same frame.
  const Bytes key = DuplicateKey(*heard);
  ForgetOld(d);
  for (DigiOutput& o : outputs) {
    // The check is per channel: a frame already relayed on A may still go out on B.
    if (RelayedLately(d, o.channel, key)) continue;
    d.recent.push_back(DigipeaterState::Relayed{o.channel, key, d.now});
    st.l2.TxQueue[static_cast<std::size_t>(o.channel)].push_back(std::move(o.frame));
  }
}

void DigipeaterFrameSent(DigipeaterState& d, int channel, const Frame& frame) {
  if (!d.active || d.recent.empty()) return;
  const std::optional<SplitFrame> sent = SplitAtAddresses(frame);
  if (!sent) return;
  const Bytes key = DuplicateKey(*sent);
  for (auto it = d.recent.rbegin(); it != d.recent.rend(); ++it) {
    if (it->channel != channel || it->key != key) continue;
    DigipeaterState::Relayed again = *it;
    again.at = d.now;
    // Kept in time order, so the oldest are forgotten first.
    d.recent.erase(std::next(it).base());
    d.recent.push_back(std::move(again));
    return;
  }
}

}  // namespace tw
