#include "modem/standalone_modem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "modem/afsk_channel.h"
#include "modem/ax25_demod_internal.h"
#include "modem/fsk9600.h"

// Every allocation of this test program, counted.
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// (GCC takes the replacement's own free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace tw {
namespace {

Frame Ui(const std::string& info) {
  return BuildFrame(std::string_view(info), "APTW01,N0CALL", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

// The channel's transmission of `frames`, as 16-bit sample values.
std::vector<float> Transmit(StandaloneModem& m, int channel, const std::vector<Frame>& frames) {
  std::vector<float> air = m.Transmit(channel, frames);
  for (float& x : air) x = std::nearbyint(x * 22000.0f);
  return air;
}

// What the channel's receiver hands on over `air` and a second of silence after it.
std::vector<Frame> Receive(StandaloneModem& m, int channel, const std::vector<float>& air) {
  std::vector<Frame> got;
  std::vector<float> block(2048, 0.0f);
  const std::size_t total = air.size() + 48000;
  for (std::size_t start = 0; start < total; start += kDemodBlock) {
    for (std::size_t i = 0; i < kDemodBlock; ++i)
      block[i] = start + i < air.size() ? air[start + i] : 0.0f;
    const ReceivedBlock b = m.Receive(channel, block.data());
    for (std::size_t k = 0; k < b.count; ++k) got.push_back(b.frames[k].frame);
  }
  return got;
}

void UseType(StandaloneModem& m, int channel, int type) {
  Settings& s = m.settings;
  s.ModemType[static_cast<std::size_t>(channel)] = type;
  s.RXFreq[static_cast<std::size_t>(channel)] = ModemTypeOf(type)->defaultFreq;
  ApplyModemPreset(s, channel, type);
  CorrectModemSettings(s, channel);
  m.Redesign(channel);
}

// Each type's transmitter and receiver, from settings alone: the frames
// come back whole, once each and in order, on either channel, and a
// channel that changes type gets the new type's receiver.
TEST(StandaloneModem, EveryTypeReceivesWhatItSends) {
  const std::vector<Frame> sent = {Ui("first frame"), Ui("the second, a little longer"),
                                   Ui(std::string(120, 'x'))};
  auto m = MakeStandaloneModem();
  for (int channel : {1, 2}) {
    for (int type = 0; type < kModemTypeCount; ++type) {
      UseType(*m, channel, type);
      EXPECT_EQ(Receive(*m, channel, Transmit(*m, channel, sent)), sent)
          << kModemTypes[type].name << " on channel " << channel;
      ModemReceiver* r = m->demod.Channel(channel).Receiver.get();
      const bool rightKind = type == kModemVelta9600   ? dynamic_cast<VeltaReceiver*>(r) != nullptr
                             : type == kModemFsk9600 ? dynamic_cast<Fsk9600Receiver*>(r) != nullptr
                                                     : dynamic_cast<AfskReceiver*>(r) != nullptr;
      EXPECT_TRUE(rightKind) << kModemTypes[type].name;
    }
  }
  EXPECT_EQ(m->demod.Channel(1).Collector->FramesDelivered, sent.size() * kModemTypeCount);
  EXPECT_EQ(m->demod.Channel(2).Collector->FramesDelivered, sent.size() * kModemTypeCount);
}

// The settings text sets the modem up: each channel has the receiver of
// its type from the start (none is made by a block), and a channel that
// never ran has handed on nothing.
TEST(StandaloneModem, SettingsTextPicksTheType) {
  auto m = MakeStandaloneModem("[Modem]\nModemType1=1\nModemType2=3\n");
  EXPECT_EQ(m->settings.ModemType[1], kModemAfsk1200);
  EXPECT_NE(dynamic_cast<AfskReceiver*>(m->demod.Channel(1).Receiver.get()), nullptr);
  EXPECT_NE(dynamic_cast<Fsk9600Receiver*>(m->demod.Channel(2).Receiver.get()), nullptr);
  const std::vector<Frame> sent = {Ui("from the settings")};
  EXPECT_EQ(Receive(*m, 1, Transmit(*m, 1, sent)), sent);
  EXPECT_NE(dynamic_cast<AfskReceiver*>(m->demod.Channel(1).Receiver.get()), nullptr);
  EXPECT_EQ(m->demod.Channel(2).Collector->FramesDelivered, 0u);
}

// Once a channel's receiver has heard a transmission (twice: its lists
// grow to what the busiest block needs, then keep their room), hearing it
// again, frames, silence and all, allocates nothing, whatever the type.
TEST(StandaloneModem, ReceivingAllocatesNothingPerBlock) {
  const std::vector<Frame> sent = {Ui("steady state"), Ui(std::string(200, 'y'))};
  auto m = MakeStandaloneModem("[Modem]\nNRRcvrPairs1=2\nPreEmphasisAll1=1\n");
  for (int type = 0; type < kModemTypeCount; ++type) {
    UseType(*m, 1, type);
    const std::vector<float> air = Transmit(*m, 1, sent);
    ASSERT_EQ(Receive(*m, 1, air), sent) << kModemTypes[type].name;
    ASSERT_EQ(Receive(*m, 1, air), sent) << kModemTypes[type].name;
    std::vector<float> block(2048, 0.0f);
    const long before = allocations.load();
    std::size_t frames = 0;
    for (std::size_t start = 0; start < air.size() + 48000; start += kDemodBlock) {
      for (std::size_t i = 0; i < kDemodBlock; ++i)
        block[i] = start + i < air.size() ? air[start + i] : 0.0f;
      frames += m->Receive(1, block.data()).count;
    }
    EXPECT_EQ(allocations.load() - before, 0) << kModemTypes[type].name;
    EXPECT_EQ(frames, sent.size()) << kModemTypes[type].name;
  }
}

}  // namespace
}  // namespace tw
