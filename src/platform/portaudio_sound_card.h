// A real sound card through PortAudio: device lists by index and name, 16-bit
// stereo at the nominal rates in 512-frame buffers. The audio threads only copy
// between the device and the station's buffers and wake the main thread, which
// delivers the completions; nothing is allocated per block.
#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "platform/detached_call.h"
#include "platform/jack_station_client.h"
#include "platform/sound_stream.h"

namespace tw {

// The host API name under which PortAudio lists a JACK server's clients.
inline constexpr const char* kJackHostApi = "JACK Audio Connection Kit";

// A device as the lists show it: PortAudio's name with its host API, as in
// "USB Audio CODEC: - (hw:1,0) (ALSA)".
std::string SoundDeviceLabel(const std::string& name, const std::string& hostApi);

// The station's result code for a PortAudio error code (0 for success).
int StationCodeOfPaError(int paError);

// What the card does to a PortAudio stream that may hang: a test puts in
// calls that never return.
struct PortAudioStreamCalls {
  // Whether a running stream still runs.
  std::function<bool(void* stream)> isActive;
  // Stops and closes a stream that was lost (its device or server went away).
  std::function<void(void* stream)> abortAndClose;
  // Stops a stream at its end (playing out what the device holds) and closes it.
  std::function<void(void* stream)> stopAndClose;
};

struct PortAudioOptions {
  // The JACK client's name (JackStationClient); PortAudio's own client, which
  // only lists the JACK devices, is named after it with "-devices".
  std::string jackClientName = "tonewright";
  // JACK devices through the station's own client; false leaves them to
  // PortAudio's JACK streams (made and dropped per transmission).
  bool jackPorts = true;
  PortAudioStreamCalls streamCalls;
  // Whether a device PortAudio listed (by its name, without the host API) can
  // be opened now for input or output, asked without PortAudio; it may take a
  // while, and runs on a thread of its own. ALSA's own lists by default.
  std::function<bool(const std::string& name, bool input)> deviceOpens;
  // Whether the card's end terminates PortAudio. A program that ends with the
  // card leaves that to the process's end: PortAudio's JACK host API aborts
  // the program when its client cannot be closed, as when the server is
  // stopped at the same moment as the station (a system shutting down), and
  // the kernel closes every device and the server's connection anyway.
  bool terminateAtEnd = true;
};

class PortAudioSoundCard : public SoundCard {
 public:
  // Initialises PortAudio with its and ALSA's stderr chatter silenced.
  // Device faults while running are reported through `ui` (may be null).
  explicit PortAudioSoundCard(UserInterface* ui, PortAudioOptions options = {});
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
  void HoldOutputDevice(int device, unsigned sampleRate) override;
  // False while the JACK server the station transmits on is gone.
  // False while the JACK server the station transmits on is gone, and while
  // the device lists are being renewed.
  bool OutputReady() const override { return !(jackOutputHeld_ && jackDown_) && !rescanning_; }

  // The station's JACK client name once it is open (empty before).
  std::string JackClientName() const { return jack_ ? jack_->ClientName() : std::string(); }

  using Stream = SoundStream;

 private:
  std::vector<int> DeviceIndexes(bool input);
  std::vector<SoundDeviceInfo> Devices(bool input);
  int OpenStream(Stream& s, int device, unsigned sampleRate);
  void CloseStream(const std::shared_ptr<Stream>& s);
  void DeliverCompletions();
  void CheckStreams();
  void StreamLost(std::shared_ptr<Stream> s);
  void JackLost();
  void JackBack();
  // While a device is gone: PortAudio's lists are fixed at its start, so it
  // is started again on a thread of its own, with no stream of its open.
  void RescanDevices();
  void FinishRescan();
  // A device gone while another stream stays open (an output lost while the
  // input goes on from another device): the system's lists are asked until
  // it is back, and only then is PortAudio started again, the input closed
  // for that while and opened again.
  void AddGoneDevice(const Stream& s);
  void ForgetGoneDevice(const std::string& name, bool input);
  bool AnyStreamOpen() const;
  void LookForGoneDevices();
  void FinishLook();
  bool CanRestartPortAudio();
  void RestartAroundInput();
  void ResumeInput();
  // Whether the stream's device opens now, asked without PortAudio; and an
  // output found gone so, said and reported once.
  bool DeviceOpensNow(const Stream& s);
  void OutputDeviceGone(const Stream& s);
  int OpenPaStream(Stream& s, int pa, unsigned sampleRate);
  // PortAudio's index of a device by its name (a card's device under any
  // card number) and host API, -1 when it lists none.
  int PaIndexOf(const std::string& name, const std::string& hostApi, bool input);
  std::vector<std::string> AllDeviceNames();
  // The JACK client's name for the station's device `device` of the input or
  // output list when it is a JACK device and the card's own ports serve it.
  std::optional<std::string> JackDevice(bool input, int device);

  UserInterface* ui_;
  PortAudioOptions options_;
  std::string paJackName_;  // PortAudio keeps the pointer
  SoundEvents events_;
  int initError_ = 0;
  int wakeFd_ = -1;
  std::unique_ptr<QSocketNotifier> wake_;
  QTimer watchdog_;
  std::unique_ptr<JackStationClient> jack_;
  std::shared_ptr<Stream> input_;
  std::array<std::shared_ptr<Stream>, 4> outputs_;
  // Lost streams being stopped on threads of their own; PortAudio is not
  // terminated while one of them has not returned.
  std::vector<DetachedCall> retiring_;
  bool jackServerLost_ = false;
  // The transmit device is a JACK client, and the server is gone now.
  bool jackOutputHeld_ = false;
  bool jackDown_ = false;
  int nextHandle_ = 1;
  // Devices (not a JACK server) that went away, and the checks until the next look.
  struct GoneDevice {
    std::string name;
    std::string hostApi;
    bool input = false;
    bool alsa = false;
    // PortAudio was started again while the system had it, and did not list
    // it: no new start for it until the system has been without it once.
    bool heldBack = false;
  };
  std::vector<GoneDevice> goneDevices_;
  int checksToRescan_ = 0;
  struct Look {
    std::vector<GoneDevice> devices;
    std::vector<char> opens;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Look> look_;
  DetachedCall lookCall_;
  // PortAudio starts again because a look found a gone device; the input
  // closed meanwhile, and since when.
  bool restartForLook_ = false;
  bool inputPaused_ = false;
  std::chrono::steady_clock::time_point pausedAt_;
  bool rescanning_ = false;
  DetachedCall rescan_;
  std::shared_ptr<std::atomic<int>> rescanResult_;
  std::vector<std::string> namesBeforeRescan_;
};

}  // namespace tw
