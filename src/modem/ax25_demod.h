// VELTA-9600 demodulator with carrier detect, descrambler and HDLC deframer.
//
// Per block and receiver: band-pass, then for each pre-emphasis variant the
// mixer with its low-pass, x8 interpolation, AGC, symbol timing, the
// differential decision, the descrambler and the deframer. Frames with a good
// FCS are collected per channel and block without duplicates and handed on
// after the main receiver's last variant.
//
// The station sees the entry points and the named stages here; the kernels
// and the other internal stages are in ax25_demod_internal.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "modem/level_meter.h"
#include "modem/afsk_demod.h"
#include "modem/ax25_demod_fx25.h"
#include "modem/ax25_demod_il2p.h"
#include "modem/ax25_demod_recovery.h"
#include "modem/demod_kernels.h"
#include "modem/fft_fir.h"
#include "modem/filter_design.h"
#include "modem/fsk9600_demod.h"

namespace tw {

struct Modem;

// Channel slots 1..4 (index 0 unused), variants 0..2, receivers 0..16.
inline constexpr int kDemodChannelSlots = 5;
inline constexpr int kEmphasisVariants = 3;
inline constexpr int kDemodReceivers = 17;

// Buffer capacities of one detector, in floats.
inline constexpr std::size_t kPhaseEnergyCap = 1024;
inline constexpr std::size_t kInterpCap = 8192;
inline constexpr std::size_t kMixCap = 8192;
inline constexpr std::size_t kBandPassOutCap = 2048;
inline constexpr std::size_t kBandPassHistCap = 4096;
inline constexpr std::size_t kMixHistCap = 4096;
inline constexpr std::size_t kInterpHistCap = 16385;
// Interpolated samples a group of lanes runs through before its symbol loops.
inline constexpr int kLaneStretch = 256;
// Floats after each lane's magnitudes that the one-pass symbol update may
// read past the stretch (it never uses them).
inline constexpr int kLaneMagPadding = 264;
// Samples before each lane's magnitudes (and level rows before the levels)
// that hold the end of the previous stretch: a symbol begun there is done
// whole once it ends.
inline constexpr int kLaneCarry = 256;

// State of one (channel, variant, receiver) detector. The float buffers point
// into DemodState's arena, zeroed at construction and never reallocated. The
// mixer and interpolator outputs hold one block's work only; detectors of the
// same variant share them (each block overwrites them before use).
struct TDetector {
  // Descrambler and deframer.
  std::uint32_t ScramblerReg = 0;
  std::uint8_t HdlcReg = 0;
  std::uint8_t ByteAcc = 0;
  std::uint8_t OnesCount = 0;
  std::uint8_t BitCount = 0;
  std::uint8_t InFrame = 0;
  Frame FrameBuf;  // capacity kMaxFrameBytes reserved at construction

  // Symbol timing and decision.
  std::uint8_t SymPos = 0;
  float PrevPeakSin = 0.0f;
  float PrevPeakCos = 0.0f;
  float PeakSin = 0.0f;
  float PeakCos = 0.0f;
  float PeakLevel = 0.0f;
  std::uint32_t PeakPos = 0;
  float SymClock = 0.0f;
  float AgcLevel = 0.0f;

  // Mixer and pre-emphasis.
  float LoPhase = 0.0f;
  float EmphPrev1 = 0.0f;
  float EmphPrev2 = 0.0f;

