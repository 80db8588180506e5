// A real sound card through PortAudio: device lists by index and name, 16-bit
// stereo at the nominal rates in 512-frame buffers. The audio threads only copy
// between the device and the station's buffers and wake the main thread, which
// delivers the completions; nothing is allocated per block.
#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/platform.h"

namespace tw {

// A device as the lists show it: PortAudio's name with its host API, as in
// "USB Audio CODEC: - (hw:1,0) (ALSA)".
std::string SoundDeviceLabel(const std::string& name, const std::string& hostApi);

// The station's result code for a PortAudio error code (0 for success).
int StationCodeOfPaError(int paError);

// A ring of buffer numbers and addresses with one producer thread and one
// consumer thread; neither ever blocks or allocates.
class BufferQueue {
 public:
  struct Entry {
    int number = 0;
    std::int16_t* frames = nullptr;
  };
  bool Push(Entry e);
  bool Pop(Entry& e);
  void Clear() { head_.store(tail_.load()); }
  bool Empty() const { return head_.load() == tail_.load(); }

 private:
  static constexpr std::size_t kSize = 256;
  std::array<Entry, kSize> items_{};
  std::atomic<std::size_t> head_{0};  // next to pop (consumer)
  std::atomic<std::size_t> tail_{0};  // next to push (producer)
};

class PortAudioSoundCard : public SoundCard {
 public:
  // Initialises PortAudio with its and ALSA's stderr chatter silenced.
  // Device faults while running are reported through `ui` (may be null).
  explicit PortAudioSoundCard(UserInterface* ui);
  ~PortAudioSoundCard() override;
  PortAudioSoundCard(const PortAudioSoundCard&) = delete;
  PortAudioSoundCard& operator=(const PortAudioSoundCard&) = delete;

  void SetEvents(SoundEvents events) { events_ = std::move(events); }
  bool Initialised() const { return initError_ == 0; }

  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;
  std::vector<SoundDeviceInfo> InputDevices() override { return Devices(true); }
  std::vector<SoundDeviceInfo> OutputDevices() override { return Devices(false); }
  int OpenInput(int device, unsigned sampleRate) override;
  int QueueInputBuffer(int number, std::int16_t* frames) override;
  void StartInput() override;
  void CloseInput() override;
  int OpenOutput(int channel, int device, unsigned sampleRate, int& handle) override;
  int QueueOutputBuffer(int handle, int number, const std::int16_t* frames) override;
  void CloseOutput(int handle) override;

  // One stream with its queues; shared with the audio thread while open.
  struct Stream {
    void* pa = nullptr;  // PaStream*
    int handle = 0;      // outputs: the station's handle; 0 for the input
    int deviceChannels = 2;
    bool input = false;
    BufferQueue queued;  // main thread → audio thread
    BufferQueue done;    // audio thread → main thread
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> callbacks{0};
    std::uint64_t lastCallbacks = 0;
    int silentChecks = 0;
    bool running = false;
    bool lost = false;
    int wakeFd = -1;
  };

 private:
  std::vector<int> DeviceIndexes(bool input);
  std::vector<SoundDeviceInfo> Devices(bool input);
  int OpenStream(Stream& s, int device, unsigned sampleRate);
  void CloseStream(Stream& s);
  void DeliverCompletions();
  void CheckStreams();
  void StreamLost(Stream& s);

  UserInterface* ui_;
  SoundEvents events_;
  int initError_ = 0;
  int wakeFd_ = -1;
  std::unique_ptr<QSocketNotifier> wake_;
  QTimer watchdog_;
  std::unique_ptr<Stream> input_;
  std::array<std::unique_ptr<Stream>, 4> outputs_;
  int nextHandle_ = 1;
};

}  // namespace tw
