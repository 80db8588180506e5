/*
 * Builds the objects under test and moves samples through them: a whole station on fake hardware,
 * or a bare modem. A test tweaks settings, has the filters designed again from them, attaches a
 * recorder, modulates frames and feeds the samples back in blocks of 512. Delivered frames reach
 * the recorder through the demodulator's OnFrameDelivered callback, so it must be attached before
 * the samples are fed.
 */
#include "signal_helpers.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/settings.h"
#include "modem/ax25_demod.h"
#include "modem/filter_design.h"
#include "station/tx_cycle.h"

namespace tw::test {

std::unique_ptr<Station> MakeModemStation(FakePlatform& fake,
                                          const std::function<void(Settings&)>& tweak) {
  auto st = MakeStation(fake.Wire());
  // The path names no real file, so loading leaves the defaults in place.
  st->settingsPath = "/nonexistent/tonewright-test/tw-velta-9k6.ini";
  LoadSettings(*st);
  if (tweak) {
    tweak(st->settings);
    for (int ch = 1; ch <= 2; ++ch) RedesignChannel(*st, ch);
  }
  return st;
}

void RedesignChannel(Station& st, int channel) {
  Settings& s = st.settings;
  // The transmit frequency follows the receive one before the transmit filter is centred on it, so
  // a tweak of TxFreq alone is lost.
  s.TxFreq[channel] = s.RXFreq[channel];
  MakeRxBandPasses(st.modem, channel, s.BPF[channel], s.RXFreq[channel]);
  MakeTxBandPass(st.modem, channel, s.TXBPF[channel], s.TxFreq[channel]);
  MakeRxLowPass(st.modem, channel, s.LPF[channel]);
  MakeInterpolator(st.modem, channel);
}

Frame UiFrame(const std::string& path, const std::string& info) {
  return BuildFrame(std::string_view(info), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

void ReceiveSamples(Station& st, int channel, const std::vector<float>& samples, int tailBlocks) {
  std::vector<float> block(2048, 0.0f);
  // The last part-filled block is padded with zeros: 1000 samples and 4 tail blocks give a total
  // of 3048, run as 6 blocks. tailBlocks must not be negative, as it is cast to an unsigned type.
  const std::size_t total = samples.size() + static_cast<std::size_t>(tailBlocks) * 512;
  for (std::size_t start = 0; start < total; start += 512) {
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t k = start + i;
      block[i] = k < samples.size() ? samples[k] : 0.0f;
    }
    ReceiveBlock(st, channel, block.data());
  }
}

void ReceiveSamples(Station& st, int channel, const std::vector<std::int16_t>& samples,
                    int tailBlocks) {
  ReceiveSamples(st, channel, ToFloat(samples), tailBlocks);
}

// The callback keeps this recorder's address, so the recorder must stay in place for as long as
// frames can arrive.
void FrameRecorder::Attach(Station& st) {
  st.demod.OnFrameDelivered = [this](const DeliveredFrame& f) { frames.push_back(f); };
}

void FrameRecorder::Attach(StandaloneModem& m) {
  m.demod.OnFrameDelivered = [this](const DeliveredFrame& f) { frames.push_back(f); };
}

std::unique_ptr<StandaloneModem> MakeModem(const std::function<void(Settings&)>& tweak) {
  auto m = MakeStandaloneModem();
  if (tweak) {
    tweak(m->settings);
    for (int ch = 1; ch <= kRadioChannels; ++ch) m->Redesign(ch);
  }
  return m;
}

std::vector<std::int16_t> ModulateTransmission(StandaloneModem& m, int channel,
                                               const std::vector<Frame>& frames) {
  std::vector<std::int16_t> out;
  for (float x : m.Transmit(channel, frames)) out.push_back(TransmitSample(x));
  return out;
}

void ReceiveSamples(StandaloneModem& m, int channel, const std::vector<float>& samples,
                    int tailBlocks) {
  std::vector<float> block(2048, 0.0f);
  const std::size_t total = samples.size() + static_cast<std::size_t>(tailBlocks) * 512;
  for (std::size_t start = 0; start < total; start += 512) {
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t k = start + i;
      block[i] = k < samples.size() ? samples[k] : 0.0f;
    }
    const ReceivedBlock b = m.Receive(channel, block.data());
    // The frames come back in the result and are handed on here; without a callback the receiver
    // still runs over the samples.
    if (!m.demod.OnFrameDelivered) continue;
    for (std::size_t f = 0; f < b.count; ++f) m.demod.OnFrameDelivered(b.frames[f]);
  }
}

void ReceiveSamples(StandaloneModem& m, int channel, const std::vector<std::int16_t>& samples,
                    int tailBlocks) {
  ReceiveSamples(m, channel, ToFloat(samples), tailBlocks);
}

// Repeated deliveries of one frame do not raise the count, but equal entries in sent match the
// same delivery: A, A, B against a single A gives 2.
int FrameRecorder::CountDelivered(const std::vector<Frame>& sent) const {
  int found = 0;
  for (const Frame& f : sent)
    for (const DeliveredFrame& d : frames)
      if (d.frame == f) {
        ++found;
        break;
      }
  return found;
}

std::vector<float> UniformNoise(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(gen);
  return v;
}

std::vector<float> ToFloat(const std::vector<std::int16_t>& x) {
  return std::vector<float>(x.begin(), x.end());
}

std::vector<std::int16_t> ToPcm(const std::vector<float>& x) {
  std::vector<std::int16_t> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    y[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(x[i]), -32768.0f, 32767.0f));
  return y;
}

}  // namespace tw::test
