// HDLC framing and the VELTA-9600 modulator.
//
// A transmission is a preamble of TxDelay (zeros), each frame its caller's
// source gives (the transmit cycle's takes them from TxQueue) opened by one
// flag and bit-stuffed, or with FX25Check set its FX.25 tag and block
// unstuffed, one closing flag, a tail of TxTail
// (zeros) and a flush that lets the transmit band-pass empty. The bits are
// scrambled (1 + x^12 + x^17) and every scrambled 0 reverses the carrier
// phase along a half cosine over one symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ax25/ax25.h"
#include "modem/afsk_mod.h"
#include "modem/fsk9600_mod.h"
#include "modem/fx25.h"

namespace tw {

struct Modem;

inline constexpr int kModChannelSlots = 5;
// Capacity of the block buffers and of the band-pass history, in samples.
inline constexpr std::size_t kModBufferCap = 32768;
// Transmit band-pass taps: also the samples that prime its history and those
// of the flush.
inline constexpr int kModFilterTaps = 256;

// TxStage values.
inline constexpr std::uint8_t kTxStart = 0;
inline constexpr std::uint8_t kTxDelayStage = 1;
inline constexpr std::uint8_t kTxTailStage = 2;
inline constexpr std::uint8_t kTxDone = 3;
inline constexpr std::uint8_t kTxFrames = 4;
inline constexpr std::uint8_t kTxFlush = 5;

// FrmState values of the frame sender.
inline constexpr std::uint8_t kFrmFetch = 0;
inline constexpr std::uint8_t kFrmBytes = 1;
inline constexpr std::uint8_t kFrmClosingFlag = 2;
inline constexpr std::uint8_t kFrmOpeningFlag = 3;
inline constexpr std::uint8_t kFrmFx25 = 4;  // the FX.25 tag and block, unstuffed
inline constexpr std::uint8_t kFrmIl2p = 5;  // the IL2P sync word and packet, line bits

template <typename T>
using ModPerChannel = std::array<T, kModChannelSlots>;

// Per channel 1..4 (index 0 unused).
struct ModState {
  ModState();

  // 0 start (set by the transmit cycle), 1 TXDelay, 4 frames, 2 TXTail, 5 flush, 3 done.
  ModPerChannel<std::uint8_t> TxStage{};
  ModPerChannel<float> TxCarrierPhase{};  // radians, 0..2π
  ModPerChannel<float> TxSymPhase{};      // one symbol is π
  ModPerChannel<float> TxAmp{};           // starts at 1
  ModPerChannel<std::int8_t> TxSign{};    // starts at +1
  ModPerChannel<std::uint8_t> TxReversing{};
  ModPerChannel<std::uint32_t> TxScrambler{};
  ModPerChannel<std::uint8_t> TxBit{};
  ModPerChannel<std::uint32_t> TxDelayCount{};
  ModPerChannel<std::uint32_t> TxTailCount{};
  ModPerChannel<std::uint16_t> TxFlushCount{};

  // Frame sender.
  ModPerChannel<std::uint8_t> FrmState{};
  ModPerChannel<std::uint8_t> ByteActive{};
  ModPerChannel<std::uint8_t> CurByte{};
  ModPerChannel<std::uint8_t> DataBitIdx{};
  ModPerChannel<std::uint8_t> FlagBitIdx{};
  ModPerChannel<std::uint8_t> TxOnes{};
  ModPerChannel<std::uint8_t> StuffNext{};
  // The current frame; bytes before TxFramePos are sent.
  ModPerChannel<Frame> TxFrame{};
  ModPerChannel<std::size_t> TxFramePos{};
  // The current frame's FX.25 tag and block; bits before TxFx25Bit are sent.
  ModPerChannel<Bytes> TxFx25{};
  ModPerChannel<std::size_t> TxFx25Bit{};
  // The current frame's IL2P sync word and packet; bits before TxIl2pBit
  // are sent.
  ModPerChannel<Bytes> TxIl2p{};
  ModPerChannel<std::size_t> TxIl2pBit{};
  ModPerChannel<Bytes> TxIl2pPacket{};  // the packet alone, as built
  // 1 when the bit NextFrameBit gave last is a line bit (IL2P: the level to
  // send, no NRZI, no scrambler), to be cleared before asking for a bit.
  ModPerChannel<std::uint8_t> TxLineBit{};

  // One block of modulator output and of filtered output, and the band-pass
  // history; kModBufferCap each, allocated once.
  ModPerChannel<std::vector<float>> TxModOut{};
  ModPerChannel<std::vector<float>> TxFiltOut{};
  ModPerChannel<std::vector<float>> TxHist{};

  // FSK-9600: the pulse shapers and their pulse.
  ModPerChannel<FskShaper> FskShapers{};
  FskPulseTable FskPulses;

  // The AFSK tone generator; its preamble and tail count flag bits in
  // TxDelayCount and TxTailCount, its flush in TxFlushCount.
  ModPerChannel<AfskTxState> Afsk{};
};

// Where the frame sender takes the next frame of a transmission from: `take`
// moves it into `frame` and returns true, or returns false when none is left
// (the closing flag follows); `owner` is what it takes the frames from. The
// transmit cycle's takes them from the channel's TxQueue (QueuedFrames in
// tx_cycle.h); an empty source gives no frames.
struct TxFrameSource {
  bool (*take)(void* owner, int channel, Frame& frame) = nullptr;
  void* owner = nullptr;

  bool Take(int channel, Frame& frame) const {
    return take != nullptr && take(owner, channel, frame);
  }
};

// Writes `count` transmit samples (within about -1..1) of the channel.
void ModulateBlock(Modem& st, int channel, float* out, int count, TxFrameSource next);
// One modulator sample before the band-pass.
float NextTxSample(Modem& st, int channel, TxFrameSource next);
// The next bit of the frame sender: flags, stuffed frame bytes, FX.25 blocks.
int NextFrameBit(Modem& st, int channel, TxFrameSource next);
// Starts the opening flag (or the FX.25 tag) of the next frame from `next`,
// or the closing flag when it has none.
void StartNextFrame(Modem& st, int channel, TxFrameSource next);
// Bits of a preamble or tail of `ms` milliseconds: Round(ModemRate * ms / 1000).
std::uint32_t ModemBits(std::uint16_t modemRate, std::uint16_t ms);

}  // namespace tw

namespace tw {

// ---- A model of the air, for the gen tool and tests ----

// Mean of x^2.
double MeanPower(const std::vector<float>& x);
// Standard deviation of white Gaussian noise for a signal of mean power
// `power` at `sampleRate`, `bitRate` bit/s and `ebn0Db`: sigma^2 = S fs / (2 R Eb/N0).
double NoiseSigma(double power, double sampleRate, double ebn0Db, double bitRate = 9600.0);
// Adds white Gaussian noise of standard deviation sigma (fixed by `seed`).
void AddWhiteNoise(std::vector<float>& x, double sigma, std::uint64_t seed);
// The signal as a receiver whose sound card runs `ppm` parts per million
// slow relative to the sender's would record it: output sample k is the
// input at k * (1 + ppm / 10^6), band-limited interpolation.
std::vector<float> ResampleByPpm(const std::vector<float>& x, double ppm);

}  // namespace tw
