// Receive kernels: the symbol clock and the phase energies.
// Written over eight-float vectors so that each output keeps the order of its
// own sum while eight outputs run at once. The hot kernels are built for AVX2
// and for the baseline instruction set with the same results
// (kernel_vectors.h); those that compare, select or shuffle, or need many
// registers, also come in four-float forms (the template argument W, the
// float width of their vectors), which machines with 128-bit vectors run: the
// same operations on each lane, in halves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modem/demod_kernels.h"
#include "modem/kernel_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

using namespace kernels;

int AdvanceSymbolClock(float& symClock, float step, int symPos, int avail, bool& ended) {
  // One float addition per sample, as the clock runs: counting the additions
  // of a binade in integers was tried and lost to the branches it needs.
  const int limit = std::min(avail, 256 - symPos);
  float c = symClock;
  int k = 0;
  ended = false;
  while (k < limit) {
    ++k;
    c += step;
    if (!(c < 1.0f)) {
      ended = true;
      break;
    }
  }
  symClock = c;
  return k;
}

namespace {

TW_KERNEL_INLINE void KeepHigher(V8& a, const V8& b) { a = a > b ? a : b; }
TW_KERNEL_INLINE void KeepLower(I8& a, const I8& b) { a = a < b ? a : b; }

// h gets the highest of the eight floats of v (none of them NaN) in every
// lane, by halving.
TW_KERNEL_INLINE void SpreadHighest(const V8& v, V8& h) {
  h = v;
  KeepHigher(h, __builtin_shufflevector(h, h, 4, 5, 6, 7, 0, 1, 2, 3));
  KeepHigher(h, __builtin_shufflevector(h, h, 2, 3, 0, 1, 6, 7, 4, 5));
  KeepHigher(h, __builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6));
}

// The highest of eight floats (none of them NaN).
TW_KERNEL_INLINE float Highest(const V8& v) {
  V8 h;
  SpreadHighest(v, h);
  return h[0];
}

// Of eight lanes each holding its highest value and the first position of
// it (or -1), the overall highest value and the lowest position holding it
// (-1 when no lane holds one); by halving, without branches, as which lane
// wins is anybody's guess. No value here is NaN.
TW_KERNEL_INLINE int FirstOfHighest(const V8& top, const I8& where, float& high) {
  V8 h;
  SpreadHighest(top, h);
  I8 low = ((top == h) & (where >= 0)) ? where : I8{} + 0x7FFFFFFF;
  KeepLower(low, __builtin_shufflevector(low, low, 4, 5, 6, 7, 0, 1, 2, 3));
  KeepLower(low, __builtin_shufflevector(low, low, 2, 3, 0, 1, 6, 7, 4, 5));
  KeepLower(low, __builtin_shufflevector(low, low, 1, 0, 3, 2, 5, 4, 7, 6));
  high = h[0];
  return low[0] != 0x7FFFFFFF ? low[0] : -1;
}

// The same for four lanes.
TW_KERNEL_INLINE int FirstOfHighest(const V4& top, const I4& where, float& high) {
  V4 h = top;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  I4 low = ((top == h) & (where >= 0)) ? where : I4{} + 0x7FFFFFFF;
  const I4 lowSwapped = __builtin_shufflevector(low, low, 2, 3, 0, 1);
  low = low < lowSwapped ? low : lowSwapped;
  const I4 lowAdjacent = __builtin_shufflevector(low, low, 1, 0, 3, 2);
  low = low < lowAdjacent ? low : lowAdjacent;
  high = h[0];
  return low[0] != 0x7FFFFFFF ? low[0] : -1;
}

template <int W>
TW_KERNEL_INLINE int UpdatePhaseEnergyIn(float* e, const float* m, int n, float level) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  typedef typename L::I I;
  // One pass: each vector lane keeps the first position of its highest new
  // value above `level` (a strict comparison, which skips NaN like the
  // running search); the lowest position among the lanes holding the overall
  // highest value is then the first of the highest values.
  float top = level;
  int at = -1;
  int j = 0;
  if (n >= W) {
    F t = F{} + level;
    I where = I{} - 1;
    I pos;
    for (int l = 0; l < W; ++l) pos[l] = l;
    for (; j + W <= n; j += W) {
      F old, mag;
      L::Load(e + j, old);
      L::Load(m + j, mag);
      const F v = 0.95f * old + 0.05f * mag;
      L::Store(e + j, v);
      const I higher = v > t;
      t = higher ? v : t;
      where = higher ? pos : where;
      pos += W;
    }
    float high = level;
    at = FirstOfHighest(t, where, high);
    if (at >= 0) top = high;
  }
  for (; j < n; ++j) {
    const float v = 0.95f * e[j] + 0.05f * m[j];
    e[j] = v;
    if (v > top) {
      top = v;
      at = j;
    }
  }
  return at;
}

