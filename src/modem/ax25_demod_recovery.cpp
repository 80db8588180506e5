// Bit recovery: retries of failed frame candidates with their least
// reliable raw decisions flipped, one small budget per frame event.
//
// A wrong phase estimate at one symbol spoils the two differential
// decisions it takes part in, but often only the closer of the two flips:
// so the corrections are single decisions, adjacent pairs, pairs and
// triples among the weakest. Each raw flip flips three descrambled bits
// (the descrambler looks 12 and 17 bits back), and a retry destuffs and
// checks the whole frame again, so that flips which move a stuffed bit are
// handled too.
//
// How many wrong frames get through. A frame that passes the FCS is wrong
// in two ways: other decisions were wrong too, four or more of them (fewer
// never pass: the generator has the factor x + 1 and shares no factor with
// the descrambler's 1 + x^12 + x^17, so the raw decisions keep the check's
// distance of four), and the FCS passes one such pattern in 2^16; or its
// closing flag was made by a wrong decision inside a longer frame and the
// piece before it passed by chance. Each frame found from kept decisions, by a
// correction or plainly, gets its odds of being wrong from the margins of
// its decisions (WrongOdds: the likelihood of every such pattern against
// the frame as found, summed, times 2^-16), and only a frame whose odds are
// at most kMaxWrongOdds = 1e-4 is handed on (DropUntrustedFrames). So a
// recovered frame is held to the same bound as a plain one, however many
// corrections were tried to find it; the budget bounds the work.
//
// The expected wrong frames are then the delivered frames' odds summed,
// times the share f of wrong frames the AX.25 form check lets through (f
// < 1; about 0.67 measured on wrong corrections). Over 7.5 to 10.5 dB
// (`fer_bench sweep`, 23 400 frames per layout) the odds of the delivered
// frames sum to, per delivered frame:
//
//   default receiver   4.1e-6, of which 3.0e-6 from recovered frames,
//   8 pairs, all       4.0e-6, of which 1.8e-6 from recovered frames,
//
// and no wrong frame was delivered. For the earlier rule (12 tries per
// event, no bound) the same sums are 4.8e-5 and 1.7e-4.
#include "modem/ax25_demod_recovery.h"

#include <algorithm>
#include <cmath>

#include "modem/afsk_channel.h"
#include "modem/modem.h"
#include "modem/ax25_demod_internal.h"

