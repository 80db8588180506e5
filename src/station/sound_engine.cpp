/*
 * Opens and closes the sound card's input and each channel's output, and recovers when a device
 * disappears and returns. Opening sizes the buffers, prepares each with the card and queues it:
 * input buffers empty, output buffers already filled by the modulator. InputOpen and TxState
 * record what is open and guard against opening or closing twice. When a device goes, a flag is
 * set; a later change in the device list finds it again by the name remembered at the last good
 * opening, because its index may have moved.
 */
#include "station/sound_engine.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "station/sound_devices.h"
#include "station/station.h"
#include "station/tx_cycle.h"

namespace tw {

namespace {

// Indexed by error code, with entry 0 also serving for codes outside the table. SoundErrorText has
// its own upper bound of 20, so the two must change together.
constexpr std::array<const char*, 21> kErrorTexts = {
    "unknown error",
    "unspecified error",
    "device ID out of range",
    "driver failed enable",
    "device already allocated",
    "device handle is invalid",
    "no device driver present",
    "memory allocation error, could be incorrect samplerate",
    "function isn't supported",
    "error value out of range",
    "invalid flag passed",
    "invalid parameter passed",
    "handle being used simultaneously on another thread (eg callback)",
    "specified alias not found",
    "bad registry database",
    "registry key not found",
    "registry read error",
    "registry write error",
    "registry delete error",
    "registry value not found",
    "driver does not call DriverCallback",
};

// Device-open failures get a code for a missing sound card too, so the user
// learns why the station is deaf.
constexpr int kNoDriver = 6;
constexpr int kDeviceOutOfRange = 2;

bool ValidChannel(int channel) { return IsChannel(channel); }

// What a user without that device can do about it.
void ShowDeviceHint(Station& st, int device, const char* nameKey) {
  if (!st.platform.ui) return;
  st.platform.ui->ShowNotice("There is no sound device " + std::to_string(device) +
                             ": tonewright --list-devices lists them, and " + nameKey +
                             " in [Init] picks one by a part of its name");
}

void ShowError(Station& st, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowMessage(MessageKind::Error, text);
}

void ShowNotice(Station& st, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowNotice(text);
}

std::vector<std::string> NamesOf(const std::vector<SoundDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const SoundDeviceInfo& d : devices) names.push_back(d.name);
  return names;
}

// Named while the lists hold both devices: once one has gone they may not.
void RememberDeviceNames(Station& st, SoundCard& card) {
  if (st.sound.InputGone || st.sound.OutputGone) return;
  // The names are kept in a form FindDeviceByName can look up, since HandleSoundDevicesChanged
  // searches for them once the indexes may have moved.
  st.sound.InputName = DeviceNameToStore(NamesOf(card.InputDevices()), st.settings.SndRXDevice,
                                         st.settings.SndRXDeviceName);
  st.sound.OutputName = DeviceNameToStore(NamesOf(card.OutputDevices()), st.settings.SndTXDevice,
                                          st.settings.SndTXDeviceName);
}

void ShowBufferError(Station& st, int number, const std::string& text) {
  ShowError(st, "Error adding buffer " + std::to_string(number) + " device (" + text + ")");
}

}  // namespace

std::string SoundErrorText(int code) {
  if (code >= 1 && code <= 20) return kErrorTexts[static_cast<std::size_t>(code)];
  return kErrorTexts[0];
}

// Codes other than 5, 6 and 7 give "unknown error" here, even those with a text in the table, such
// as 2.
std::string PrepareErrorText(int code) {
  if (code == 5 || code == 6 || code == 7) return SoundErrorText(code);
  return kErrorTexts[0];
}

// Buffers are numbered from 1 and slot 0 is unused, so a vector of 5 holds 4 buffers. The empty
// case is tested apart to give 0 and not -1.
int InputBufferCount(const Station& st) {
  return st.sound.InputBuffers.empty() ? 0 : static_cast<int>(st.sound.InputBuffers.size()) - 1;
}