  float* PhaseEnergy = nullptr;    // kPhaseEnergyCap
  float* InterpSin = nullptr;      // kInterpCap, shared by the variant
  float* InterpCos = nullptr;      // kInterpCap, shared by the variant
  float* MixSin = nullptr;         // kMixCap, shared by the variant
  float* MixCos = nullptr;         // kMixCap, shared by the variant
  float* MixSinHist = nullptr;     // kMixHistCap
  float* MixCosHist = nullptr;     // kMixHistCap
  // The interpolator works on the held values directly and keeps the last
  // two low-passed values of the previous block here (polyphase form).
  float* InterpSinHist = nullptr;  // kInterpHistCap
  float* InterpCosHist = nullptr;  // kInterpHistCap
  // Variant 0 of a receiver only: the band-pass output shared by all
  // variants, and the band-pass history.
  float* BandPassOut = nullptr;    // kBandPassOutCap
  float* BandPassHist = nullptr;   // kBandPassHistCap
};

// One frame as the demodulator hands it on.
struct DeliveredFrame {
  int channel = 0;
  Frame frame;
  std::string tag;
  bool recovered = false;  // only bit recovery found it
  bool fx25 = false;       // it came in an FX.25 block
  int fx25Corrected = 0;   // bytes of that block the decoder corrected
  bool il2p = false;       // it came as IL2P
  bool il2pCrc = false;    // with the trailing CRC, which matched
  int il2pCorrected = 0;   // bytes of the packet the decoder corrected
  // The odds, from its decisions' margins, that it is not the frame sent (0
  // where the receiver keeps no decisions).
  float wrongOdds = 0.0f;
  // The input's level over the blocks the frame took on the air (measured
  // by RunDemodulator; not measured where a receiver runs on its own).
  FrameLevel level;
};

// What a demodulator made of one channel block: the frames new in this
// block, in the order found, and whether the carrier detect holds the
// channel busy. The frames stay valid until the channel's next block.
struct ReceivedBlock {
  const DeliveredFrame* frames = nullptr;
  std::size_t count = 0;
  bool carrierBusy = false;
};

// Sine and cosine of one block of a receiver's local oscillator, with the
// phase they started from: variants of a receiver that start from the same
// phase share them.
struct LocalOscillatorCache {
  bool Valid = false;
  float StartPhase = 0.0f;
  double Increment = 0.0;
  float EndPhase = 0.0f;
  float* Sin = nullptr;  // kDemodBlock
  float* Cos = nullptr;  // kDemodBlock
};

// The signed symbol-clock corrections (what a symbol end adds to the clock)
// for the symbol lengths near the nominal one, by (length, peak position):
// the same floats as CorrectionForRatio(PeakRatio(...)) with the sign chosen
// by the ratio. Rebuilt when the gain or the nominal length changes.
struct TimingCorrections {
  static constexpr int kLengths = 8;
  static constexpr int kPositions = 64;
  bool Built = false;
  float Gain = 0.0f;
  int FirstLength = 1 << 10;  // the length of row 0 (none before the first build)
  std::array<float, kLengths * kPositions> Add{};
};

// The work of one group of lanes: the mixer rows of a block (two before it,
// then 512, lane-major), the levels and divided magnitudes of a stretch of
// kLaneStretch samples, and each lane's bits of the block.
struct LaneBuffers {
  float* MixSin = nullptr;  // (kDemodBlock + 2) * kLanes
  float* MixCos = nullptr;
  float* Level = nullptr;   // kLaneStretch * kLanes, kLaneCarry rows before
  // kLaneStretch + kLaneMagPadding each, kLaneCarry before
  std::array<float*, kLanes> Mag{};
  std::array<std::vector<std::uint8_t>, kLanes> Bits;  // kInterpCap each
  std::array<std::vector<float>, kLanes> Margins;     // kInterpCap each
};

struct DemodState {
  DemodState();
  DemodState(const DemodState&) = delete;
  DemodState& operator=(const DemodState&) = delete;

  // Detector of (channel, variant, receiver).
  TDetector& Detector(int channel, int variant, int receiver) {
    return Det[static_cast<std::size_t>(channel)][static_cast<std::size_t>(variant)]
              [static_cast<std::size_t>(receiver)];
  }

  struct ArenaFree {
    void operator()(float* p) const;
  };
  std::unique_ptr<float, ArenaFree> Arena;
  std::array<std::array<std::array<TDetector, kDemodReceivers>, kEmphasisVariants>,
             kDemodChannelSlots>
      Det;

  std::array<std::array<LocalOscillatorCache, kDemodReceivers>, kDemodChannelSlots> LoCache;
  // Per-sample magnitude and AGC level of the detector DetectSymbols runs.
  float* Magnitude = nullptr;  // kInterpCap
  float* Level = nullptr;      // kInterpCap
  // The work of the groups of lanes, two of which can run side by side.
  std::array<LaneBuffers, 2> Lanes;
  // A group's low-pass history of one branch, lane-major (the detectors'
  // histories side by side), and zeros for the idle lanes to read.
  float* LaneMixHist = nullptr;     // (512 + kDemodBlock) * kLanes
  const float* ZeroHist = nullptr;  // kMixHistCap, never written
  // Receivers' band-passes side by side: coefficient rows (up to 512 taps),
  // output rows, and where idle lanes' output goes.
  float* LaneBandCoef = nullptr;  // 512 * kLanes
  float* LaneBandOut = nullptr;   // 512 * kLanes
  float* LaneDiscard = nullptr;   // kDemodBlock

  // Carrier detect, per channel.
  std::array<float, kDemodChannelSlots> TimingMean{};
  std::array<float, kDemodChannelSlots> TimingDev{};
  std::array<std::int32_t, kDemodChannelSlots> DcdCount{};
  std::array<std::uint8_t, kDemodChannelSlots> DcdHold{};
  std::array<std::uint32_t, kDemodChannelSlots> FlagReg{};
  std::array<std::uint8_t, kDemodChannelSlots> DcdFlag{};