namespace tw {

namespace {

constexpr std::size_t kTrailSlots = std::size_t{kEmphasisVariants} * kDemodReceivers;
constexpr std::size_t kSlotsPerChannel = kTrailSlots;
// Held slots: one per detector and one for the event's combined candidate.
constexpr std::size_t kHeldSlots = kSlotsPerChannel + 1;
// The shortest AX.25 frame: two addresses, control and FCS.
constexpr std::size_t kMinAx25Bytes = 17;
constexpr std::size_t kMaxInfoBytes = 256;
// The weakest decisions whose pairs are corrections too, and those whose
// triples are.
constexpr int kWeakestPaired = 10;
constexpr int kWeakestTripled = 6;
// Bytes in which a corrupted frame may differ from one the block already
// holds and still count as a copy of it: one flipped raw decision spoils
// three descrambled bits over 18, two adjacent ones six over 19.
constexpr int kCopyDifferences = 4;
// The least variance of the margins, in parts of the squared mean, that
// the likelihood ratios are computed with.
constexpr double kLeastRelativeVariance = 0.1;
// A closing flag with a decision this much less sure than the trail's mean
// is likely a wrong decision that made six ones inside a frame: the
// candidate is a piece of a frame, which no few flips mend.
constexpr float kLeastFlagMargin = 0.1f;
// Bytes by which the lengths of two candidates of one transmission may differ.
constexpr std::size_t kLengthSlack = 4;
// Bad address bytes a candidate may have, all within this many bytes, and
// still be worth retrying.
constexpr int kBadAddressSpan = 4;
// The log-likelihood ratio of a decision from its margin: the Gaussian
// ratio 2 mean margin / variance times kLlrSlope, plus kLlrOffset, fitted to
// the error rates of VELTA-9600's decisions against their margins in noise
// at 8.75 and 10 dB Eb/N0 (the AFSK and FSK-9600 margins are judged the
// same way).
constexpr float kLlrSlope = 1.45f;
constexpr float kLlrOffset = 0.3f;
// Places a frame could have ended at, against the one where it did (see WrongOdds).
constexpr double kFrameEnds = 256.0;
// An opening flag after data: a false flag as likely as a real one.
constexpr double kUnsureStartOdds = kFrameEnds * 0x1.0p-16;
// The most corrections an event may try (benchmarks raise the budget up to it).
constexpr int kMaxBudget = 256;

bool CallsignByte(std::uint8_t b) {
  if ((b & 1) != 0) return false;
  const int c = b >> 1;
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// Six callsign bytes: characters, then only padding spaces, the first not a space.
bool ValidCallsign(const std::uint8_t* p) {
  bool padding = false;
  for (int i = 0; i < 6; ++i) {
    if (!CallsignByte(p[i])) return false;
    const bool space = (p[i] >> 1) == ' ';
    if (space && i == 0) return false;
    if (padding && !space) return false;
    padding = padding || space;
  }
  return true;
}

bool AcceptedPid(std::uint8_t pid) {
  return std::find(AcceptedPids.begin(), AcceptedPids.end(), pid) != AcceptedPids.end();
}

// The body after the control byte (before the FCS) fits the frame kind.
bool KnownControl(std::uint8_t control, const std::uint8_t* body, std::size_t length) {
  const bool info = length >= 1 && AcceptedPid(body[0]) && length - 1 <= kMaxInfoBytes;
  if ((control & 1) == 0) return info;  // I
  if ((control & 3) == 1) {             // S: RR, RNR, REJ, SREJ
    return length == 0;
  }
  switch (control & 0xEF) {
    case kTypeUI:
      return info;
    case kTypeFRMR:
    case 0xAF:  // XID
    case 0xE3:  // TEST
      return length <= kMaxInfoBytes + 1;
    case kTypeDM:
    case kTypeSABM:
    case 0x6F:  // SABME
    case kTypeDISC:
    case kTypeUA:
      return length == 0;
    default:
      return false;
  }
}

// Whether the first two addresses are sound but for a few bytes close
// together: what one or two wrong decisions leave of a real frame (noise
// almost never comes this close).
bool AddressNearlySound(const Frame& f) {
  int first = -1, last = -1, bad = 0;
  for (int i = 0; i < 14; ++i) {
    const std::uint8_t b = f[static_cast<std::size_t>(i)];
    bool ok = true;
    if (i == 6) ok = (b & 1) == 0;
    else if (i != 13) ok = CallsignByte(b);
    if (ok) continue;
    ++bad;
    if (first < 0) first = i;
    last = i;
  }
  return bad == 0 || last - first < kBadAddressSpan;
}

// Whether every decision of the trail's closing flag is reasonably sure.
bool ClosingFlagSound(const BitTrail& trail) {
  double sum = 0.0;
  for (int i = 0; i < trail.Count; ++i) sum += trail.Margin[i];
  const auto least = static_cast<float>(kLeastFlagMargin * sum / trail.Count);
  for (int i = trail.Count - 8; i < trail.Count; ++i)
    if (!(trail.Margin[i] >= least)) return false;
  return true;
}

// Whether two byte strings have the same length and differ in at most
// `most` bytes.
bool Near(const Frame& a, const Frame& b, int most) {
  if (a.size() != b.size()) return false;
  int diff = 0;
  for (std::size_t j = 0; j < a.size() && diff <= most; ++j) diff += a[j] != b[j];
  return diff <= most;
}

// Whether two candidates look like copies of one transmission: lengths
// within a few bytes (a wrong decision can add or drop a stuffed bit) and
// the address fields nearly the same.
bool SameTransmission(const Frame& a, const Frame& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (std::max(a.size(), b.size()) - n > kLengthSlack) return false;
  const std::size_t head = std::min<std::size_t>(n, 16);
  int diff = 0;
  for (std::size_t j = 0; j < head; ++j) diff += a[j] != b[j];
  return diff <= kCopyDifferences;
}

bool NearAny(const std::vector<Frame>& list, std::size_t count, const Frame& f, int most) {
  for (std::size_t i = 0; i < count; ++i)
    if (Near(list[i], f, most)) return true;
  return false;
}

// Whether the block or the previous one holds a frame that differs from
// `f` in a few bytes only (the same frame, found already), or the previous
// block spent the budget of its event. For an AFSK candidate (its data bits
// unscrambled) also whether a frame was found within `oneTransmission`
// blocks, whatever its bytes: the candidate is a copy of it, perhaps with a
// bit its clock slipped, and a correction that passes could only be wrong.
// (The scrambling modems keep the rule they were measured clean with.)
bool EventSettled(const FrameCollector& dm, const HeldCandidate& h, std::uint64_t oneTransmission) {
  const RecoveryStore& rs = dm.Recovery;
  if (!h.Trail.Scrambled && oneTransmission > 0 && rs.FrameBlock > 0 &&
      rs.BlocksEnded - rs.FrameBlock < oneTransmission)
    return true;
  const Frame& f = h.Failed;
  return NearAny(dm.BlockFrames, dm.BlockCount, f, kCopyDifferences) ||
         NearAny(dm.PrevFrames, dm.PrevCount, f, kCopyDifferences) ||
         (rs.SpentCount > 0 && SameTransmission(rs.SpentEvents[0], f));
}

// The `want` decisions with the smallest margins among the first n, weakest
// first. Returns how many there are (fewer when n is smaller).
int WeakestDecisions(const float* margin, int n, int want, int* out) {
  float m[kWeakestDecisions];
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const float v = margin[i];
    if (k == want && !(v < m[k - 1])) continue;
    int j = k < want ? k++ : k - 1;
    for (; j > 0 && v < m[j - 1]; --j) {
      m[j] = m[j - 1];
      out[j] = out[j - 1];
    }
    m[j] = v;
    out[j] = i;
  }
  return k;
}

// The descrambled bits of the trail as received.
void Descramble(const BitTrail& trail, std::uint8_t* d) {
  if (!trail.Scrambled) {
    std::copy(trail.Bits, trail.Bits + trail.Count, d);
    return;
  }
  std::uint32_t s = trail.Scrambler;
  for (int i = 0; i < trail.Count; ++i) {
    const std::uint32_t b = trail.Bits[i];
    s = (s << 1) | (b << 7);
    d[i] = static_cast<std::uint8_t>(b ^ ((s >> 24) & 1) ^ ((s >> 19) & 1));
  }
}

// Destuffs the descrambled bits into `frame`; true when the closing flag
// shows at the trail's last bit and nowhere before (and, for data bits
// that were not scrambled, after whole octets, as the deframer has it).
bool Destuff(const BitTrail& trail, const std::uint8_t* d, Frame& frame) {
  frame.clear();
  std::uint8_t hdlc = trail.Hdlc, ones = 0, count = 0, acc = 0;
  const int last = trail.Count - 1;
  for (int i = 0; i <= last; ++i) {
    const std::uint8_t out = d[i];
    hdlc = static_cast<std::uint8_t>((hdlc >> 1) | (out << 7));
    if ((hdlc & 0x7E) == 0x7E)
      return i == last && (trail.Scrambled || count == kFlagBitsBeforeClose);
    if (ones == 5) {
      ones = 0;
      continue;
    }
    ones = out ? static_cast<std::uint8_t>(ones + 1) : 0;
    acc = static_cast<std::uint8_t>((acc >> 1) + (out << 7));
    if (++count == 8) {
      if (frame.size() >= kMaxRecoveredBytes) return false;
      frame.push_back(acc);
      count = 0;
    }
  }
  return false;
}

// Flips the descrambled bits raw decision i spoils.
void FlipRaw(std::uint8_t* d, const BitTrail& trail, int i) {
  if (!trail.Scrambled) {
    d[i] ^= 1;
    return;
  }
  for (int at : {i, i + 12, i + 17})
    if (at < trail.Count) d[at] ^= 1;
}

// A set of raw decisions to flip in one held candidate, with its cost.
struct Correction {
  float cost = 0.0f;
  int candidate = 0;
  int count = 0;
  int flips[3] = {};
};

// How unlikely the flips of a correction are: the log-likelihood ratios of
// the decisions it flips, summed. An adjacent pair is one spoiled symbol,
// as likely as its stronger decision alone.
float FlipCost(const float* margin, float llrPerMargin, const int* flips, int count) {
  if (count == 2 && (flips[1] == flips[0] + 1 || flips[0] == flips[1] + 1))
    return std::max(margin[flips[0]], margin[flips[1]]) * llrPerMargin + kLlrOffset;
  float c = 0.0f;
  for (int k = 0; k < count; ++k) c += margin[flips[k]];
  return c * llrPerMargin + kLlrOffset * static_cast<float>(count);
}

// The cheapest corrections of an event, cheapest first, at most `budget`.
struct CheapestCorrections {
  int budget = 0;
  int count = 0;
  Correction list[kMaxBudget];

