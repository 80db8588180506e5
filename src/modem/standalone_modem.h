// The modems of a station's channels with every record they work on, made
// from settings alone: what a tool, a benchmark or a modem test runs when it
// needs a channel's receiver or transmitter and nothing above the modem.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ax25/ax25.h"
#include "base/settings.h"
#include "modem/ax25_demod.h"
#include "modem/modem.h"

namespace tw {

struct StandaloneModem {
  // From the text of a settings file (the defaults for what it does not
  // hold), every channel's filters designed.
  explicit StandaloneModem(std::string_view settingsText = {});
  StandaloneModem(const StandaloneModem&) = delete;
  StandaloneModem& operator=(const StandaloneModem&) = delete;

  // The channel's transmit values and filters again from the settings,
  // after they changed.
  void Redesign(int channel);
  // One block of the channel (the first kDemodBlock of `samples`, raw PCM
  // values) through its receiver.
  ReceivedBlock Receive(int channel, float* samples) {
    return RunDemodulator(modem, channel, samples);
  }
  // One transmission of the channel with `frames`: TxDelay, the frames,
  // TxTail and the transmitter's flush, as transmit samples (within about
  // -1..1).
  std::vector<float> Transmit(int channel, const std::vector<Frame>& frames);

  Settings settings;
  FilterBank filters;
  DemodState demod;
  ModState mod;
  Fx25Codecs fx25;
  Il2pCodecs il2p;
  Modem modem{settings, filters, demod, mod, fx25, il2p};
};

// Modems hold large filter tables: make them on the heap.
inline std::unique_ptr<StandaloneModem> MakeStandaloneModem(std::string_view settingsText = {}) {
  return std::make_unique<StandaloneModem>(settingsText);
}

}  // namespace tw
