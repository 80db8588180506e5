// Sound-card engine: the input stream and one output stream per channel, with their buffers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/platform.h"

namespace tw {

struct Station;

// One sound buffer: 512 interleaved stereo frames of signed 16-bit PCM.
inline constexpr int kSoundBufferSamples = 2 * kSoundBufferFrames;
inline constexpr int kSoundBufferBytes = 2 * kSoundBufferSamples;
using SoundBuffer = std::array<std::int16_t, kSoundBufferSamples>;

// Handle of a closed output.
inline constexpr int kNoOutput = -1;
// Most buffers one output holds (its ring is numbered by bytes).
inline constexpr int kMaxOutputBuffers = 255;

struct SoundState {
  // 0 idle, 2 sending; channels 1 to 4.
  PerChannel<std::uint8_t> TxState{};

  bool InputOpen = false;
  // Buffers of the open input, numbered 1 to size (slot 0 unused); taken
  // from RXBufNumber at open time.
  std::vector<SoundBuffer> InputBuffers;

  // Per channel: the open output's handle and its buffers, numbered 1 to
  // size (slot 0 unused); taken from TXBufNumber at open time.
  PerChannel<int> OutputHandle = AllChannels(kNoOutput);
  PerChannel<std::vector<SoundBuffer>> OutputBuffers;

  // A device went away: nothing is heard or transmitted on it until a new
  // look at the device lists finds it again by these names.
  bool InputGone = false;
  bool OutputGone = false;
  std::string InputName;
  std::string OutputName;
};

// Text of a device result code, and of a buffer-preparation result code
// (which knows only codes 5, 6 and 7).
std::string SoundErrorText(int code);
std::string PrepareErrorText(int code);

// Opens SndRXDevice at RXSampleRate with RXBufNumber buffers and starts
// recording; names SndTXDevice to the card first, for a sound system that
// keeps the output's ports for the life of the station.
void OpenInput(Station& st);
void CloseInput(Station& st);
// Opens SndTXDevice for the channel at TXSampleRate and primes TXBufNumber
// buffers from the modulator; does nothing while the channel is sending.
// When the device takes none of the buffers the output is closed again, so the
// channel stays idle.
void OpenOutput(Station& st, int channel);
void CloseOutput(Station& st, int channel);

// A device went away: its stream is lost (the card has said so). Both
// devices' names, kept when the input opened, find them in changed lists.
void HandleSoundDeviceGone(Station& st, bool input);
// The device lists changed: each device is looked for by its name, a gone one
// opened again when it is back, and its return (or an output's going) said once.
void HandleSoundDevicesChanged(Station& st);

// Number of input buffers of the open input (0 when closed), and buffer
// `number` (1 based) of the input or of a channel's output; null when there is
// no such buffer.
int InputBufferCount(const Station& st);
std::int16_t* InputBuffer(Station& st, int number);
int OutputBufferCount(const Station& st, int channel);
std::int16_t* OutputBuffer(Station& st, int channel, int number);

}  // namespace tw
