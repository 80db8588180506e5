/*
 * Carries out in memory what a sound driver would do with streams and buffers. Opening a stream
 * empties its queue, the station's buffers then wait in that queue, and the test takes them off
 * the front. Return codes come from settable results, with 0 as success. Unplug and PlugBack edit
 * the name lists whose positions serve as device indexes, so they decide which later opens
 * succeed; LookForDevices compares those lists with its last snapshot.
 */
#include "fake_sound.h"

#include <algorithm>

namespace tw::test {

namespace {

constexpr int kDeviceOutOfRange = 2;

}  // namespace

int FakeSoundCard::OpenInput(int device, unsigned sampleRate) {
  // Counted and recorded before the checks, so refused attempts show up too.
  ++inputOpens;
  lastInputDevice = device;
  lastInputRate = sampleRate;
  if (device < 0 || device >= static_cast<int>(inputNames.size())) return kDeviceOutOfRange;
  if (openInputResult != 0) return openInputResult;
  inputOpen = true;
  inputQueue.clear();
  if (onEvent) onEvent("open input");
  return 0;
}

int FakeSoundCard::PrepareInputBuffer(int number) {
  auto it = prepareInputResult.find(number);
  return it == prepareInputResult.end() ? 0 : it->second;
}

int FakeSoundCard::QueueInputBuffer(int number, std::int16_t* frames) {
  // Only the pointer is kept, so the caller's memory must stay valid until the test has taken and
  // filled the buffer.
  inputQueue.push_back({number, frames});
  inputQueueLog.push_back(number);
  return 0;
}

void FakeSoundCard::CloseInput() {
  ++inputCloses;
  inputOpen = false;
  inputQueue.clear();
  if (onEvent) onEvent("close input");
}

int FakeSoundCard::OpenOutput(int channel, int device, unsigned sampleRate, int& handle) {
  // Checked before the range, because removal shifts the list: with outputs A and B and A
  // unplugged, index 0 is B's place yet still fails until PlugBack.
  if (!unpluggedOutput_.empty() && device == unpluggedOutputIndex_) {
    if (events.deviceGone) events.deviceGone(false);
    return kSoundErrorReported;
  }
  if (device < 0 || device >= static_cast<int>(outputNames.size())) return kDeviceOutOfRange;
  if (openOutputResult != 0) return openOutputResult;
  handle = nextHandle_++;
  outputsOpened.push_back({channel, device, sampleRate, handle});
  openOutputs.insert(handle);
  outputQueue[handle].clear();
  if (onEvent) onEvent("open output " + std::to_string(channel));
  return 0;
}

int FakeSoundCard::PrepareOutputBuffer(int, int number) {
  auto it = prepareOutputResult.find(number);
  return it == prepareOutputResult.end() ? 0 : it->second;
}

int FakeSoundCard::QueueOutputBuffer(int handle, int number, const std::int16_t* frames) {
  ++outputQueueCalls;
  // The counter has already been raised, so the first buffer is 1 and refused buffers use up a
  // number as well.
  if (queueOutputResult) {
    if (const int result = queueOutputResult(outputQueueCalls); result != 0) return result;
  }
  outputQueue[handle].push_back(
      {number, std::vector<std::int16_t>(frames, frames + 2 * kSoundBufferFrames)});
  ++outputsQueuedTotal[handle];
  return 0;
}

void FakeSoundCard::CloseOutput(int handle) {
  outputsClosed.push_back(handle);
  openOutputs.erase(handle);
  outputQueue[handle].clear();
  int channel = 0;
  // outputsOpened keeps closed entries, so the channel can still be found here; an unknown handle
  // gives channel 0.
  for (const auto& o : outputsOpened)
    if (o.handle == handle) channel = o.channel;
  if (onEvent) onEvent("close output " + std::to_string(channel));
}

QueuedInput FakeSoundCard::TakeInput() {
  if (inputQueue.empty()) return {};
  QueuedInput q = inputQueue.front();
  inputQueue.pop_front();
  return q;
}

QueuedOutput FakeSoundCard::TakeOutput(int handle) {
  auto& q = outputQueue[handle];
  if (q.empty()) return {};
  QueuedOutput out = std::move(q.front());
  q.pop_front();
  return out;
}

namespace {

// Removes the first name containing `part` and sets `index` to its position before removal, which
// is the index streams were opened with; -1 and an empty name when nothing matches.
std::string TakeNamed(std::vector<std::string>& names, const std::string& part, int& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].find(part) == std::string::npos) continue;
    std::string name = names[i];
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    index = static_cast<int>(i);
    return name;
  }
  index = -1;
  return {};
}

}  // namespace

void FakeSoundCard::Unplug(const std::string& part) {
  // The snapshot is taken before the names go, so the next LookForDevices sees a difference.
  lastLooked_ = inputNames;
  lastLooked_.insert(lastLooked_.end(), outputNames.begin(), outputNames.end());
  int inputIndex = -1;
  int outputIndex = -1;
  unpluggedInput_ = TakeNamed(inputNames, part, inputIndex);
  unpluggedOutput_ = TakeNamed(outputNames, part, outputIndex);
  unpluggedOutputIndex_ = outputIndex;
  if (inputOpen && inputIndex == lastInputDevice) {
    inputQueue.clear();
    if (events.deviceGone) events.deviceGone(true);
  }
  // Handles are collected first because a handler may open an output, which would grow
  // outputsOpened during the loop. A lost handle stays in openOutputs until CloseOutput.
  std::vector<int> lost;
  for (const auto& o : outputsOpened)
    if (openOutputs.count(o.handle) && o.device == outputIndex) lost.push_back(o.handle);
  for (int handle : lost) {
    outputQueue[handle].clear();
    if (events.outputLost) events.outputLost(handle);
    if (events.deviceGone) events.deviceGone(false);
  }
}

void FakeSoundCard::PlugBack() {
  // Inserting at the front moves the other devices up by one: B at index 0 becomes index 1.
  if (!unpluggedInput_.empty()) inputNames.insert(inputNames.begin(), unpluggedInput_);
  if (!unpluggedOutput_.empty()) outputNames.insert(outputNames.begin(), unpluggedOutput_);
  unpluggedInput_.clear();
  unpluggedOutput_.clear();
  unpluggedOutputIndex_ = -1;
}

void FakeSoundCard::LookForDevices() {
  ++looks;
  std::vector<std::string> now = inputNames;
  now.insert(now.end(), outputNames.begin(), outputNames.end());
  if (now == lastLooked_) return;
  // Stored before the event, so a look made from inside the handler doesn't report the same change
  // again.
  lastLooked_ = now;
  if (events.devicesChanged) events.devicesChanged();
}

int FakeSoundCard::HandleOf(int channel) const {
  int handle = 0;
  for (const auto& o : outputsOpened)
    if (o.channel == channel && openOutputs.count(o.handle)) handle = o.handle;
  return handle;
}

}  // namespace tw::test