  void Offer(const Correction& c) {
    if (count == budget && !(c.cost < list[count - 1].cost)) return;
    int j = count < budget ? count++ : count - 1;
    for (; j > 0 && c.cost < list[j - 1].cost; --j) list[j] = list[j - 1];
    list[j] = c;
  }
};

// How a trail's margins scale to log-likelihood ratios.
struct Reliability {
  bool valid = false;
  float llrPerMargin = 0.0f;
};

Reliability AssessTrail(const BitTrail& trail, int usable) {
  Reliability r;
  // A decision's margin is about mean + noise for a right one and its
  // mirror for a wrong one; with Gaussian noise of variance v the
  // log-likelihood ratio of the decision is 2 mean margin / v. The variance
  // is floored so that a clean trail with a few weak decisions keeps
  // finite ratios.
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < usable; ++i) {
    sum += trail.Margin[i];
    sum2 += static_cast<double>(trail.Margin[i]) * trail.Margin[i];
  }
  const double mean = sum / usable;
  if (!(mean > 0.0)) return r;
  const double var = std::max(sum2 / usable - mean * mean, kLeastRelativeVariance * mean * mean);
  r.llrPerMargin = static_cast<float>(kLlrSlope * 2.0 * mean / var);
  r.valid = true;
  return r;
}

// The cost of "no decision but the flipped ones is wrong": the sum over the
// decisions of log(1 + e^-llr), common to a candidate's corrections, which
// makes the corrections of different candidates comparable.
double RightCost(const BitTrail& trail, const Reliability& rel, int usable) {
  double base = 0.0;
  for (int i = 0; i < usable; ++i)
    base += std::log1p(std::exp(-(kLlrOffset + rel.llrPerMargin * trail.Margin[i])));
  return base;
}

// The likelihood ratio of decision i being wrong against its being right
// (inverted for a flipped one).
double WrongRatio(const BitTrail& trail, const Reliability& rel, const int* flips, int count,
                  int i) {
  const double llr = kLlrOffset + rel.llrPerMargin * trail.Margin[i];
  const bool flipped = std::find(flips, flips + count, i) != flips + count;
  return std::exp(flipped ? llr : -llr);
}

// A frame's odds of being wrong, by the two ways it can be.
struct Odds {
  double bits = 0.0;  // through other wrong decisions
  double flag = 0.0;  // through a false closing flag
};

// The odds that the frame the trail gives with `flips` flipped passes its
// check and yet is not the one sent:
// - other wrong decisions: every pattern of differences from this
//   correction four or more decisions apart (fewer never pass the check),
//   each as likely as its decisions' margins say, of which one in 2^16
//   passes;
// - a false closing flag: a wrong decision among those that make the flag
//   (directly or through the descrambler's taps, 12 and 17 back) cut a
//   longer frame short, and the piece passed by chance, once in 2^16, at one
//   of about kFrameEnds places where a frame could have ended instead.
Odds WrongOdds(const BitTrail& trail, const Reliability& rel, int usable, const int* flips,
               int count) {
  // e[k]: the summed ratios of the patterns of k differences (e[4]: four or more).
  double e[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < usable; ++i) {
    const double r = WrongRatio(trail, rel, flips, count, i);
    e[4] += (e[3] + e[4]) * r;
    e[3] += e[2] * r;
    e[2] += e[1] * r;
    e[1] += e[0] * r;
  }
  const int end = std::min(trail.Count, kTrailBits);
  const int reach = trail.Scrambled ? 25 : 8;  // the flag and what its bits descramble from
  double flag = 0.0;
  for (int i = std::max(0, end - reach); i < end; ++i) {
    const int back = end - 1 - i;
    const bool makesFlag =
        back < 8 || (trail.Scrambled && ((back >= 12 && back < 20) || back >= 17));
    if (makesFlag) flag += WrongRatio(trail, rel, flips, count, i);
  }
  return {e[4] * 0x1.0p-16, kFrameEnds * flag * 0x1.0p-16};
}

// The odds of a frame with its boundaries as they were found: the closing
// flag's part unless another flag followed it, and kUnsureStartOdds for an
// opening flag that followed data (the decisions before it are not kept).
// The margins of AFSK decisions, judged by the fit above, look surer than
// they are: over 21 000 frames per layout and twist (10 to 18 dB) the odds of
// the recovered frames summed to a few hundredths of a frame, where one to
// three wrong ones came, each with odds between 4e-5 and 8e-5. So AFSK odds
// count ten times.
constexpr double kAfskOddsScale = 10.0;

double OddsScale(const Modem& st, int channel) {
  return IsAfskModemType(st.settings.ModemType[static_cast<std::size_t>(channel)]) ? kAfskOddsScale
                                                                                    : 1.0;
}

double FrameOdds(const Odds& o, bool startSure, bool endSure) {
  return o.bits + (endSure ? 0.0 : o.flag) + (startSure ? 0.0 : kUnsureStartOdds);
}

// Offers every correction of one held candidate whose cost is within the cap.
void OfferCorrections(const HeldCandidate& h, int index, float maxCost, CheapestCorrections& out) {
  const BitTrail& trail = h.Trail;
  // The closing flag's own decisions are left alone: flipping them only
  // breaks the flag.
  const int usable = trail.Count - 8;
  if (usable <= 0) return;
  const Reliability rel = AssessTrail(trail, usable);
  if (!rel.valid) return;
  const float llrPerMargin = rel.llrPerMargin;
  const double base = RightCost(trail, rel, usable);
  int weak[kWeakestDecisions];
  const int k = WeakestDecisions(trail.Margin, usable, kWeakestDecisions, weak);
  auto offer = [&](int count, int a, int b, int c) {
    Correction x;
    x.candidate = index;
    x.count = count;
    x.flips[0] = a;
    x.flips[1] = b;
    x.flips[2] = c;
    x.cost = static_cast<float>(base) + FlipCost(trail.Margin, llrPerMargin, x.flips, count);
    if (x.cost <= maxCost) out.Offer(x);
  };
  for (int j = 0; j < k; ++j) {
    const int i = weak[j];
    offer(1, i, 0, 0);
    if (i > 0) offer(2, i - 1, i, 0);
    if (i + 1 < usable) offer(2, i, i + 1, 0);
  }
  const int paired = std::min(k, kWeakestPaired);
  for (int x = 0; x < paired; ++x)
    for (int y = x + 1; y < paired; ++y) {
      if (weak[x] == weak[y] + 1 || weak[y] == weak[x] + 1) continue;  // offered as adjacent
      offer(2, weak[x], weak[y], 0);
    }
  const int tripled = std::min(k, kWeakestTripled);
  for (int x = 0; x < tripled; ++x)
    for (int y = x + 1; y < tripled; ++y)
      for (int z = y + 1; z < tripled; ++z) offer(3, weak[x], weak[y], weak[z]);
}

// Whether the correction was offered already from a candidate with the
// same bytes (it would give the same frame).
bool Repeats(const CheapestCorrections& cc, int upto, const Correction& c,
             const HeldCandidate* held) {
  for (int i = 0; i < upto; ++i) {
    const Correction& o = cc.list[i];
    if (o.count != c.count || o.candidate == c.candidate) continue;
    if (!std::equal(o.flips, o.flips + o.count, c.flips)) continue;
    if (held[o.candidate].Trail.Count == held[c.candidate].Trail.Count &&
        held[o.candidate].Failed == held[c.candidate].Failed)
      return true;
  }
  return false;
}

// One retry: the candidate's decisions of `c` flipped, descrambled,
// destuffed and checked. True when the frame passes (then in rs.Candidate).
bool Retry(RecoveryStore& rs, const HeldCandidate& h, const Correction& c, std::size_t minBytes) {
  ++rs.Retries;
  const BitTrail& trail = h.Trail;
  std::uint8_t* d = rs.Descrambled.data();
  Descramble(trail, d);
  for (int k = 0; k < c.count; ++k) FlipRaw(d, trail, c.flips[k]);
  Frame& f = rs.Candidate;
  if (!Destuff(trail, d, f) || f.size() < minBytes) return false;
  const std::size_t n = f.size();
  const auto got = static_cast<std::uint16_t>(f[n - 2] | (f[n - 1] << 8));
  return ComputeFcs(f, n - 2) == got && IsWellFormedAx25(f);
}

}  // namespace

