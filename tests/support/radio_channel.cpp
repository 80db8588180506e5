/*
 * Runs whole stations against fake sound cards, either one alone through PlayTransmission or two
 * on a shared channel through RadioChannel. Each Step takes one queued output block per open
 * output, mixes it into the sender's air buffer, and feeds that air plus noise to the other
 * station as input. The stations advance only through their input and output handlers, and their
 * timer tick is derived from the samples heard, not from a clock.
 */
#include "radio_channel.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "station/rx_cycle.h"
#include "station/startup.h"
#include "station/tx_cycle.h"

namespace tw::test {

namespace {

constexpr int kTickSamples = 4800;  // 100 ms at 48000 Hz

std::int16_t Saturate(double x) {
  // Clamped before the cast, as converting a double outside the 16-bit range is undefined.
  const double r = std::nearbyint(x);
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

bool Sending(const Station& st) { return st.sound.TxState[1] == 2 || st.sound.TxState[2] == 2; }

}  // namespace

SimStation::SimStation(const std::string& settingsPath, const std::string& ini) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // StartUp runs.
  std::ofstream(settingsPath, std::ios::binary | std::ios::trunc) << ini;
  Platform p = fakes.Wire();
  p.sound = &card;
  p.serial = &serial;
  st = MakeStation(p);
  st->settingsPath = settingsPath;
  StartUp(*st);
}

SimStation::~SimStation() { ShutDown(*st); }

std::vector<std::int16_t> PlayTransmission(Station& st, FakeSoundCard& card, int channel) {
  std::vector<std::int16_t> played;
  // The guard ends the loop even if the station never leaves the sending state.
  for (int guard = 0; st.sound.TxState[channel] == 2 && guard < 100000; ++guard) {
    const int handle = st.sound.OutputHandle[channel];
    QueuedOutput out = card.TakeOutput(handle);
    if (out.number == 0) break;
    played.insert(played.end(), out.frames.begin(), out.frames.end());
    HandleOutputDone(st, handle);
  }
  return played;
}

std::uint64_t Noise::NextBits() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Noise::Next() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  // The added 1 keeps u1 above 0, where the logarithm would be infinite. The shift leaves 53 bits,
  // as many as a double holds exactly.
  const double u1 = (static_cast<double>(NextBits() >> 11) + 1.0) / 9007199254740993.0;
  const double u2 = static_cast<double>(NextBits() >> 11) / 9007199254740992.0;
  const double r = std::sqrt(-2.0 * std::log(u1));
  // Each pair of uniform draws gives two values; the second is kept for the next call.
  spare_ = r * std::sin(2.0 * M_PI * u2);
  haveSpare_ = true;
  return r * std::cos(2.0 * M_PI * u2);
}

RadioChannel::RadioChannel(SimStation& a, SimStation& b, std::uint64_t seed, double noiseRms)
    : stations_{&a, &b}, noise_(seed), noiseRms_(noiseRms) {
  for (auto& v : air_) v.assign(2 * kSoundBufferFrames, 0);
}

void RadioChannel::Step() {
  struct Done {
    int station;
    int handle;
  };
  std::vector<Done> done;
  std::array<bool, 2> wasSending{};
  for (int s = 0; s < 2; ++s) {
    SimStation& sim = *stations_[s];
    wasSending[s] = Sending(*sim.st);
    std::fill(air_[s].begin(), air_[s].end(), 0);
    onAir_[s] = false;
    for (int ch = 1; ch <= 2; ++ch) {
      const int handle = sim.st->sound.OutputHandle[ch];
      if (handle == kNoOutput) continue;
      QueuedOutput out = sim.card.TakeOutput(handle);
      if (out.number == 0) continue;
      // Both outputs add up in 32 bits, so two full-scale blocks do not overflow; limiting to 16
      // bits waits until the noise is in.
      for (int i = 0; i < 2 * kSoundBufferFrames; ++i) air_[s][i] += out.frames[i];
      onAir_[s] = true;
      done.push_back({s, handle});
    }
    if (onAir_[s]) ++airBlocks[s];
  }
  if (onAir_[0] && onAir_[1]) ++bothOnAir;

  for (int s = 0; s < 2; ++s) {
    SimStation& sim = *stations_[s];
    QueuedInput in = sim.card.TakeInput();
    if (in.number == 0) continue;
    // A station hears only the other's air, never its own.
    const auto& heard = air_[1 - s];
    for (int i = 0; i < 2 * kSoundBufferFrames; ++i)
      in.frames[i] = Saturate(heard[i] + noiseRms_ * noise_.Next());
    tickSamples_[s] += kSoundBufferFrames;
    if (tickSamples_[s] >= kTickSamples) {
      // The remainder is carried over, so ticks keep to 100 ms of samples on average even if
      // blocks do not divide it evenly.
      tickSamples_[s] -= kTickSamples;
      RaiseTimerTick(sim.st->rx.TimerTick);
    }
    HandleInputBuffer(*sim.st, in.number);
  }

  // Reported only after both stations have heard this period, so whatever the handlers queue next
  // belongs to a later one.
  for (const Done& d : done) HandleOutputDone(*stations_[d.station]->st, d.handle);

  // Counts a station that was not sending when the period began, is sending now, and had the other
  // on the air during it.
  for (int s = 0; s < 2; ++s)
    if (!wasSending[s] && Sending(*stations_[s]->st) && onAir_[1 - s]) ++startsIntoCarrier[s];
  ++blocks;
}

}  // namespace tw::test