// Gives null for a number outside 1 to the buffer count, which includes every number once
// CloseInput has cleared the storage.
std::int16_t* InputBuffer(Station& st, int number) {
  if (number < 1 || number > InputBufferCount(st)) return nullptr;
  return st.sound.InputBuffers[static_cast<std::size_t>(number)].data();
}

int OutputBufferCount(const Station& st, int channel) {
  if (!ValidChannel(channel)) return 0;
  const auto& buffers = st.sound.OutputBuffers[static_cast<std::size_t>(channel)];
  return buffers.empty() ? 0 : static_cast<int>(buffers.size()) - 1;
}

std::int16_t* OutputBuffer(Station& st, int channel, int number) {
  if (number < 1 || number > OutputBufferCount(st, channel)) return nullptr;
  return st.sound.OutputBuffers[static_cast<std::size_t>(channel)][static_cast<std::size_t>(number)]
      .data();
}

void OpenInput(Station& st) {
  if (st.sound.InputOpen) return;
  SoundCard* card = st.platform.sound;
  // Where the output's ports stay (JACK), they are there from the start.
  if (card) card->HoldOutputDevice(st.settings.SndTXDevice, st.settings.TXSampleRate);
  // Set ahead of the call, so the failure path has to take it back: left true, it would make the
  // next OpenInput return at once.
  st.sound.InputOpen = true;
  const int code = card ? card->OpenInput(st.settings.SndRXDevice, st.settings.RXSampleRate)
                        : kNoDriver;
  if (code != 0) {
    st.sound.InputOpen = false;
    if (code == kSoundErrorReported) return;
    ShowError(st, "Error opening wave input device (" + SoundErrorText(code) + ")");
    if (code == kDeviceOutOfRange) ShowDeviceHint(st, st.settings.SndRXDevice, "SndRXDeviceName");
    return;
  }
  RememberDeviceNames(st, *card);
  const int count = st.settings.RXBufNumber;
  // Sized in full before the loop, because the card is handed pointers into this storage and
  // growing it later could move the samples.
  st.sound.InputBuffers.resize(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) {
    const int prepared = card->PrepareInputBuffer(i);
    if (prepared != 0) {
      // A buffer that fails is reported and passed over; the input still starts with the others.
      ShowBufferError(st, i, PrepareErrorText(prepared));
      continue;
    }
    const int queued = card->QueueInputBuffer(i, InputBuffer(st, i));
    if (queued != 0) ShowBufferError(st, i, SoundErrorText(queued));
  }
  card->StartInput();
}

void CloseInput(Station& st) {
  if (!st.sound.InputOpen) return;
  // The card lets go of the device before the storage its queued buffers point into is cleared.
  if (st.platform.sound) st.platform.sound->CloseInput();
  // The storage is kept for the next open.
  st.sound.InputBuffers.clear();
  st.sound.InputOpen = false;
}