  // Frames accepted in the current block and in the previous one, per
  // channel: the first BlockCount (PrevCount) entries are meaningful; the
  // entries keep their capacity so a busy channel stops allocating.
  std::array<std::vector<Frame>, kDemodChannelSlots> BlockFrames;
  std::array<std::size_t, kDemodChannelSlots> BlockCount{};
  std::array<std::vector<Frame>, kDemodChannelSlots> PrevFrames;
  std::array<std::size_t, kDemodChannelSlots> PrevCount{};
  // Per entry of the block list: 1 while only bit recovery has found it.
  std::array<std::vector<std::uint8_t>, kDemodChannelSlots> BlockRecovered;
  // Per entry of the block list: the bytes corrected when it came as FX.25, else -1.
  std::array<std::vector<std::int16_t>, kDemodChannelSlots> BlockFx25;
  // Per entry of the block list: -1, or when it came as IL2P twice the
  // bytes corrected, plus 1 with the trailing CRC.
  std::array<std::vector<std::int16_t>, kDemodChannelSlots> BlockIl2p;
  // Per entry of the block list: the odds that it is not the frame sent,
  // from the kept decisions of the surest detector that found it (0 where
  // no decisions are kept, and for FX.25).
  std::array<std::vector<float>, kDemodChannelSlots> BlockOdds;
  // Per entry of the block list: how many detectors found it.
  std::array<std::vector<std::uint16_t>, kDemodChannelSlots> BlockHits;
  // Per channel: blocks taken so far, and the last of them that handed on a
  // frame (0 for none yet).
  std::array<std::uint64_t, kDemodChannelSlots> BlocksTaken{};
  std::array<std::uint64_t, kDemodChannelSlots> FramesTakenAt{};
  // Raw decisions kept for bit recovery.
  RecoveryStore Recovery;
  // The detectors' FX.25 block collectors.
  Fx25Store Fx25;
  // The detectors' IL2P receivers.
  Il2pStore Il2p;
  // Main-receiver hits per emphasis variant, shared by both channels.
  std::array<bool, kEmphasisVariants> EmphasisHit{};

  // Scratch of the FFT paths of the band-pass and the low-pass (and of
  // filter design's spectra).
  FftWork FftScratch;

  // Frames handed on, per channel, since the program started.
  std::array<std::uint64_t, kDemodChannelSlots> FramesDelivered{};
  // Of those, the frames only bit recovery found, and those that came as FX.25.
  std::array<std::uint64_t, kDemodChannelSlots> FramesRecovered{};
  std::array<std::uint64_t, kDemodChannelSlots> FramesFx25{};
  std::array<std::uint64_t, kDemodChannelSlots> FramesIl2p{};
  // The block's new frames as TakeNewFrames hands them on, per channel; the
  // entries keep their capacity.
  std::array<std::vector<DeliveredFrame>, kDemodChannelSlots> NewFrames;
  // Called by the receive cycle for every frame handed on, after the link
  // layer has had it (tools count and tests record frames here). Empty by
  // default.
  std::function<void(const DeliveredFrame&)> OnFrameDelivered;

  // Clock corrections of the grouped symbol loops, per channel.
  std::array<TimingCorrections, kDemodChannelSlots> Corrections;

  // Each channel's input level, block by block.
  std::array<LevelMeter, kDemodChannelSlots> InputLevel{};

  // The FSK-9600 receive chains, per channel.
  std::array<FskChannelRx, kDemodChannelSlots> Fsk{};

  // The AFSK receivers of each channel (made when a channel first runs
  // AFSK, and again when its settings change).
  std::array<AfskReceiverSet, kDemodChannelSlots> Afsk;
};

// The receive chain's work for one channel block (the first kDemodBlock of
// `samples`, raw PCM values): the additional receivers first, each at its
// centre around RXFreq, then receiver 0 at RXFreq; returns the block's new
// frames (TakeNewFrames). The settings are only read.
ReceivedBlock DemodulateChannel(Modem& st, int channel, float* samples);

// Stages of DemodulateChannel.
// Pre-emphasis, mixer at `freq` Hz and low-pass of one variant from the
// receiver's band-pass output.
void MixAndLowPass(Modem& st, int channel, int receiver, int variant, double freq);
// x8 interpolation of both mixer branches of one variant.
void Interpolate(Modem& st, int channel, int receiver, int variant);
// AGC, symbol timing, decision and the bit pipeline over `count` interpolated samples.
void DetectSymbols(Modem& st, bool isMain, int channel, int receiver, int variant, int count);
// Length and FCS check of a closed frame and collection into the block list;
// true when the frame passed.
bool CheckFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                float wrongOdds = 0.0f);
// The frames of the block that the previous block did not hold, with the
// emphasis marks as their tag, counted in FramesDelivered; the block's list
// then becomes the previous block's.
ReceivedBlock TakeNewFrames(Modem& st, int channel);
// Whether the channel's carrier detect holds it busy.
bool CarrierBusy(const DemodState& dm, int channel);

}  // namespace tw
