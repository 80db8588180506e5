// The receive side of a station's channels: per channel the frame
// collector and the receiver the channel's modem type makes, and the
// carrier-detect query the link layer and channel access ask.
//
// VELTA-9600's receiver (band-pass, pre-emphasis variants, mixer with its
// low-pass, x8 interpolation, AGC, symbol timing and the differential
// decision) is in ax25_demod_internal.h; AFSK's in afsk_channel.h and
// FSK-9600's in fsk9600.h.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/channels.h"
#include "modem/demod_block.h"
#include "modem/fft_fir.h"
#include "modem/received_frame.h"
#include "modem/receiver.h"

namespace tw {

struct FrameCollector;
struct VeltaState;


// What one channel receives with.
struct ChannelReceive {
  ChannelReceive();
  ~ChannelReceive();
  ChannelReceive(const ChannelReceive&) = delete;
  ChannelReceive& operator=(const ChannelReceive&) = delete;

  // frame_collector.h; held apart so that what includes this header does
  // not depend on the collector's insides.
  std::unique_ptr<FrameCollector> Collector;
  std::unique_ptr<ModemReceiver> Receiver;
  // What made the receiver; a type with another maker replaces it.
  ReceiverMaker Maker = nullptr;
  // The receiver's state while it is VELTA-9600's (its stages reach it by channel).
  VeltaState* Velta = nullptr;
};

struct DemodState {
  DemodState() = default;
  DemodState(const DemodState&) = delete;
  DemodState& operator=(const DemodState&) = delete;

  ChannelReceive& Channel(int channel) { return Channels[channel]; }
  const ChannelReceive& Channel(int channel) const { return Channels[channel]; }

  PerChannel<ChannelReceive> Channels;

  // Main-receiver hits per emphasis variant, shared by both channels.
  std::array<bool, kEmphasisVariants> EmphasisHit{};
  // Scratch of the FFT paths of the band-pass and the low-pass (and of
  // filter design's spectra).
  FftWork FftScratch;
  // Called by the receive cycle for every frame handed on, after the link
  // layer has had it (tools count and tests record frames here). Empty by
  // default.
  std::function<void(const DeliveredFrame&)> OnFrameDelivered;
};

// The channel's receiver for `modemType`: the one it has when the type's
// maker made it, else a new one from the type table.
ModemReceiver& ReceiverFor(DemodState& dm, int channel, int modemType);

// Whether the channel's carrier detect holds it busy.
bool CarrierBusy(const DemodState& dm, int channel);

}  // namespace tw
