// Signal helpers for modem tests: stations set up for the modem, frames,
// transmissions and the receive cycle's work over a recording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "modem/ax25_demod.h"
#include "modem/ax25_mod.h"
#include "modem/standalone_modem.h"
#include "station/station.h"
#include "fake_platform.h"

namespace tw::test {

// A station with every default setting loaded (no settings file) and its
// filters designed; `tweak` may change settings before the redesign.
std::unique_ptr<Station> MakeModemStation(FakePlatform& fake,
                                          const std::function<void(Settings&)>& tweak = {});
// Designs every filter of the channel again from the current settings.
void RedesignChannel(Station& st, int channel);
// A modem on its own with every default setting (no settings file) and its
// filters designed; `tweak` may change settings before the redesign.
std::unique_ptr<StandaloneModem> MakeModem(const std::function<void(Settings&)>& tweak = {});
// The channel's transmission of `frames`, as the sound card plays it.
std::vector<std::int16_t> ModulateTransmission(StandaloneModem& m, int channel,
                                               const std::vector<Frame>& frames);

// A UI command frame with PID F0 and FCS from a path text ("DEST,SOURCE").
Frame UiFrame(const std::string& path, const std::string& info);

// Runs the receive cycle's work over 16-bit samples of one channel, in blocks
// of 512, followed by `tailBlocks` blocks of silence.
void ReceiveSamples(Station& st, int channel, const std::vector<std::int16_t>& samples,
                    int tailBlocks = 4);
void ReceiveSamples(Station& st, int channel, const std::vector<float>& samples,
                    int tailBlocks = 4);
// The same through a modem on its own: the channel's receiver only.
void ReceiveSamples(StandaloneModem& m, int channel, const std::vector<std::int16_t>& samples,
                    int tailBlocks = 4);
void ReceiveSamples(StandaloneModem& m, int channel, const std::vector<float>& samples,
                    int tailBlocks = 4);

// Records every frame the demodulator hands on.
struct FrameRecorder {
  std::vector<DeliveredFrame> frames;
  void Attach(Station& st);
  void Attach(StandaloneModem& m);
  // How many of `sent` were delivered (each counted once).
  int CountDelivered(const std::vector<Frame>& sent) const;
};

// 16-bit samples to floats and back (rounded, saturated).
std::vector<float> ToFloat(const std::vector<std::int16_t>& x);
std::vector<std::int16_t> ToPcm(const std::vector<float>& x);

// n values spread evenly over [-1, 1), the same for the same seed.
std::vector<float> UniformNoise(std::size_t n, std::uint32_t seed);

}  // namespace tw::test
