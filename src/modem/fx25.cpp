// FX.25 codes, transmission builder, frame extraction and block decoder.
#include "modem/fx25.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if TW_HAVE_FEC
extern "C" {
#include <fec.h>
}
#endif

namespace tw {

namespace {

constexpr std::uint8_t kFlag = 0x7E;

// Bits packed into bytes least significant bit first.
class BitPacker {
 public:
  BitPacker(std::uint8_t* bytes, std::size_t capacity) : bytes_(bytes), capacity_(capacity) {}
  // False once the bytes are full.
  bool Put(int bit) {
    if (bits_ >= 8 * capacity_) return false;
    if (bit) bytes_[bits_ >> 3] = static_cast<std::uint8_t>(bytes_[bits_ >> 3] | (1u << (bits_ & 7)));
    ++bits_;
    return true;
  }
  bool PutFlagBit(int index) { return Put((kFlag >> (index & 7)) & 1); }
  std::size_t Bits() const { return bits_; }

 private:
  std::uint8_t* bytes_;
  std::size_t capacity_;
  std::size_t bits_ = 0;
};

// The frame between flags, stuffed, as bits into the packer; false when it
// does not fit.
bool PackStuffedFrame(BitPacker& out, ByteView frame) {
  for (int i = 0; i < 8; ++i)
    if (!out.PutFlagBit(i)) return false;
  int ones = 0;
  for (std::uint8_t byte : frame) {
    for (int k = 0; k < 8; ++k) {
      const int bit = (byte >> k) & 1;
      if (!out.Put(bit)) return false;
      ones = bit ? ones + 1 : 0;
      if (ones == 5) {
        if (!out.Put(0)) return false;
        ones = 0;
      }
    }
  }
  for (int i = 0; i < 8; ++i)
    if (!out.PutFlagBit(i)) return false;
  return true;
}

// Bytes the frame takes between and with its flags, stuffed.
std::size_t StuffedBytes(ByteView frame) {
  std::size_t bits = 16;
  int ones = 0;
  for (std::uint8_t byte : frame)
    for (int k = 0; k < 8; ++k) {
      ++bits;
      ones = (byte >> k) & 1 ? ones + 1 : 0;
      if (ones == 5) {
        ++bits;
        ones = 0;
      }
    }
  return (bits + 7) / 8;
}

// The received block in its full codeword, the shortened part zero.
void LayOutWord(const Fx25Code& code, const std::uint8_t* block, std::uint8_t* word) {
  const int check = code.CheckBytes();
  std::memcpy(word, block, static_cast<std::size_t>(code.DataBytes));
  std::memset(word + code.DataBytes, 0,
              static_cast<std::size_t>(kFx25FullBlock - check - code.DataBytes));
  std::memcpy(word + kFx25FullBlock - check, block + code.DataBytes,
              static_cast<std::size_t>(check));
}

// A corrected word is taken only when the unsent part stayed zero: a
// correction there means the decoder found a different codeword.
bool ShortenedPartZero(const Fx25Code& code, const std::uint8_t* word) {
  for (int i = code.DataBytes; i < kFx25FullBlock - code.CheckBytes(); ++i)
    if (word[i] != 0) return false;
  return true;
}

// Bytes of the sent block that differ between the received block and the word.
int ChangedBytes(const Fx25Code& code, const std::uint8_t* block, const std::uint8_t* word) {
  int changed = 0;
  for (int i = 0; i < code.BlockBytes; ++i)
    if (block[i] != word[Fx25FullPosition(code, i)]) ++changed;
  return changed;
}

bool FcsPasses(const Frame& frame) {
  const std::size_t n = frame.size();
  if (n < 3) return false;
  const auto got = static_cast<std::uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
  return ComputeFcs(frame, n - 2) == got;
}

// The word's frame, when the word is acceptable and the frame passes its FCS.
bool TakeFrame(const Fx25Code& code, const std::uint8_t* word, Frame& frame) {
  return ShortenedPartZero(code, word) && ExtractFx25Frame(word, code.DataBytes, frame) &&
         FcsPasses(frame);
}

// The chance that a decision with margin m is wrong, for margins spread
// about their mean as a Gaussian decision's are: 1 / (1 + e^(2 mean m / var)).
void ErrorChances(const Fx25Receiver& rx, int bits, float* chance) {
  const float* raw = rx.Raw.data() + kFx25Lead;
  double sum = 0.0, squares = 0.0;
  for (int i = 0; i < bits; ++i) {
    sum += raw[i];
    squares += static_cast<double>(raw[i]) * raw[i];
  }
  const double mean = sum / bits;
  const double var = squares / bits - mean * mean;
  const float scale = var > 0.0 ? static_cast<float>(2.0 * mean / var) : 0.0f;
  const int from = rx.Scrambled ? 0 : kFx25Lead;
  for (int i = from; i < kFx25Lead + bits; ++i)
    chance[i] = 1.0f / (1.0f + std::exp(std::min(scale * rx.Raw[static_cast<std::size_t>(i)], 80.0f)));
}

// The raw decisions byte i depends on, as [first, last] index pairs into
// Raw: its own bits', and with a scrambler those 12 and 17 bits back.
struct RawSpans {
  int count;
  int first[2];
  int last[2];
};
RawSpans SpansOfByte(const Fx25Receiver& rx, int i) {
  const int own = kFx25Lead + 8 * i;
  if (!rx.Scrambled) return {1, {own, 0}, {own + 7, 0}};
  return {2, {own - 17, own}, {own - 5, own + 7}};
}

// The `count` least sure raw decisions of the block, as indexes into Raw
// from the least sure on, into `weak`; returns how many there are.
int WeakestDecisions(const Fx25Receiver& rx, int bits, int count, int* weak) {
  int n = 0;
  for (int i = rx.Scrambled ? 0 : kFx25Lead; i < kFx25Lead + bits; ++i) {
    const float m = rx.Raw[static_cast<std::size_t>(i)];
    if (count == 0 || (n == count && m >= rx.Raw[static_cast<std::size_t>(weak[n - 1])])) continue;
    int j = n < count ? n++ : n - 1;
    for (; j > 0 && rx.Raw[static_cast<std::size_t>(weak[j - 1])] > m; --j) weak[j] = weak[j - 1];
    weak[j] = i;
  }
  return n;
}

// Turns the raw decision at Raw index `raw` over in the laid-out word: the
// bits that came from it (with a scrambler, it and those 12 and 17 later).
void FlipDecision(const Fx25Code& code, const Fx25Receiver& rx, int raw, std::uint8_t* word) {
  const int bits = 8 * code.BlockBytes;
  const int first = raw - kFx25Lead;
  for (int t : {first, first + 12, first + 17}) {
    if (t >= 0 && t < bits)
      word[Fx25FullPosition(code, t >> 3)] ^= static_cast<std::uint8_t>(1u << (t & 7));
    if (!rx.Scrambled) break;
  }
}

// Orders the sent bytes from the least sure on into work.Order (ties in
// block order).
void RankBytes(const Fx25Code& code, const Fx25Receiver& rx, Fx25Ranking ranking,
               Fx25DecodeWork& work) {
  const int bits = 8 * code.BlockBytes;
  float* chance = work.Chance.data();
  if (ranking == Fx25Ranking::ErrorChance) ErrorChances(rx, bits, chance);
  for (int i = 0; i < code.BlockBytes; ++i) {
    const RawSpans s = SpansOfByte(rx, i);
    const bool chances = ranking == Fx25Ranking::ErrorChance;
    float doubt = chances ? 0.0f : -HUGE_VALF;
    for (int k = 0; k < s.count; ++k)
      for (int j = s.first[k]; j <= s.last[k]; ++j)
        doubt = chances ? doubt + chance[j] : std::max(doubt, -rx.Raw[static_cast<std::size_t>(j)]);
    work.Doubt[static_cast<std::size_t>(i)] = doubt;
  }
  int* order = work.Order.data();
  for (int i = 0; i < code.BlockBytes; ++i) order[i] = i;
  const float* doubt = work.Doubt.data();
  std::sort(order, order + code.BlockBytes,
            [doubt](int a, int b) { return doubt[a] > doubt[b] || (doubt[a] == doubt[b] && a < b); });
}

// A slip of the bit clock: the received bit at `at` was taken twice
// (`extra`), or one was lost before it.
struct Slip {
  int at;
  bool extra;
};

// The block's bits with the slips (in order of `at`) undone into `out`: a
// bit taken twice is dropped, a lost one stands in as 0; the bits a slip
// pushes past the block's end or leaves missing there come out 0.
void Realign(const Fx25Code& code, const std::uint8_t* block, const Slip* slips, int count, std::uint8_t* out) {
  const int bits = 8 * code.BlockBytes;
  std::memset(out, 0, static_cast<std::size_t>(code.BlockBytes));
  int in = 0, next = 0;
  for (int o = 0; o < bits;) {
    if (next < count && in == slips[next].at) {
      if (slips[next++].extra) {
        ++in;
      } else {
        ++o;
      }
      continue;
    }
    if (in < bits && ((block[in >> 3] >> (in & 7)) & 1)) out[o >> 3] = static_cast<std::uint8_t>(out[o >> 3] | (1u << (o & 7)));
    ++o;
    ++in;
  }
}

// Errors alone on the block realigned for the slips; the last byte, which
// a bit taken twice leaves short, erased.
bool DecodeRealigned(const Fx25Codecs& codecs, const Fx25Receiver& rx, const Slip* slips, int count,
                     Fx25DecodeWork& work, Fx25Decoded& out) {
  const Fx25Code& code = kFx25Codes[static_cast<std::size_t>(rx.Code)];
  Realign(code, rx.Block.data(), slips, count, work.Realigned.data());
  std::uint8_t* word = work.Word.data();
  LayOutWord(code, work.Realigned.data(), word);
  bool extra = false;
  for (int i = 0; i < count; ++i) extra = extra || slips[i].extra;
  work.Positions[0] = kFx25FullBlock - 1;
  if (codecs.Decode(code.CheckBytes(), word, work.Positions.data(), extra ? 1 : 0) < 0 ||
      !TakeFrame(code, word, out.frame))
    return false;
  out.Corrected = ChangedBytes(code, rx.Block.data(), word);
  out.Erased = true;
  return true;
}

// A slipped bit clock, undone: the clock takes a bit twice or loses one
// where the level difference crosses zero at the decision, so the least
// sure decisions are where slips sit. One slip at each of the
// kFx25SlipSites least sure, either way; two bits taken twice at any two
// of the kFx25SlipPairSites least sure; then one slip every
// checkBytes / 8 bytes, either way, which leaves the bytes between a try
// and the slip well within what errors alone correct.
bool DecodeSlipped(const Fx25Codecs& codecs, const Fx25Receiver& rx, Fx25DecodeWork& work, Fx25Decoded& out) {
  const Fx25Code& code = kFx25Codes[static_cast<std::size_t>(rx.Code)];
  const int sites = WeakestDecisions(rx, 8 * code.BlockBytes, kFx25SlipSites, work.Sites.data());
  int* site = work.Sites.data();
  for (int i = 0; i < sites; ++i) site[i] -= kFx25Lead;
  for (int i = 0; i < sites; ++i)
    for (bool extra : {true, false}) {
      const Slip one{site[i], extra};
      if (DecodeRealigned(codecs, rx, &one, 1, work, out)) return true;
    }
  for (int i = 0; i < std::min(sites, kFx25SlipPairSites); ++i)
    for (int j = i + 1; j < std::min(sites, kFx25SlipPairSites); ++j) {
      if (std::abs(site[i] - site[j]) < 2) continue;  // the two bits of one weak decision
      const Slip two[2] = {{std::min(site[i], site[j]), true}, {std::max(site[i], site[j]), true}};
      if (DecodeRealigned(codecs, rx, two, 2, work, out)) return true;
    }
  const int step = std::max(1, code.CheckBytes() / 8);
  for (int byte = 0; byte < code.BlockBytes; byte += step)
    for (bool extra : {true, false}) {
      const Slip one{8 * byte, extra};
      if (DecodeRealigned(codecs, rx, &one, 1, work, out)) return true;
    }
  return false;
}

}  // namespace

int MatchFx25Tag(std::uint64_t window) {
  for (std::uint32_t c = Fx25TagCandidates(window); c != 0; c &= c - 1) {
    const int i = std::countr_zero(c);
    if (std::popcount(window ^ kFx25Codes[static_cast<std::size_t>(i)].Tag) <= kFx25TagTolerance)
      return i;
  }
  return -1;
}

int ChooseFx25Code(int checkBytes, std::size_t dataBytes) {
  int best = -1;
  for (int i = 0; i < kFx25CodeCount; ++i) {
    const Fx25Code& c = kFx25Codes[static_cast<std::size_t>(i)];
    if (c.CheckBytes() != checkBytes || static_cast<std::size_t>(c.DataBytes) < dataBytes) continue;
    if (best < 0 || c.DataBytes < kFx25Codes[static_cast<std::size_t>(best)].DataBytes) best = i;
  }
  return best;
}

#if TW_HAVE_FEC
namespace {

// Index of a check-byte count in kFx25CheckChoices, or -1.
int CheckIndex(int checkBytes) {
  for (std::size_t i = 0; i < kFx25CheckChoices.size(); ++i)
    if (kFx25CheckChoices[i] == checkBytes) return static_cast<int>(i);
  return -1;
}

}  // namespace

Fx25Codecs::Fx25Codecs() {
  for (std::size_t i = 0; i < kFx25CheckChoices.size(); ++i)
    rs_[i] = init_rs_char(8, 0x11D, 1, 1, kFx25CheckChoices[i], 0);
}

Fx25Codecs::~Fx25Codecs() {
  for (void* rs : rs_)
    if (rs) free_rs_char(rs);
}

bool Fx25Codecs::Available() const {
  return std::all_of(rs_.begin(), rs_.end(), [](void* rs) { return rs != nullptr; });
}

void Fx25Codecs::Encode(int checkBytes, const std::uint8_t* word, std::uint8_t* check) const {
  const int i = CheckIndex(checkBytes);
  if (i < 0 || !rs_[static_cast<std::size_t>(i)]) return;
  // The library reads the data without changing it.
  encode_rs_char(rs_[static_cast<std::size_t>(i)], const_cast<std::uint8_t*>(word), check);
}

int Fx25Codecs::Decode(int checkBytes, std::uint8_t* word, int* positions, int count) const {
  const int i = CheckIndex(checkBytes);
  if (i < 0 || !rs_[static_cast<std::size_t>(i)] || count < 0 || count > checkBytes) return -1;
  const int r = decode_rs_char(rs_[static_cast<std::size_t>(i)], word, positions, count);
  return r < 0 ? -1 : r;
}
#else
Fx25Codecs::Fx25Codecs() = default;
Fx25Codecs::~Fx25Codecs() = default;
bool Fx25Codecs::Available() const { return false; }
void Fx25Codecs::Encode(int, const std::uint8_t*, std::uint8_t*) const {}
int Fx25Codecs::Decode(int, std::uint8_t*, int*, int) const { return -1; }
#endif

bool BuildFx25Transmission(const Fx25Codecs& codecs, ByteView frame, int checkBytes, Bytes& out) {
  out.clear();
  if (checkBytes == 0 || !codecs.Available()) return false;
  const int index = ChooseFx25Code(checkBytes, StuffedBytes(frame));
  if (index < 0) return false;
  const Fx25Code& code = kFx25Codes[static_cast<std::size_t>(index)];
  std::array<std::uint8_t, kFx25FullBlock> word{};
  BitPacker data(word.data(), static_cast<std::size_t>(code.DataBytes));
  if (!PackStuffedFrame(data, frame)) return false;
  // Flags go on bit by bit from the closing flag to the end of the data part.
  for (int i = 0; data.PutFlagBit(i); ++i) {
  }
  std::array<std::uint8_t, 64> check{};
  codecs.Encode(code.CheckBytes(), word.data(), check.data());
  out.reserve(8 + static_cast<std::size_t>(code.BlockBytes));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(code.Tag >> (8 * i)));
  out.insert(out.end(), word.begin(), word.begin() + code.DataBytes);
  out.insert(out.end(), check.begin(), check.begin() + code.CheckBytes());
  return true;
}