RecoveryStore::RecoveryStore()
    : BitArena(std::make_unique_for_overwrite<std::uint8_t[]>((kTrailSlots + kHeldSlots) * kTrailBits)),
      MarginArena(std::make_unique_for_overwrite<float[]>((kTrailSlots + kHeldSlots) * kTrailBits)),
      Trails(kTrailSlots),
      HeldCandidates(kHeldSlots),
      PendingEnds(kTrailSlots),
      Descrambled(kTrailBits) {
  // Never touched, the trails of idle detectors cost no memory.
  for (std::size_t i = 0; i < kTrailSlots; ++i) {
    Trails[i].Bits = BitArena.get() + i * kTrailBits;
    Trails[i].Margin = MarginArena.get() + i * kTrailBits;
  }
  for (std::size_t i = 0; i < kHeldSlots; ++i) {
    HeldCandidates[i].Trail.Bits = BitArena.get() + (kTrailSlots + i) * kTrailBits;
    HeldCandidates[i].Trail.Margin = MarginArena.get() + (kTrailSlots + i) * kTrailBits;
  }
  for (PendingEnd& p : PendingEnds) p.Bytes.reserve(kMaxFrameBytes);
  Candidate.reserve(kMaxRecoveredBytes);
}

PendingEnd& RecoveryStore::Pending(int variant, int receiver) {
  return PendingEnds[static_cast<std::size_t>(variant) * kDemodReceivers +
                     static_cast<std::size_t>(receiver)];
}

