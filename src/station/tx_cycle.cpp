#include "station/tx_cycle.h"

#include <cmath>
#include <string>

#include "ax25/ax25_l2.h"
#include "ax25/monitor.h"
#include "station/rx_cycle.h"
#include "station/sound_engine.h"
#include "station/station.h"
#include "host/ax25_agw.h"
#include "modem/modem.h"
#include "ptt/ax25_ptt.h"

namespace tw {

namespace {

bool ValidChannel(int channel) { return channel >= 1 && channel <= 4; }

std::uint8_t NextBufferNumber(std::uint8_t number, int count) {
  return static_cast<std::uint8_t>(number >= count ? 1 : number + 1);
}

// Another transmitting channel keys the same line as `channel`: releasing it
// now would cut that transmission short.
bool LineStillNeeded(const Station& st, int channel) {
  if (!PttLinesShared(st.keying)) return false;
  for (int other = 1; other <= 2; ++other)
    if (other != channel && st.sound.TxState[static_cast<std::size_t>(other)] == 2) return true;
  return false;
}

int ChannelOfOutput(const Station& st, int handle) {
  if (handle == kNoOutput) return 0;
  for (int c = 1; c <= 4; ++c)
    if (st.sound.OutputHandle[static_cast<std::size_t>(c)] == handle) return c;
  return 0;
}

// What a cut-off transmission had still to send goes; links send theirs again
// as after a lost frame.
void DropUnsentAudio(Station& st, int channel) {
  const auto ch = static_cast<std::size_t>(channel);
  st.l2.TxQueue[ch].clear();
  ModState& md = st.mod;
  md.TxStage[ch] = kTxDone;
  md.FrmState[ch] = kFrmFetch;
  md.ByteActive[ch] = 0;
  md.TxFrame[ch].clear();
  md.TxFramePos[ch] = 0;
  st.tx.TxMore[ch] = false;
}

}  // namespace

std::int16_t TransmitSample(float x) {
  const double scaled = std::nearbyint(kTransmitScale * static_cast<double>(x));
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

void StartTransmit(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  if (st.sound.TxState[static_cast<std::size_t>(channel)] != 0) return;
  st.tx.TxPlayedBlocks[static_cast<std::size_t>(channel)] = 0;
  PttOn(st.keying, channel);
  OpenOutput(st, channel);
  // A failed output must not leave the transmitter keyed.
  if (st.sound.TxState[static_cast<std::size_t>(channel)] == 0 && !LineStillNeeded(st, channel))
    PttOff(st.keying, channel);
}

void HandleOutputDone(Station& st, int handle) {
  RedesignPendingFilters(st);
  EndTransmissionsReleasedByGuard(st);
  const int channel = ChannelOfOutput(st, handle);
  if (channel == 0) return;
  const auto ch = static_cast<std::size_t>(channel);
  if (st.sound.TxState[ch] != 2) return;
  const int count = OutputBufferCount(st, channel);
  st.tx.TxDoneIndex[ch] = NextBufferNumber(st.tx.TxDoneIndex[ch], count);
  if (TransmitTimeLimitReached(st, ++st.tx.TxPlayedBlocks[ch])) {
    StopTransmitAtTimeLimit(st, channel);
    return;
  }
  if (!st.tx.TxMore[ch]) {
    if (st.tx.TxDoneIndex[ch] == st.tx.TxWriteIndex[ch]) StopTransmit(st, channel);
    return;
  }
  const int number = st.tx.TxDoneIndex[ch];
  std::int16_t* buffer = OutputBuffer(st, channel, number);
  if (!buffer) return;
  FillTransmitBlock(st, channel, buffer);
  if (st.platform.sound && st.platform.sound->QueueOutputBuffer(handle, number, buffer) == 0) {
    st.tx.TxWriteIndex[ch] = NextBufferNumber(st.tx.TxWriteIndex[ch], count);
    return;
  }
  // A refused buffer never comes back and is not counted as written; once no
  // buffer is left playing, nothing else would end the transmission.
  if (st.tx.TxDoneIndex[ch] == st.tx.TxWriteIndex[ch]) StopTransmit(st, channel);
}

void StopTransmit(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  const auto ch = static_cast<std::size_t>(channel);
  if (st.sound.TxState[ch] == 2) CloseOutput(st, channel);
  if (st.sound.TxState[ch] == 0 && !LineStillNeeded(st, channel)) PttOff(st.keying, channel);
}

void HandleOutputLost(Station& st, int handle) {
  const int channel = ChannelOfOutput(st, handle);
  if (channel == 0) return;
  if (st.sound.TxState[static_cast<std::size_t>(channel)] != 2) return;
  if (!LineStillNeeded(st, channel)) PttOff(st.keying, channel);
  CloseOutput(st, channel);
  DropUnsentAudio(st, channel);
}

bool TransmitTimeLimitReached(const Station& st, std::uint32_t playedBlocks) {
  const std::int32_t limit = st.settings.TXTimeLimit;
  if (limit <= 0) return false;
  return static_cast<double>(playedBlocks) * kSoundBufferFrames >=
         static_cast<double>(limit) * st.settings.EffectiveTxRate;
}

namespace {

// Ends the channel's transmission at once.
void AbandonTransmission(Station& st, int channel) {
  StopTransmit(st, channel);
  DropUnsentAudio(st, channel);
}

char ChannelName(int channel) { return channel == 2 ? 'B' : 'A'; }

}  // namespace

void StopTransmitAtTimeLimit(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  AbandonTransmission(st, channel);
  if (st.platform.ui) {
    st.platform.ui->ShowNotice(std::string("Transmission on channel ") + ChannelName(channel) +
                               " stopped after " + std::to_string(st.settings.TXTimeLimit) + " s");
  }
}

void EndTransmissionsReleasedByGuard(Station& st) {
  if (!st.platform.pttGuard || !st.platform.pttGuard->TakeReleased()) return;
  for (int channel = 1; channel <= 2; ++channel) {
    if (st.sound.TxState[static_cast<std::size_t>(channel)] != 2) continue;
    AbandonTransmission(st, channel);
    if (st.platform.ui) {
      st.platform.ui->ShowNotice(std::string("Transmission on channel ") + ChannelName(channel) +
                                 " stopped: the station stalled and PTT was released");
    }
  }
}

void FillTransmitBlock(Station& st, int channel, std::int16_t* frames) {
  if (!ValidChannel(channel) || !frames) return;
  const auto ch = static_cast<std::size_t>(channel);
  float* out = st.tx.ModOut.data();
  RunModulator(st.modem, channel, out, kSoundBufferFrames, QueuedFrames(st));
  if (st.mod.TxStage[ch] == kTxDone) st.tx.TxMore[ch] = false;
  const bool both = st.settings.SCO;
  for (int i = 0; i < kSoundBufferFrames; ++i) {
    const std::int16_t s = TransmitSample(out[i]);
    std::int16_t left = 0;
    std::int16_t right = 0;
    if (channel == 1) {
      left = s;
      right = both ? s : 0;
    } else if (channel == 2) {
      left = both ? s : 0;
      right = s;
    }
    frames[2 * i] = left;
    frames[2 * i + 1] = right;
  }
}

bool NextTxFrame(Station& st, int channel, Frame& frame) {
  if (!ValidChannel(channel)) return false;
  auto& queue = st.l2.TxQueue[static_cast<std::size_t>(channel)];
  if (queue.empty()) return false;
  frame.swap(queue.front());
  queue.pop_front();
  AgwSendMonitor(st.host, channel, kMonitorSent, frame);
  AddMonitorLine(st.link, channel, frame, false, kMonitorSent, std::string());
  DigipeaterFrameSent(st.digi, channel, frame);
  return true;
}

namespace {

bool TakeQueuedFrame(void* owner, int channel, Frame& frame) {
  return NextTxFrame(*static_cast<Station*>(owner), channel, frame);
}

}  // namespace

TxFrameSource QueuedFrames(Station& st) { return {TakeQueuedFrame, &st}; }

std::vector<std::int16_t> ModulateTransmission(Station& st, int channel,
                                               const std::vector<Frame>& frames) {
  std::vector<std::int16_t> out;
  if (channel < 1 || channel >= kModChannelSlots) return out;
  for (const Frame& f : frames) st.l2.TxQueue[channel].push_back(f);
  st.mod.TxStage[channel] = kTxStart;
  float block[kSoundBufferFrames];
  // A transmission always ends; the bound only guards against a bad setting.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    RunModulator(st.modem, channel, block, kSoundBufferFrames, QueuedFrames(st));
    for (float x : block) out.push_back(TransmitSample(x));
    if (st.mod.TxStage[channel] == kTxDone) break;
  }
  return out;
}

}  // namespace tw