void OpenOutput(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  const auto ch = static_cast<std::size_t>(channel);
  // Anything but state 0 means the channel is already in use, so a second call changes nothing.
  if (st.sound.TxState[ch] != 0) return;
  SoundCard* card = st.platform.sound;
  int handle = kNoOutput;
  const int code = card ? card->OpenOutput(channel, st.settings.SndTXDevice,
                                           st.settings.TXSampleRate, handle)
                        : kNoDriver;
  if (code != 0) {
    if (code == kSoundErrorReported) return;
    ShowError(st, "Error opening wave output device (" + SoundErrorText(code) + ")");
    if (code == kDeviceOutOfRange) ShowDeviceHint(st, st.settings.SndTXDevice, "SndTXDeviceName");
    return;
  }
  st.sound.OutputHandle[ch] = handle;
  // Set before any buffer is filled: from here the receive cycle passes this channel over, and
  // CloseOutput, which acts on state 2 alone, can undo a failed start at the end.
  st.sound.TxState[ch] = 2;
  st.tx.TxMore[ch] = true;
  // Must come before the first FillTransmitBlock below, which draws on the modulator.
  StartModulator(st.modem, channel);
  st.tx.TxDoneIndex[ch] = 0;
  st.tx.TxWriteIndex[ch] = 0;
  // The ring's indexes are bytes.
  const int count = std::min<int>(st.settings.TXBufNumber, kMaxOutputBuffers);
  st.sound.OutputBuffers[ch].resize(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) {
    const int prepared = card->PrepareOutputBuffer(handle, i);
    if (prepared != 0) {
      ShowBufferError(st, i, PrepareErrorText(prepared));
      continue;
    }
    // Once TxMore is false, the remaining buffers are still prepared but neither filled nor
    // queued. If the samples end in buffer 2 of 4, buffers 3 and 4 are just prepared and
    // TxWriteIndex ends at 2.
    if (!st.tx.TxMore[ch]) continue;
    std::int16_t* buffer = OutputBuffer(st, channel, i);
    FillTransmitBlock(st, channel, buffer);
    const int queued = card->QueueOutputBuffer(handle, i, buffer);
    if (queued != 0) {
      // A refused buffer never comes back, so it is not counted as written.
      ShowBufferError(st, i, SoundErrorText(queued));
      continue;
    }
    ++st.tx.TxWriteIndex[ch];
  }
  // With no buffer on the device nothing would ever end the transmission.
  if (st.tx.TxWriteIndex[ch] == 0) CloseOutput(st, channel);
}

void CloseOutput(Station& st, int channel) {
  if (!ValidChannel(channel)) return;
  const auto ch = static_cast<std::size_t>(channel);
  if (st.sound.TxState[ch] != 2) return;
  // Uses the handle before it is reset below. State 0 comes last and lets OpenOutput open the
  // channel again.
  if (st.platform.sound) st.platform.sound->CloseOutput(st.sound.OutputHandle[ch]);
  st.sound.OutputBuffers[ch].clear();
  st.sound.OutputHandle[ch] = kNoOutput;
  st.sound.TxState[ch] = 0;
}

// Just records the loss; closing and reopening wait for HandleSoundDevicesChanged.
void HandleSoundDeviceGone(Station& st, bool input) {
  (input ? st.sound.InputGone : st.sound.OutputGone) = true;
}

void HandleSoundDevicesChanged(Station& st) {
  SoundCard* card = st.platform.sound;
  if (!card || (!st.sound.InputGone && !st.sound.OutputGone)) return;
  // Gives -1 while the device is missing, and also when no name was remembered because no input
  // has been opened.
  const int in = FindDeviceByName(NamesOf(card->InputDevices()), st.sound.InputName);
  const int out = FindDeviceByName(NamesOf(card->OutputDevices()), st.sound.OutputName);
  // Both indexes are brought up to date, even for a device that stayed: if an earlier entry leaves
  // the list, a device at 3 is now at 2.
  if (in >= 0) st.settings.SndRXDevice = in;
  if (out >= 0) st.settings.SndTXDevice = out;
  if (st.sound.InputGone && in >= 0) {
    // OpenInput returns at once while InputOpen is true, so the old input is closed first. If
    // opening fails, InputGone stays set and the next device change tries again.
    CloseInput(st);
    OpenInput(st);
    if (st.sound.InputOpen) {
      st.sound.InputGone = false;
      ShowNotice(st, "Wave input device is back");
    }
  }
  // No output is opened here: clearing the flag is enough, as OpenOutput reads the updated index
  // at the next transmission.
  if (st.sound.OutputGone && out >= 0) {
    st.sound.OutputGone = false;
    ShowNotice(st, "Wave output device is back: transmitting resumes");
  } else if (!st.sound.OutputGone && out < 0) {
    // Gone with the input (one USB interface): frames wait rather than key
    // a transmitter with no audio path.
    st.sound.OutputGone = true;
    ShowNotice(st, "Wave output device is gone: nothing is transmitted until it is back");
  }
}

}  // namespace tw