bool ExtractFx25Frame(const std::uint8_t* data, int dataBytes, Frame& out) {
  // The plain deframer's steps: six ones before the newest bit close a
  // frame and open the next; the first frame with bytes is the one.
  out.clear();
  std::uint8_t reg = 0;
  bool inFrame = false;
  int ones = 0;
  int count = 0;
  std::uint8_t acc = 0;
  for (int i = 0; i < 8 * dataBytes; ++i) {
    const int bit = (data[i >> 3] >> (i & 7)) & 1;
    reg = static_cast<std::uint8_t>((reg >> 1) | (bit << 7));
    const bool sixOnes = (reg & 0x7E) == 0x7E;
    if (inFrame) {
      if (sixOnes) {
        if (!out.empty()) return true;
        inFrame = false;
      } else if (ones == 5) {
        ones = 0;
      } else {
        ones = bit ? ones + 1 : 0;
        acc = static_cast<std::uint8_t>((acc >> 1) | (bit << 7));
        if (++count == 8) {
          out.push_back(acc);
          count = 0;
        }
      }
    }
    if (sixOnes && !inFrame) {
      inFrame = true;
      ones = 0;
      count = 0;
    }
  }
  out.clear();
  return false;
}

bool DecodeFx25Block(const Fx25Codecs& codecs, const Fx25Receiver& rx,
                     const Fx25DecodeOptions& options, Fx25DecodeWork& work, Fx25Decoded& out) {
  out.Corrected = 0;
  out.Erased = false;
  out.Code = rx.Code;
  if (rx.Code < 0 || !codecs.Available()) return false;
  const Fx25Code& code = kFx25Codes[static_cast<std::size_t>(rx.Code)];
  const int check = code.CheckBytes();
  std::uint8_t* word = work.Word.data();

  LayOutWord(code, rx.Block.data(), word);
  if (codecs.Decode(check, word, work.Positions.data(), 0) >= 0 &&
      TakeFrame(code, word, out.frame)) {
    out.Corrected = ChangedBytes(code, rx.Block.data(), word);
    return true;
  }
  if (!options.Erasures) return false;

  // The two orders rescue different blocks: the least margin alone, and the
  // chance that any decision of the byte is wrong.
  const int most = check - kFx25SpareCheckBytes;
  const int tries = std::clamp(options.Tries, 0, kFx25MaxTries);
  for (Fx25Ranking ranking : {Fx25Ranking::LeastMargin, Fx25Ranking::ErrorChance}) {
    RankBytes(code, rx, ranking, work);
    for (int t = 1; t <= tries; ++t) {
      const int erased = std::min(most, check * t / tries);
      for (int j = 0; j < erased; ++j) work.Positions[static_cast<std::size_t>(j)] = Fx25FullPosition(code, work.Order[static_cast<std::size_t>(j)]);
      LayOutWord(code, rx.Block.data(), word);
      if (codecs.Decode(check, word, work.Positions.data(), erased) >= 0 &&
          TakeFrame(code, word, out.frame)) {
        out.Corrected = ChangedBytes(code, rx.Block.data(), word);
        out.Erased = true;
        return true;
      }
    }
  }
  // The least sure raw decisions turned over in every combination, errors
  // alone: one wrong decision spoils up to three bytes, so a combination
  // that mends a few leaves few enough for errors alone.
  const int weak = WeakestDecisions(rx, 8 * code.BlockBytes,
                                    std::clamp(options.FlippedDecisions, 0, kFx25MaxFlipped),
                                    work.Weak.data());
  for (unsigned pattern = 1; pattern < (1u << weak); ++pattern) {
    LayOutWord(code, rx.Block.data(), word);
    for (int j = 0; j < weak; ++j)
      if ((pattern >> j) & 1) FlipDecision(code, rx, work.Weak[static_cast<std::size_t>(j)], word);
    if (codecs.Decode(check, word, work.Positions.data(), 0) >= 0 &&
        TakeFrame(code, word, out.frame)) {
      out.Corrected = ChangedBytes(code, rx.Block.data(), word);
      out.Erased = true;
      return true;
    }
  }
  if (options.SlippedClock && !rx.Scrambled && DecodeSlipped(codecs, rx, work, out)) return true;
  out.frame.clear();
  return false;
}

}  // namespace tw
