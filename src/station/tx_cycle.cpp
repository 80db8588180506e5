#include "station/tx_cycle.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ax25/ax25_l2.h"
#include "ax25/monitor.h"
#include "base/modem_type.h"
#include "station/rx_cycle.h"
#include "station/sound_engine.h"
#include "station/station.h"
#include "host/ax25_agw.h"
#include "host/host_notice.h"
#include "host/kiss_mode.h"
#include "modem/modem.h"
#include "ptt/ax25_ptt.h"

namespace tw {

namespace {

bool ValidChannel(int channel) { return IsChannel(channel); }

std::uint8_t NextBufferNumber(std::uint8_t number, int count) {
  return static_cast<std::uint8_t>(number >= count ? 1 : number + 1);
}

// Another transmitting channel keys the same line as `channel`: releasing it
// now would cut that transmission short.
bool LineStillNeeded(const Station& st, int channel) {
  if (!PttLinesShared(st.keying)) return false;
  for (int other = 1; other <= kRadioChannels; ++other)
    if (other != channel && st.sound.TxState[static_cast<std::size_t>(other)] == 2) return true;
  return false;
}

int ChannelOfOutput(const Station& st, int handle) {
  if (handle == kNoOutput) return 0;
  for (int c = 1; c <= kChannels; ++c)
    if (st.sound.OutputHandle[static_cast<std::size_t>(c)] == handle) return c;
  return 0;
}

// The modulator lets go of a cut-off transmission. Frames still queued wait
// for the next one; links send theirs again as after a lost frame.
void ResetModulator(Station& st, int channel) {
  st.mod.Abandon(channel);
  st.tx.TxMore[static_cast<std::size_t>(channel)] = false;
}

// Forgets the frames whose sound has been played in full.
void ForgetPlayedFrames(TxCycleState& tx, std::size_t ch) {
  auto& onAir = tx.OnAir[ch];
  const std::uint32_t played = tx.TxPlayedBlocks[ch];
  while (!onAir.empty()) {
    const bool nextTaken = onAir.size() >= 2 && onAir[1].fromBlock <= played;
    const bool lastEnded =
        onAir.size() == 1 && tx.TxFramesEndBlock[ch] != 0 && tx.TxFramesEndBlock[ch] <= played;
    if (!nextTaken && !lastEnded) break;
    onAir.pop_front();
  }
}

// Whether the next frame still fits the running transmission's TXTimeLimit.
bool FitsTimeLimit(const Station& st, int channel, const Frame& next) {
  const auto ch = static_cast<std::size_t>(channel);
  const std::int32_t limit = st.settings.TXTimeLimit;
  if (limit <= 0 || st.sound.TxState[ch] != 2 || st.tx.TxFramesTaken[ch] == 0) return true;
  const double filled = static_cast<double>(st.tx.TxFilledBlocks[ch]) * kSoundBufferFrames /
                        st.settings.EffectiveTxRate;
  // The tail's share of PreambleAndTailMs is what is left to add; counting
  // the preamble again only ends the transmission a little sooner.
  return 1000.0 * filled + FrameAirMs(st.host, channel, next.size()) +
             PreambleAndTailMs(st.host, channel) <
         1000.0 * static_cast<double>(limit);
}

char ChannelName(int channel) { return channel == 2 ? 'B' : 'A'; }

std::string TwoDigits(int v) {
  const int d = ((v % 100) + 100) % 100;
  return std::string(1, static_cast<char>('0' + d / 10)) + static_cast<char>('0' + d % 10);
}

// The first line of a frame's monitor entry, without its time: "1:Fm A To B <UI C Pid=F0 Len=4>".
std::string FrameHeadline(const Station& st, int channel, const Frame& frame) {
  const DateTime none{};
  std::string text = MonitorEntryText(channel, frame, kMonitorSent, std::string(), none, none,
                                      false, OnExtendedLink(st.link, channel, frame));
  const auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  // The time stamp in its brackets goes; log.txt and the notice carry their own.
  const auto open = text.find(" [");
  if (open != std::string::npos) {
    const auto close = text.find(']', open);
    if (close != std::string::npos) text.erase(open, close - open + 1);
  }
  return text;
}

}  // namespace

void ReportUnsentFrames(Station& st, int channel, const std::string& why) {
  if (!ValidChannel(channel)) return;
  auto& onAir = st.tx.OnAir[static_cast<std::size_t>(channel)];
  if (onAir.empty()) return;
  // The notice names the first few; the monitor and log.txt name each.
  constexpr std::size_t kNamedInNotice = 8;
  std::string list;
  std::size_t named = 0;
  const DateTime now = st.platform.clock ? st.platform.clock->LocalNow() : DateTime{};
  const std::string stamp = TwoDigits(now.day) + "-" + TwoDigits(now.month) + "-" +
                            TwoDigits(now.year) + " " + TwoDigits(now.hour) + ":" +
                            TwoDigits(now.minute) + ":" + TwoDigits(now.second);
  for (const TxCycleState::FrameOnAir& f : onAir) {
    AddMonitorLine(st.link, channel, f.frame, false, kMonitorSent, "not sent: " + why);
    KissFrameNotSent(st.host, channel, f.frame);  // a KISS host's ack must not say it went
    const std::string head = FrameHeadline(st, channel, f.frame);
    AppendToLog(st.link, stamp + " not sent (" + why + "): " + head);
    if (named++ < kNamedInNotice) list += (list.empty() ? "" : "; ") + head;
  }
  if (named > kNamedInNotice) list += "; and " + std::to_string(named - kNamedInNotice) + " more";
  if (st.platform.ui) {
    st.platform.ui->ShowNotice(std::string("Channel ") + ChannelName(channel) + ": " +
                               std::to_string(onAir.size()) +
                               (onAir.size() == 1 ? " frame" : " frames") + " not sent (" + why +
                               "): " + list);
  }
  onAir.clear();
}

void ReportFramesLeftAtShutdown(Station& st) {
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    const auto ch = static_cast<std::size_t>(channel);
    if (st.sound.TxState[ch] != 2) st.tx.OnAir[ch].clear();
    for (Frame& f : st.l2.TxQueue[ch]) st.tx.OnAir[ch].push_back({std::move(f), 0});
    st.l2.TxQueue[ch].clear();
    ReportUnsentFrames(st, channel, "the station stopped");
  }
}

