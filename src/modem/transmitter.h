// A channel's transmitters: one object per modem type, all behind one small
// interface (frames in, samples out), each running the shared stage machine
// and shaping its bits its own way. The channel's transmission runs on the
// transmitter of the type it started with.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/channels.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/filter_design.h"
#include "modem/fir_filter.h"
#include "modem/fx25.h"
#include "modem/il2p.h"
#include "modem/tx_stages.h"

namespace tw {

// What a transmitter reads: the settings, the channels' transmit band-passes
// and the Reed-Solomon codes of FX.25 and IL2P.
struct TxContext {
  const Settings& settings;
  const FilterBank& filters;
  const Fx25Codecs& fx25;
  const Il2pCodecs& il2p;

  // How the channel's frames go out (FX25Check, IL2P).
  TxFraming FramingOf(int channel) const;
};

class Transmitter {
 public:
  explicit Transmitter(int channel) : channel_(channel) {}
  virtual ~Transmitter() = default;
  Transmitter(const Transmitter&) = delete;
  Transmitter& operator=(const Transmitter&) = delete;

  // The next sample written starts a transmission.
  void Start() { stages_.Start(); }
  // Writes `count` samples (within about -1..1), taking the frames of the
  // transmission from `next`.
  virtual void Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) = 0;
  // Whether the transmission's last sample has been written.
  bool Done() const { return stages_.Done(); }
  // Lets go of a cut-off transmission.
  void Abandon() { stages_.Abandon(); }
  std::uint8_t Stage() const { return stages_.Stage(); }
  int Channel() const { return channel_; }

 protected:
  int channel_;
  TxStageMachine stages_;
};

// The transmit band-pass as a stage: a transmitter's samples through the
// channel's TxBandPassCoef (kTxBandPassTaps). The first kTxBandPassTaps
// samples of a transmission become the filter's history, so that its output
// starts without a ramp from silence; a flush as long lets it empty.
class TxBandPass {
 public:
  // Samples filtered per pass.
  static constexpr int kPass = 8192;

  TxBandPass() : mod_(kPass), filtered_(kPass), hist_(kPass + kTxBandPassTaps) {}

  // `count` filtered samples of `next()` into `out`; `starting()` tells
  // whether a transmission begins with the pass.
  template <typename Starting, typename NextSample>
  void Run(const float* coef, float* out, int count, Starting&& starting, NextSample&& next) {
    for (int done = 0; done < count;) {
      const int n = std::min(count - done, kPass);
      if (starting())
        for (int j = 0; j < kTxBandPassTaps; ++j) hist_[static_cast<std::size_t>(n + j)] = next();
      for (int i = 0; i < n; ++i) mod_[static_cast<std::size_t>(i)] = next();
      FirFilter(mod_.data(), static_cast<std::uint16_t>(n), kTxBandPassTaps, coef, filtered_.data(),
                hist_.data());
      std::copy(filtered_.begin(), filtered_.begin() + n, out + done);
      done += n;
    }
  }

 private:
  std::vector<float> mod_;
  std::vector<float> filtered_;
  std::vector<float> hist_;
};

// The transmitter of `modemType` for `channel`, made from the type's row of
// the transmitter table (VELTA-9600's for a type this build lacks).
std::unique_ptr<Transmitter> MakeTransmitter(std::int32_t modemType, int channel);

// Every channel's transmitters, one per modem type, made once.
class ModState {
 public:
  ModState();

  // Starts a transmission on the channel's transmitter of `modemType`.
  void Start(int channel, std::int32_t modemType);
  // Writes `count` samples of the channel's transmission (silence for a
  // channel the station does not have). Without a Start the transmitter of
  // `modemType` goes on from where it is.
  void Modulate(const TxContext& cx, int channel, std::int32_t modemType, float* out, int count,
                TxFrameSource next);
  bool Done(int channel) const;
  void Abandon(int channel);

  // The channel's transmitter of `modemType`.
  Transmitter& Of(int channel, std::int32_t modemType);
  // The one the channel's transmission runs on.
  Transmitter& Active(int channel, std::int32_t modemType);

 private:
  PerChannel<std::array<std::unique_ptr<Transmitter>, kModemTypeCount>> byType_;
  PerChannel<Transmitter*> active_{};
};

}  // namespace tw
