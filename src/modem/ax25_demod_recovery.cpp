// Bit recovery: retries of a failed frame candidate with its least reliable
// raw decisions flipped.
//
// A wrong phase estimate at one symbol spoils the two differential
// decisions it takes part in, but often only the closer of the two flips:
// so single decisions first, then adjacent pairs, then pairs and triples
// among the weakest. Each raw flip flips three descrambled bits (the descrambler
// looks 12 and 17 bits back), and a retry destuffs and checks the whole
// frame again, so that flips which move a stuffed bit are handled too.
#include "modem/ax25_demod_recovery.h"

#include <algorithm>
#include <cmath>

#include "modem/modem.h"
#include "modem/ax25_demod_internal.h"

namespace tw {

namespace {

constexpr std::size_t kTrailSlots =
    std::size_t{kDemodChannelSlots} * kEmphasisVariants * kDemodReceivers;
// The shortest AX.25 frame: two addresses, control and FCS.
constexpr std::size_t kMinAx25Bytes = 17;
constexpr std::size_t kMaxInfoBytes = 256;
// The weakest decisions whose pairs are tried after the singles and the
// adjacent pairs, and those whose triples are tried last.
constexpr int kWeakestPaired = 10;
constexpr int kWeakestTripled = 6;
// Bytes in which a corrupted frame may differ from one the block already
// holds and still count as a copy of it: one flipped raw decision spoils
// three descrambled bits over 18, two adjacent ones six over 19.
constexpr int kCopyDifferences = 4;
// Bad address bytes a candidate may have, all within this many bytes, and
// still be worth retrying.
constexpr int kBadAddressSpan = 4;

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

// Whether the block or the previous one holds a frame of the same length
// that differs from `f` in a few bytes only: the same frame, found already.
bool CopyHeld(const DemodState& dm, int channel, const Frame& f) {
  auto near = [&f](const std::vector<Frame>& list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const Frame& g = list[i];
      if (g.size() != f.size()) continue;
      int diff = 0;
      for (std::size_t j = 0; j < f.size() && diff <= kCopyDifferences; ++j) diff += g[j] != f[j];
      if (diff <= kCopyDifferences) return true;
    }
    return false;
  };
  return near(dm.BlockFrames[channel], dm.BlockCount[channel]) ||
         near(dm.PrevFrames[channel], dm.PrevCount[channel]);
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
// shows at the trail's last bit and nowhere before.
bool Destuff(const BitTrail& trail, const std::uint8_t* d, Frame& frame) {
  frame.clear();
  std::uint8_t hdlc = trail.Hdlc, ones = 0, count = 0, acc = 0;
  const int last = trail.Count - 1;
  for (int i = 0; i <= last; ++i) {
    const std::uint8_t out = d[i];
    hdlc = static_cast<std::uint8_t>((hdlc >> 1) | (out << 7));
    if ((hdlc & 0x7E) == 0x7E) return i == last;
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

// One retry with raw decisions a (and b, unless negative) flipped.
bool Retry(RecoveryStore& rs, const BitTrail& trail, std::size_t minBytes, int a, int b) {
  ++rs.Retries;
  std::uint8_t* d = rs.Descrambled.data();
  FlipRaw(d, trail, a);
  if (b >= 0) FlipRaw(d, trail, b);
  Frame& f = rs.Candidate;
  const bool closed = Destuff(trail, d, f);
  FlipRaw(d, trail, a);
  if (b >= 0) FlipRaw(d, trail, b);
  if (!closed || f.size() < minBytes) return false;
  const std::size_t n = f.size();
  if (ComputeFcs(f, n - 2) != static_cast<std::uint16_t>(f[n - 2] | (f[n - 1] << 8)))
    return false;
  return IsWellFormedAx25(f);
}

// The retries of one candidate in order, up to the budget; true when one
// recovers the frame (then in rs.Candidate).
bool RunRetries(RecoveryStore& rs, const BitTrail& trail, std::size_t minBytes) {
  // The closing flag's own decisions are left alone: flipping them only
  // breaks the flag.
  const int usable = trail.Count - 8;
  int weak[kWeakestDecisions];
  const int k = WeakestDecisions(trail.Margin, usable, kWeakestDecisions, weak);
  Descramble(trail, rs.Descrambled.data());
  int left = rs.Budget;
  auto attempt = [&](int a, int b) {
    if (left <= 0) return false;
    --left;
    return Retry(rs, trail, minBytes, a, b);
  };
  for (int j = 0; j < k; ++j)
    if (attempt(weak[j], -1)) return true;
  // Adjacent pairs: the weak decision with each neighbour, the weaker
  // neighbour first.
  for (int j = 0; j < k; ++j) {
    const int i = weak[j];
    const bool hasBefore = i > 0, hasAfter = i + 1 < usable;
    const bool afterFirst =
        hasAfter && (!hasBefore || trail.Margin[i + 1] < trail.Margin[i - 1]);
    if (afterFirst) {
      if (attempt(i, i + 1)) return true;
      if (hasBefore && attempt(i - 1, i)) return true;
    } else {
      if (hasBefore && attempt(i - 1, i)) return true;
      if (hasAfter && attempt(i, i + 1)) return true;
    }
  }
  const int paired = std::min(k, kWeakestPaired);
  for (int x = 0; x < paired; ++x)
    for (int y = x + 1; y < paired; ++y) {
      // Adjacent ones were tried already.
      if (weak[x] == weak[y] + 1 || weak[y] == weak[x] + 1) continue;
      if (attempt(weak[x], weak[y])) return true;
    }
  const int tripled = std::min(k, kWeakestTripled);
  std::uint8_t* d = rs.Descrambled.data();
  for (int x = 0; x < tripled; ++x)
    for (int y = x + 1; y < tripled; ++y)
      for (int z = y + 1; z < tripled; ++z) {
        if (left <= 0) return false;
        FlipRaw(d, trail, weak[z]);
        const bool ok = attempt(weak[x], weak[y]);
        FlipRaw(d, trail, weak[z]);
        if (ok) return true;
      }
  return false;
}

}  // namespace

RecoveryStore::RecoveryStore()
    : BitArena(std::make_unique_for_overwrite<std::uint8_t[]>(kTrailSlots * kTrailBits)),
      MarginArena(std::make_unique_for_overwrite<float[]>(kTrailSlots * kTrailBits)),
      Trails(kTrailSlots),
      Descrambled(kTrailBits) {
  // Never touched, the trails of idle detectors cost no memory.
  for (std::size_t i = 0; i < kTrailSlots; ++i) {
    Trails[i].Bits = BitArena.get() + i * kTrailBits;
    Trails[i].Margin = MarginArena.get() + i * kTrailBits;
  }
  Candidate.reserve(kMaxRecoveredBytes);
}

BitTrail& RecoveryStore::Trail(int channel, int variant, int receiver) {
  return Trails[(static_cast<std::size_t>(channel) * kEmphasisVariants +
                 static_cast<std::size_t>(variant)) *
                    kDemodReceivers +
                static_cast<std::size_t>(receiver)];
}

bool RecoveryOn(const Modem& st, int channel) {
  return channel >= 1 && channel < kDemodChannelSlots && st.settings.BitRecovery[channel] == 1;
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

bool RecoverFrame(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                  const Frame& failed) {
  DemodState& dm = st.demod;
  const std::size_t minBytes = std::max<std::size_t>(kMinAx25Bytes, st.settings.RawPktMinLen);
  const std::size_t n = failed.size();
  if (n < minBytes || n > kMaxRecoveredBytes) return false;
  if (trail.Count > kTrailBits || trail.Count < static_cast<int>(8 * minBytes)) return false;
  if (!AddressNearlySound(failed) || CopyHeld(dm, channel, failed)) return false;
  RecoveryStore& rs = dm.Recovery;
  ++rs.Candidates;
  if (!RunRetries(rs, trail, minBytes)) return false;
  CollectRecoveredFrame(st, channel, rs.Candidate);
  if (receiver == 0 && variant >= 0 && variant < kEmphasisVariants) dm.EmphasisHit[variant] = true;
  return true;
}

}  // namespace tw
