// Transmit buffer cycle: PTT, output buffers filled by the modulator, end of transmission.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/channels.h"
#include "ax25/ax25.h"
#include "base/platform.h"
#include "modem/tx_stages.h"

namespace tw {

struct Station;

// A modulator sample of 1.0 becomes this 16-bit value.
inline constexpr double kTransmitScale = 22000.0;

struct TxCycleState {
  // Per channel 1 to 4: the modulator still has audio to give.
  PerChannel<bool> TxMore{};
  // Number (1 to TXBufNumber) of the last buffer written to the device and of
  // the last one reported played; 0 at the start of a transmission.
  PerChannel<std::uint8_t> TxWriteIndex{};
  PerChannel<std::uint8_t> TxDoneIndex{};
  // Blocks played since the transmission started, against TXTimeLimit.
  PerChannel<std::uint32_t> TxPlayedBlocks{};
  // Blocks filled since the transmission started (ahead of those played by
  // the buffers the output holds).
  PerChannel<std::uint32_t> TxFilledBlocks{};
  // Frames the modulator took in this transmission.
  PerChannel<std::uint32_t> TxFramesTaken{};
  // The block by whose end the modulator's last frame had been sent (0:
  // frames still coming).
  PerChannel<std::uint32_t> TxFramesEndBlock{};
  // Frames taken that may not have been played in full yet, each with the
  // block being filled when the modulator took it: a frame has been played
  // once the block in which the next one was taken has.
  struct FrameOnAir {
    Frame frame;
    std::uint32_t fromBlock = 0;
  };
  PerChannel<std::deque<FrameOnAir>> OnAir;
  // One block of modulator output, reused for every buffer.
  std::array<float, kSoundBufferFrames> ModOut{};
};

// Keys PTT and opens the channel's output; nothing while the channel is sending
// or while the sound card says its output leads nowhere (the frames wait).
// A failed open releases PTT again at once.
void StartTransmit(Station& st, int channel);
// A played output buffer of the output named by `handle` came back.
void HandleOutputDone(Station& st, int handle);
// Closes the channel's output and releases its PTT line.
void StopTransmit(Station& st, int channel);
// The output named by `handle` was lost with its device: PTT is released
// before the output is touched, then it is closed. Frames still queued wait
// for the next transmission; those whose sound had not been played in full
// are reported as not sent.
void HandleOutputLost(Station& st, int handle);
// Whether `playedBlocks` output blocks reach TXTimeLimit (never when it is 0).
bool TransmitTimeLimitReached(const Station& st, std::uint32_t playedBlocks);
// Ends a transmission that ran into TXTimeLimit as if its tail had been
// played: output closed, PTT released, the notice "Transmission on channel A
// stopped after 60 s", and the frames whose sound was cut reported as not sent.
void StopTransmitAtTimeLimit(Station& st, int channel);
// After the PTT guard released the lines behind the station's back (the main
// loop stalled), ends every transmission still under way, with the notice
// "Transmission on channel A stopped: the station stalled and PTT was released".
void EndTransmissionsReleasedByGuard(Station& st);
// Fills one stereo output buffer (512 frames) from the modulator.
// The frames it sends come from NextTxFrame.
void FillTransmitBlock(Station& st, int channel, std::int16_t* frames);
// The modulator's frame source: takes the next frame from the channel's
// TxQueue into `frame` and reports it to the AGWPE and main monitors; false
// when the queue is empty, or when the next frame would carry a running
// transmission past TXTimeLimit (it waits for the next transmission; the
// first frame of a transmission always goes).
bool NextTxFrame(Station& st, int channel, Frame& frame);
// NextTxFrame of `st` as the modulator's frame source.
TxFrameSource QueuedFrames(Station& st);
// Sends `frames` as one transmission through the channel's modulator and the
// transmit scaling (TxDelay preamble, the frames, tail, flush); returns the
// 16-bit samples of the channel's side. For the gen tool and the tests.
std::vector<std::int16_t> ModulateTransmission(Station& st, int channel,
                                               const std::vector<Frame>& frames);
// Says which frames a cut transmission did not send in full ("the audio
// output was lost"): each on the monitor marked "not sent: <why>", in log.txt,
// and in one notice; then forgets them.
void ReportUnsentFrames(Station& st, int channel, const std::string& why);
// At shutdown: the frames of a transmission under way and those still queued
// on channels A and B are reported as not sent ("the station stopped").
void ReportFramesLeftAtShutdown(Station& st);
// One modulator sample as 16-bit PCM: scaled, rounded half to even, saturated.
std::int16_t TransmitSample(float x);

}  // namespace tw