BitTrail& RecoveryStore::Trail(int variant, int receiver) {
  return Trails[static_cast<std::size_t>(variant) * kDemodReceivers +
                static_cast<std::size_t>(receiver)];
}

HeldCandidate& RecoveryStore::Held(int variant, int receiver) {
  return HeldCandidates[static_cast<std::size_t>(variant) * kDemodReceivers +
                        static_cast<std::size_t>(receiver)];
}

bool RecoveryOn(const Modem& st, int channel) {
  return IsChannel(channel) && st.settings.BitRecovery[channel] == 1;
}

void AwaitFrameEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                   const Frame& frame) {
  PendingEnd& p = CollectorOf(st, channel).Recovery.Pending(variant, receiver);
  p.What = PendingEnd::kPassed;
  p.BitsLeft = 16;
  p.Bytes.assign(frame.begin(), frame.end());
  // A frame longer than the trail keeps is judged by the decisions kept.
  const int usable = std::min(trail.Count, kTrailBits) - 8;
  const Reliability rel = usable > 0 ? AssessTrail(trail, usable) : Reliability{};
  Odds o{1.0, 0.0};
  if (rel.valid) o = WrongOdds(trail, rel, usable, nullptr, 0);
  p.BitOdds = static_cast<float>(o.bits + (trail.StartSure ? 0.0 : kUnsureStartOdds));
  p.FlagOdds = static_cast<float>(o.flag);
}

void AwaitCandidateEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                       const Frame& failed) {
  if (!HoldFailedCandidate(st, channel, receiver, variant, trail, failed)) return;
  PendingEnd& p = CollectorOf(st, channel).Recovery.Pending(variant, receiver);
  p.What = PendingEnd::kHeld;
  p.BitsLeft = 16;
}

void WatchFrameEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                   PendingEnd& p) {
  if (--p.BitsLeft > 0) return;
  const bool sure = BoundaryNear(trail.Recent >> 16);
  if (p.What == PendingEnd::kPassed)
    CheckFrame(st, channel, receiver, variant, p.Bytes,
               static_cast<float>((p.BitOdds + (sure ? 0.0f : p.FlagOdds)) * OddsScale(st, channel)));
  else
    CollectorOf(st, channel).Recovery.Held(variant, receiver).EndSure = sure;
  p.What = PendingEnd::kNone;
}

void DropUntrustedFrames(Modem& st, int channel) {
  FrameCollector& dm = CollectorOf(st, channel);
  if (!RecoveryOn(st, channel)) return;
  KeepBlockFrames(dm, [&dm](std::size_t i) {
    if (dm.BlockOdds[i] <= dm.Recovery.MaxWrongOdds) return true;
    ++dm.Recovery.Untrusted;
    return false;
  });
}