TW_WIDE_KERNEL int UpdatePhaseEnergyWide(float* e, const float* m, int n, float level) {
  return UpdatePhaseEnergyIn<8>(e, m, n, level);
}

}  // namespace

int UpdatePhaseEnergy(float* e, const float* m, int n, float level) {
  if (WideVectors()) return UpdatePhaseEnergyWide(e, m, n, level);
  return UpdatePhaseEnergyIn<4>(e, m, n, level);
}

// Bit l set where lane l of the mask is all ones.
TW_KERNEL_INLINE int MaskBits(const I8& mask) {
#if defined(__SSE2__)
  // Two four-lane halves: movmskps is in every clone's instruction set. The
  // halves are copied out of the vector's bytes, which extracts the upper
  // one instead of permuting it down.
  __m128 a, b;
  std::memcpy(&a, &mask, sizeof a);
  std::memcpy(&b, reinterpret_cast<const char*>(&mask) + sizeof a, sizeof b);
  return _mm_movemask_ps(a) | _mm_movemask_ps(b) << 4;
#else
  int bits = 0;
  for (int l = 0; l < 8; ++l)
    if (mask[l] != 0) bits |= 1 << l;
  return bits;
#endif
}

TW_KERNEL_INLINE int MaskBits(const I4& mask) {
#if defined(__SSE2__)
  __m128 a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm_movemask_ps(a);
#else
  int bits = 0;
  for (int l = 0; l < 4; ++l)
    if (mask[l] != 0) bits |= 1 << l;
  return bits;
#endif
}

namespace {

// Whether any lane of H masks is set.
template <class I, int H>
TW_KERNEL_INLINE bool AnySet(const I (&mask)[H]) {
  I any = mask[0];
#pragma GCC unroll 2
  for (int h = 1; h < H; ++h) any |= mask[h];
  return MaskBits(any) != 0;
}

// The eight clocks in H vectors of W.
template <int W>
TW_KERNEL_INLINE void AdvanceLaneClocksIn(float* clock, const int* limit, float step, int* taken) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  typedef typename L::I I;
  constexpr int H = 8 / W;
  // Every clock keeps adding, so a lane's only chain from one sample to the
  // next is one addition; its count and clock are caught when it stops.
  F c[H], stopped[H];
  I lim[H], k[H], open[H];
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    L::Load(clock + W * h, c[h]);
    stopped[h] = c[h];
    L::Load(limit + W * h, lim[h]);
    k[h] = I{};
    open[h] = lim[h] > 0;
  }
  int first = 0x7FFFFFFF;  // the lowest limit of a running lane
  for (int l = 0; l < 8; ++l)
    if (limit[l] > 0) first = std::min(first, limit[l]);
  const F vstep = F{} + step;
  const F one = F{} + 1.0f;
  // Before the lowest limit only the clocks can stop a lane. Eight samples
  // run between the tests whether any lane still runs: the test costs more
  // than a sample, and samples after the last lane stopped change nothing.
  int n = 0;
  for (; n + 8 < first && AnySet(open); n += 8) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        c[h] += vstep;
        const I running = c[h] < one;
        k[h] -= open[h];  // open lanes count this sample
        stopped[h] = (open[h] & ~running) != 0 ? c[h] : stopped[h];
        open[h] &= running;
      }
    }
  }
  // Then the limits too, still eight samples between the tests.
  while (AnySet(open)) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        c[h] += vstep;
        k[h] -= open[h];
        const I hit = ~(c[h] < one) | (k[h] >= lim[h]);
        stopped[h] = (open[h] & hit) != 0 ? c[h] : stopped[h];
        open[h] &= ~hit;
      }
    }
  }
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    L::Store(clock + W * h, stopped[h]);
    L::Store(taken + W * h, k[h]);
  }
}

TW_WIDE_KERNEL void AdvanceLaneClocksWide(float* clock, const int* limit, float step,
                                          int* taken) {
  AdvanceLaneClocksIn<8>(clock, limit, step, taken);
}

}  // namespace

void AdvanceLaneClocks(float* clock, const int* limit, float step, int* taken) {
  if (WideVectors())
    AdvanceLaneClocksWide(clock, limit, step, taken);
  else
    AdvanceLaneClocksIn<4>(clock, limit, step, taken);
}