std::int16_t TransmitSample(float x) {
  const double scaled = std::nearbyint(kTransmitScale * static_cast<double>(x));
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

void StartTransmit(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  const auto ch = static_cast<std::size_t>(channel);
  if (st.sound.TxState[ch] != 0) return;
  // Keying into an output that leads nowhere would put a dead carrier on the air.
  if (st.platform.sound && !st.platform.sound->OutputReady()) return;
  if (st.sound.OutputGone) return;
  st.tx.TxPlayedBlocks[ch] = 0;
  st.tx.TxFilledBlocks[ch] = 0;
  st.tx.TxFramesTaken[ch] = 0;
  st.tx.TxFramesEndBlock[ch] = 0;
  st.tx.OnAir[ch].clear();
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
  ++st.tx.TxPlayedBlocks[ch];
  ForgetPlayedFrames(st.tx, ch);
  if (TransmitTimeLimitReached(st, st.tx.TxPlayedBlocks[ch])) {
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
  ResetModulator(st, channel);
  ReportUnsentFrames(st, channel, "the audio output was lost");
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
  ResetModulator(st, channel);
}

}  // namespace

void StopTransmitAtTimeLimit(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  AbandonTransmission(st, channel);
  if (st.platform.ui) {
    st.platform.ui->ShowNotice(std::string("Transmission on channel ") + ChannelName(channel) +
                               " stopped after " + std::to_string(st.settings.TXTimeLimit) + " s");
  }
  ReportUnsentFrames(st, channel, "the transmission reached TXTimeLimit");
}

void EndTransmissionsReleasedByGuard(Station& st) {
  if (!st.platform.pttGuard || !st.platform.pttGuard->TakeReleased()) return;
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    if (st.sound.TxState[static_cast<std::size_t>(channel)] != 2) continue;
    AbandonTransmission(st, channel);
    if (st.platform.ui) {
      st.platform.ui->ShowNotice(std::string("Transmission on channel ") + ChannelName(channel) +
                                 " stopped: the station stalled and PTT was released");
    }
    ReportUnsentFrames(st, channel, "the station stalled");
  }
}

void FillTransmitBlock(Station& st, int channel, std::int16_t* frames) {
  if (!ValidChannel(channel) || !frames) return;
  const auto ch = static_cast<std::size_t>(channel);
  float* out = st.tx.ModOut.data();
  ++st.tx.TxFilledBlocks[ch];
  RunModulator(st.modem, channel, out, kSoundBufferFrames, QueuedFrames(st));
  if (ModulatorDone(st.modem, channel)) st.tx.TxMore[ch] = false;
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
  const auto ch = static_cast<std::size_t>(channel);
  auto& queue = st.l2.TxQueue[ch];
  TxCycleState& tx = st.tx;
  if (queue.empty() || !FitsTimeLimit(st, channel, queue.front())) {
    if (tx.TxFramesEndBlock[ch] == 0) tx.TxFramesEndBlock[ch] = std::max<std::uint32_t>(tx.TxFilledBlocks[ch], 1);
    return false;
  }
  frame.swap(queue.front());
  queue.pop_front();
  if (st.sound.TxState[ch] == 2) {
    ++tx.TxFramesTaken[ch];
    tx.OnAir[ch].push_back({frame, tx.TxFilledBlocks[ch]});
  }
  AgwSendMonitor(st.host, channel, kMonitorSent, frame, OnExtendedLink(st.link, channel, frame));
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
  if (!IsChannel(channel)) return out;
  for (const Frame& f : frames) st.l2.TxQueue[channel].push_back(f);
  StartModulator(st.modem, channel);
  float block[kSoundBufferFrames];
  // A transmission always ends; the bound only guards against a bad setting.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    RunModulator(st.modem, channel, block, kSoundBufferFrames, QueuedFrames(st));
    for (float x : block) out.push_back(TransmitSample(x));
    if (ModulatorDone(st.modem, channel)) break;
  }
  return out;
}

}  // namespace tw