bool IsWellFormedAx25(const Frame& frame) {
  const std::size_t n = frame.size();
  if (n < kMinAx25Bytes || n > kMaxRecoveredBytes) return false;
  std::size_t end = 0;  // just past the address field
  for (std::size_t base = 0; base < 70 && end == 0; base += 7) {
    if (base + 7 + 1 + 2 > n) return false;
    if (!ValidCallsign(frame.data() + base)) return false;
    if ((frame[base + 6] & 1) != 0) end = base + 7;
  }
  if (end < 14) return false;
  return KnownControl(frame[end], frame.data() + end + 1, n - 2 - end - 1);
}

bool HoldFailedCandidate(Modem& st, int channel, int receiver, int variant,
                         const BitTrail& trail, const Frame& failed) {
  const std::size_t minBytes = std::max<std::size_t>(kMinAx25Bytes, st.settings.RawPktMinLen);
  const std::size_t n = failed.size();
  if (n < minBytes || n > kMaxRecoveredBytes) return false;
  if (trail.Count > kTrailBits || trail.Count < static_cast<int>(8 * minBytes)) return false;
  if (!AddressNearlySound(failed)) return false;
  if (!ClosingFlagSound(trail)) return false;
  HeldCandidate& h = CollectorOf(st, channel).Recovery.Held(variant, receiver);
  h.Waiting = true;
  h.EndSure = false;
  h.Trail.StartSure = trail.StartSure;
  h.Receiver = receiver;
  h.Variant = variant;
  h.Trail.Scrambled = trail.Scrambled;
  h.Trail.Scrambler = trail.Scrambler;
  h.Trail.Hdlc = trail.Hdlc;
  h.Trail.Count = trail.Count;
  std::copy(trail.Bits, trail.Bits + trail.Count, h.Trail.Bits);
  std::copy(trail.Margin, trail.Margin + trail.Count, h.Trail.Margin);
  h.Failed.assign(failed.begin(), failed.end());
  ++CollectorOf(st, channel).Recovery.Candidates;
  return true;
}

