#include "modem/frame_collector.h"

#include <gtest/gtest.h>

#include <string>

#include "ax25/ax25.h"
#include "modem/standalone_modem.h"

namespace tw {
namespace {

Frame Ui(const std::string& info) {
  return BuildFrame(std::string_view(info), "APTW01,N0CALL", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

// A frame dropped from the block's list (here one recovery found but is not
// sure enough of) takes none of the marks of the frames after it: the IL2P
// frame behind it is still handed on as IL2P, with its corrections.
TEST(FrameCollector, DroppedFrameLeavesTheNextFramesMarks) {
  auto m = MakeStandaloneModem("[AX25_A]\nBitRecovery=1\n");
  const Frame unsure = Ui("found by a correction");
  const Frame il2p = Ui("came as IL2P");
  CollectRecoveredFrame(m->modem, 1, unsure, 0.5f);
  ASSERT_TRUE(CollectIl2pFrame(m->modem, 1, 0, 0, il2p, 3, true, 0.0f));
  const ReceivedBlock b = TakeNewFrames(m->modem, 1);
  ASSERT_EQ(b.count, 1u);
  EXPECT_EQ(b.frames[0].frame, il2p);
  EXPECT_TRUE(b.frames[0].il2p);
  EXPECT_TRUE(b.frames[0].il2pCrc);
  EXPECT_EQ(b.frames[0].il2pCorrected, 3);
  EXPECT_EQ(b.frames[0].tag, "IL2P+CRC, 3 bytes corrected");
  const FrameCollector& fc = *m->demod.Channel(1).Collector;
  EXPECT_EQ(fc.FramesIl2p, 1u);
  EXPECT_EQ(fc.FramesDelivered, 1u);
  EXPECT_EQ(fc.Recovery.Untrusted, 1u);
}

// Each channel collects on its own: a frame of channel A is no duplicate
// of the same frame on channel B.
TEST(FrameCollector, ChannelsCollectApart) {
  auto m = MakeStandaloneModem();
  const Frame f = Ui("on both channels");
  ASSERT_TRUE(CheckFrame(m->modem, 1, 0, 0, f));
  ASSERT_TRUE(CheckFrame(m->modem, 2, 3, 1, f));
  ASSERT_TRUE(CheckFrame(m->modem, 2, 0, 0, f));
  EXPECT_EQ(TakeNewFrames(m->modem, 1).count, 1u);
  const ReceivedBlock b = TakeNewFrames(m->modem, 2);
  ASSERT_EQ(b.count, 1u);
  EXPECT_EQ(b.frames[0].channel, 2);
  EXPECT_EQ(m->demod.Channel(2).Collector->PrevCount, 1u);
}

}  // namespace
}  // namespace tw
