// A sound card for tests: records what the station opened, queued and closed,
// and lets a test play the role of the device (take queued buffers, fill or
// read them, report them back).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"

namespace tw::test {

struct QueuedInput {
  int number = 0;
  std::int16_t* frames = nullptr;
};

struct QueuedOutput {
  int number = 0;
  // A copy of the 512 stereo frames as queued.
  std::vector<std::int16_t> frames;
};

struct OpenedOutput {
  int channel = 0;
  int device = 0;
  unsigned sampleRate = 0;
  int handle = 0;
};

class FakeSoundCard : public SoundCard {
 public:
  std::vector<std::string> inputNames{"Fake input"};
  std::vector<std::string> outputNames{"Fake output"};

  // Results the device gives. A device index beyond the names gives 2.
  int openInputResult = 0;
  std::map<int, int> prepareInputResult;   // by buffer number
  int openOutputResult = 0;
  std::map<int, int> prepareOutputResult;  // by buffer number
  // Result of the n-th output buffer queued on this card (1 based, all
  // outputs counted); unset means every buffer is taken. A refused buffer is
  // neither kept nor played.
  std::function<int(int n)> queueOutputResult;
  int outputQueueCalls = 0;
  // What OutputReady says: false while the output leads nowhere.
  bool outputReady = true;
  bool OutputReady() const override { return outputReady; }

  // What the station did.
  int inputOpens = 0;
  int inputCloses = 0;
  int inputStarts = 0;
  int lastInputDevice = -1;
  unsigned lastInputRate = 0;
  bool inputOpen = false;
  std::deque<QueuedInput> inputQueue;  // buffers waiting to be filled, in order
  std::vector<int> inputQueueLog;      // every number queued, in order
  std::vector<OpenedOutput> outputsOpened;
  std::vector<int> outputsClosed;
  std::set<int> openOutputs;
  std::map<int, std::deque<QueuedOutput>> outputQueue;  // by handle, waiting to be played
  std::map<int, int> outputsQueuedTotal;                // by handle
  // Called on every open and close, for tests that check an order of events.
  std::function<void(const std::string&)> onEvent;

  std::vector<std::string> InputDeviceNames() override { return inputNames; }
  std::vector<std::string> OutputDeviceNames() override { return outputNames; }
  int OpenInput(int device, unsigned sampleRate) override;
  int PrepareInputBuffer(int number) override;
  int QueueInputBuffer(int number, std::int16_t* frames) override;
  void StartInput() override { ++inputStarts; }
  void CloseInput() override;
  int OpenOutput(int channel, int device, unsigned sampleRate, int& handle) override;
  int PrepareOutputBuffer(int handle, int number) override;
  int QueueOutputBuffer(int handle, int number, const std::int16_t* frames) override;
  void CloseOutput(int handle) override;

  // Where the station's handlers are wired, for the device's going and
  // coming back.
  SoundEvents events;
  // The device named by a part of its name goes away from both lists, as a
  // USB interface unplugged: open streams on it are lost and reported, and
  // an output opened on it (by its index before) fails and is reported gone.
  void Unplug(const std::string& part);
  // It comes back, first in both lists (the system may number it anew).
  void PlugBack();
  // The card's look at the system's devices, which it takes every second or
  // two while a device is gone: reports changed lists.
  void LookForDevices();
  int looks = 0;

  // Takes the oldest queued input buffer (number 0 when none).
  QueuedInput TakeInput();
  // Takes the oldest queued buffer of an output (number 0 when none).
  QueuedOutput TakeOutput(int handle);
  // Handle of the channel's open output, 0 when none.
  int HandleOf(int channel) const;

 private:
  int nextHandle_ = 101;
  std::string unpluggedInput_;
  std::string unpluggedOutput_;
  int unpluggedOutputIndex_ = -1;
  std::vector<std::string> lastLooked_;
};

}  // namespace tw::test
