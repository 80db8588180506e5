// HDLC framing and the VELTA-9600 transmitter.
//
// A transmission is a preamble of TxDelay (zeros), the frames of the shared
// stage machine, a tail of TxTail (zeros) and a flush that lets the transmit
// band-pass empty. The bits are scrambled (1 + x^12 + x^17) and every
// scrambled 0 reverses the carrier phase along a half cosine over one symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "modem/transmitter.h"

namespace tw {

// What the VELTA-9600 transmitter carries from one transmission to the next.
struct VeltaTxState {
  float carrierPhase = 0.0f;  // radians, 0..2π
  float symPhase = 0.0f;      // one symbol is π
  float amp = 1.0f;
  std::int8_t sign = 1;       // flipped at every reversal
  std::uint8_t reversing = 0; // 1 during a symbol that reverses the phase
  std::uint32_t scrambler = 0;
  std::uint8_t bit = 0;       // the bit of the last symbol boundary, before scrambling
};

class VeltaTransmitter : public Transmitter {
 public:
  VeltaTransmitter(std::int32_t modemType, int channel) : Transmitter(channel) {}

  void Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) override;

  // One sample before the band-pass, with the stages shaped by `plan`.
  float NextSample(const TxContext& cx, const TxPlan& plan, TxFrameSource next);
  // The stages of a transmission with the channel's settings.
  TxPlan PlanOf(const TxContext& cx) const;
  const VeltaTxState& State() const { return state_; }

 private:
  VeltaTxState state_;
  TxBandPass bandPass_;
};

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