namespace {

// The first of the n floats from p equal to `value`, which one of them is.
TW_KERNEL_INLINE int FirstEqual(const float* p, int n, float value) {
  const V8 want = V8{} + value;
  for (int j = 0;; j += 64) {
    // Up to eight vectors' equalities in one word, then one bit scan: no
    // branch on where the value sits among them.
    std::uint64_t bits = 0;
    const int end = std::min(n - j, 64);
    for (int i = 0; i < end; i += 8)
      bits |= static_cast<std::uint64_t>(MaskBits(TW_CV8(p + j + i) == want)) << i;
    if (end < 64) bits &= (std::uint64_t{1} << end) - 1;
    if (bits != 0) return j + __builtin_ctzll(bits);
  }
}

// One vector of a symbol's energies, lanes chosen by position: reached
// positions grow by their magnitudes, those up to the decay's end only decay,
// the rest stay. `v` gets the new values, `candidate` the same where reached
// and `floor` elsewhere.
template <class V, class I>
TW_KERNEL_INLINE void MaskedEnergy(const V& old, const V& mag, const I& rel, const I& reach,
                                   const I& decays, const V& floor, V& v, V& candidate) {
  const V decayed = 0.95f * old;
  const V grown = decayed + 0.05f * mag;
  const I taken = rel < reach;
  v = taken ? grown : (rel < decays ? decayed : old);
  candidate = taken ? v : floor;
}

// EndSymbolEnergy for a symbol whose positions and decay end within 44 of
// symPos (five eight-float vectors and a four-float one), the first four
// wholly reached (k >= 32). Symbols at the default rate take this path.
TW_KERNEL_INLINE int EndShortSymbol(float* p, const float* m, int k, int decayEnd, float level,
                                    float& high) {
  const V8 floor = V8{} + level;
  // Two running maxima, so that the comparisons chain only every other vector.
  // A strict comparison against the carried peak keeps NaN out.
  V8 t[2] = {floor, floor};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // 0.95 e + 0.05 m, as the masked form computes it.
    const V8 v = 0.95f * TW_CV8(p + 8 * i) + 0.05f * TW_CV8(m + 8 * i);
    TW_V8(p + 8 * i) = v;
    t[i & 1] = v > t[i & 1] ? v : t[i & 1];
  }
  const I8 reach = I8{} + k;
  const I8 decays = I8{} + decayEnd;
  // Loaded into locals first: the packed wrappers may not bind to references.
  const V8 old = TW_CV8(p + 32), mag = TW_CV8(m + 32);
  V8 v, c;
  MaskedEnergy(old, mag, I8{32, 33, 34, 35, 36, 37, 38, 39}, reach, decays, floor, v, c);
  TW_V8(p + 32) = v;
  t[0] = c > t[0] ? c : t[0];
  const V4 old4 = TW_CV4(p + 40), mag4 = TW_CV4(m + 40);
  V4 v4, c4;
  MaskedEnergy(old4, mag4, I4{40, 41, 42, 43}, I4{} + k, I4{} + decayEnd, V4{} + level, v4, c4);
  TW_V4(p + 40) = v4;
  KeepHigher(t[0], t[1]);
  V4 h = __builtin_shufflevector(t[0], t[0], 0, 1, 2, 3);
  const V4 upper = __builtin_shufflevector(t[0], t[0], 4, 5, 6, 7);
  h = h > upper ? h : upper;
  h = h > c4 ? h : c4;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  high = h[0];
  if (!(high > level)) return -1;
  // Where it first occurs, among the values just stored: one bit per
  // position, then one bit scan.
  const V8 want = V8{} + high;
  std::uint64_t bits = 0;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i)
    bits |= static_cast<std::uint64_t>(MaskBits(TW_CV8(p + 8 * i) == want)) << (8 * i);
  bits |= static_cast<std::uint64_t>(MaskBits(TW_CV4(p + 40) == (V4{} + high))) << 40;
  return __builtin_ctzll(bits & ((std::uint64_t{1} << k) - 1));
}

}  // namespace