void RecoverHeldCandidates(Modem& st, int channel) {
  FrameCollector& dm = CollectorOf(st, channel);
  RecoveryStore& rs = dm.Recovery;
  HeldCandidate* held = &rs.Held(0, 0);
  if (!RecoveryOn(st, channel)) {
    // Nothing is held while recovery is off; what was held before it was
    // turned off is dropped.
    for (std::size_t i = 0; i < kSlotsPerChannel; ++i) held[i].Waiting = false;
    rs.SpentCount = 0;
    return;
  }
  // Blocks are counted from 1; FrameBlock is the last that held a frame.
  const std::uint64_t block = ++rs.BlocksEnded;
  if (dm.BlockCount > 0) rs.FrameBlock = block;
  const std::uint64_t oneTransmission = OneTransmissionBlocks(st, channel);
  // A block is shorter than the shortest frame: the candidates that close
  // in it are copies of one transmission, one event.
  CheapestCorrections cc;
  cc.budget = std::clamp(rs.Budget, 1, kMaxBudget);
  int lead = -1;
  for (std::size_t i = 0; i < kSlotsPerChannel; ++i) {
    HeldCandidate& h = held[i];
    if (!h.Waiting) continue;
    // Whether a flag follows it is known in the next block: it waits for it.
    if (rs.PendingEnds[i].What == PendingEnd::kHeld) continue;
    h.Waiting = false;
    if (EventSettled(dm, h, oneTransmission)) continue;
    if (lead < 0) lead = static_cast<int>(i);
    OfferCorrections(h, static_cast<int>(i), rs.MaxCost, cc);
  }
  std::vector<Frame>& spent = rs.SpentEvents;
  rs.SpentCount = 0;
  if (lead < 0) return;
  // Its copies that close in the next block get no budget of their own.
  if (spent.empty()) spent.emplace_back();
  spent[0].assign(held[lead].Failed.begin(), held[lead].Failed.end());
  rs.SpentCount = 1;
  if (cc.count == 0) return;
  ++rs.Events;
  const std::size_t minBytes = std::max<std::size_t>(kMinAx25Bytes, st.settings.RawPktMinLen);
  for (int t = 0; t < cc.count; ++t) {
    const Correction& c = cc.list[t];
    if (Repeats(cc, t, c, held)) continue;
    const HeldCandidate& h = held[c.candidate];
    if (!Retry(rs, h, c, minBytes)) continue;
    // The first correction that passes ends the event: a frame that is
    // not sure enough is dropped rather than tried further.
    const int usable = h.Trail.Count - 8;
    const Odds o = WrongOdds(h.Trail, AssessTrail(h.Trail, usable), usable, c.flips, c.count);
    const double odds = FrameOdds(o, h.Trail.StartSure, h.EndSure) * OddsScale(st, channel);
    if (!(odds <= rs.MaxWrongOdds)) {
      ++rs.Untrusted;
      return;
    }
    CollectRecoveredFrame(st, channel, rs.Candidate, static_cast<float>(odds));
    rs.FrameBlock = block;
    if (h.Receiver == 0) st.demod.EmphasisHit[static_cast<std::size_t>(h.Variant)] = true;
    return;
  }
}

}  // namespace tw