namespace {

// The highest of four floats (none of them NaN).
TW_KERNEL_INLINE float Highest(const V4& v) {
  V4 h = v;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  return h[0];
}

// The first of the n floats from p equal to `value`, which one of them is;
// four at a time.
TW_KERNEL_INLINE int FirstEqual4(const float* p, int n, float value) {
  const V4 want = V4{} + value;
  for (int j = 0;; j += 64) {
    std::uint64_t bits = 0;
    const int end = std::min(n - j, 64);
    for (int i = 0; i < end; i += 4)
      bits |= static_cast<std::uint64_t>(MaskBits(TW_CV4(p + j + i) == want)) << i;
    if (end < 64) bits &= (std::uint64_t{1} << end) - 1;
    if (bits != 0) return j + __builtin_ctzll(bits);
  }
}

// EndSymbolEnergy in four-float vectors: the masked pass with two running
// maxima, so that the comparisons chain only every other vector.
int EndSymbolEnergyNarrow(float* e, int symPos, const float* m, int k, int maxPos, float level,
                          float* peak) {
  const int decayEnd = maxPos + 1 - symPos;
  const int span = std::max(k, decayEnd);
  float* p = e + symPos;
  const V4 floor = V4{} + level;
  V4 t[2] = {floor, floor};
  int j = 0;
  // Positions the symbol reached in whole vectors need no masks.
  for (; j + 8 <= k; j += 8) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const V4 v = 0.95f * TW_CV4(p + j + 4 * h) + 0.05f * TW_CV4(m + j + 4 * h);
      TW_V4(p + j + 4 * h) = v;
      t[h] = v > t[h] ? v : t[h];
    }
  }
  I4 rel = I4{0, 1, 2, 3} + j;
  const I4 reach = I4{} + k;
  const I4 decays = I4{} + decayEnd;
  for (; j + 4 < span; j += 8) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const V4 old = TW_CV4(p + j + 4 * h), mag = TW_CV4(m + j + 4 * h);
      V4 v, c;
      MaskedEnergy(old, mag, rel, reach, decays, floor, v, c);
      TW_V4(p + j + 4 * h) = v;
      t[h] = c > t[h] ? c : t[h];
      rel += 4;
    }
  }
  if (j < span) {
    const V4 old = TW_CV4(p + j), mag = TW_CV4(m + j);
    V4 v, c;
    MaskedEnergy(old, mag, rel, reach, decays, floor, v, c);
    TW_V4(p + j) = v;
    t[0] = c > t[0] ? c : t[0];
  }
  t[0] = t[0] > t[1] ? t[0] : t[1];
  const float high = Highest(t[0]);
  if (!(high > level)) return -1;
  if (peak != nullptr) *peak = high;
  return FirstEqual4(p, k, high);
}

TW_WIDE_KERNEL int EndSymbolEnergyWide(float* e, int symPos, const float* m, int k, int maxPos,
                                       float level, float* peak) {
  // The positions the symbol reached take the new magnitudes, those from its
  // end to maxPos only decay, the rest stay; all in whole vectors with the
  // lanes chosen by masks, so the symbol's length costs no branch. Lanes
  // past the symbol read whatever follows m and never use it. The pass
  // carries only the highest new value; where it first occurs is looked up
  // afterwards among the values just stored, which costs less than carrying
  // each lane's position through the pass.
  const int decayEnd = maxPos + 1 - symPos;
  const int span = std::max(k, decayEnd);
  float* p = e + symPos;
  // One short form only: with a second one for symbols begun in an earlier
  // stretch, the compiler starts both before the branch and runs out of
  // registers.
  float high = level;
  if (k >= 32 && span <= 44) {
    const int at = EndShortSymbol(p, m, k, decayEnd, level, high);
    if (at >= 0 && peak != nullptr) *peak = high;
    return at;
  }
  const V8 floor = V8{} + level;
  V8 t = floor;
  I8 rel = I8{0, 1, 2, 3, 4, 5, 6, 7};
  const I8 reach = I8{} + k;
  const I8 decays = I8{} + decayEnd;
  for (int j = 0; j < span; j += 8) {
    const V8 old = TW_CV8(p + j);
    const V8 grown = 0.95f * old + 0.05f * TW_CV8(m + j);
    const V8 decayed = 0.95f * old;
    const I8 taken = rel < reach;
    const V8 v = taken ? grown : (rel < decays ? decayed : old);
    TW_V8(p + j) = v;
    // A strict comparison: NaN and values not above the carried peak stay out.
    const V8 candidate = taken ? v : floor;
    t = candidate > t ? candidate : t;
    rel += 8;
  }
  high = Highest(t);
  if (!(high > level)) return -1;
  if (peak != nullptr) *peak = high;
  return FirstEqual(p, k, high);
}

}  // namespace

int EndSymbolEnergy(float* e, int symPos, const float* m, int k, int maxPos, float level,
                    float* peak) {
  if (WideVectors()) return EndSymbolEnergyWide(e, symPos, m, k, maxPos, level, peak);
  return EndSymbolEnergyNarrow(e, symPos, m, k, maxPos, level, peak);
}

}  // namespace tw
