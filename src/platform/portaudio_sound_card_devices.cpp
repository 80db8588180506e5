// The PortAudio card's devices that go away and come back: PortAudio's lists
// are fixed at its start, so it is started again to see a device that has
// come back; while another stream stays open, ALSA's own lists are asked
// first, and PortAudio started again only once the device is there.
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/alsa_devices.h"
#include "platform/portaudio_sound_card.h"
#include "platform/portaudio_sound_card_internal.h"

namespace tw {

namespace {

// How long opening a device waits to learn whether it is still there (the
// system answers in milliseconds).
constexpr auto kGoneCheckLimit = std::chrono::milliseconds(300);

}  // namespace

std::vector<std::string> PortAudioSoundCard::AllDeviceNames() {
  std::vector<std::string> names = InputDeviceNames();
  names.emplace_back();  // between the lists
  for (std::string& n : OutputDeviceNames()) names.push_back(std::move(n));
  return names;
}

void PortAudioSoundCard::RescanDevices() {
  // PortAudio's own JACK client does not survive its server: terminating
  // would abort the program.
  if (jackServerLost_) return;
  if (input_ && input_->pa != nullptr) return;
  for (const auto& out : outputs_)
    if (out && out->pa != nullptr) return;
  std::erase_if(retiring_, [](const DetachedCall& c) { return c.Done(); });
  if (!retiring_.empty()) return;
  namesBeforeRescan_ = AllDeviceNames();
  rescanning_ = true;
  auto result = std::make_shared<std::atomic<int>>(kRescanPending);
  rescanResult_ = result;
  const bool initialised = initError_ == 0;
  rescan_ = DetachedCall([result, initialised, fd = wakeFd_] {
    if (initialised) Pa_Terminate();
    result->store(static_cast<int>(Pa_Initialize()));
    Wake(fd);
  });
}

void PortAudioSoundCard::FinishRescan() {
  rescanning_ = false;
  initError_ = StationCodeOfPaError(rescanResult_->load());
  if (std::exchange(inputPaused_, false)) ResumeInput();
  const bool forLook = std::exchange(restartForLook_, false);
  // What PortAudio lists again is back; the station opens it by its name.
  bool back = false;
  for (auto it = goneDevices_.begin(); it != goneDevices_.end();) {
    if (PaIndexOf(it->name, it->hostApi, it->input) >= 0) {
      it = goneDevices_.erase(it);
      back = true;
      continue;
    }
    if (forLook) it->heldBack = true;
    ++it;
  }
  if ((back || AllDeviceNames() != namesBeforeRescan_) && events_.devicesChanged)
    events_.devicesChanged();
}

namespace {

// A card's device keeps its name when the card comes back under another number.
bool SameDevice(const std::string& a, const std::string& b) {
  const auto ca = AlsaCardDeviceOf(a);
  const auto cb = AlsaCardDeviceOf(b);
  if (ca && cb) return ca->label == cb->label && ca->device == cb->device;
  return a == b;
}

}  // namespace

int PortAudioSoundCard::PaIndexOf(const std::string& name, const std::string& hostApi, bool input) {
  for (int i : DeviceIndexes(input)) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    if (info->name == nullptr || !SameDevice(info->name, name)) continue;
    if (api != nullptr && api->name != nullptr && hostApi != api->name) continue;
    return i;
  }
  return -1;
}

void PortAudioSoundCard::AddGoneDevice(const Stream& s) {
  checksToRescan_ = kChecksPerRescan;
  watchdog_.start();
  for (const GoneDevice& d : goneDevices_)
    if (d.input == s.input && SameDevice(d.name, s.deviceName)) return;
  goneDevices_.push_back({s.deviceName, s.hostApi, s.input, s.alsa, false});
}

void PortAudioSoundCard::ForgetGoneDevice(const std::string& name, bool input) {
  std::erase_if(goneDevices_,
                [&](const GoneDevice& d) { return d.input == input && SameDevice(d.name, name); });
}

bool PortAudioSoundCard::AnyStreamOpen() const {
  if (input_ && input_->pa != nullptr) return true;
  return std::any_of(outputs_.begin(), outputs_.end(),
                     [](const auto& out) { return out && out->pa != nullptr; });
}

void PortAudioSoundCard::LookForGoneDevices() {
  auto look = std::make_shared<Look>();
  for (const GoneDevice& d : goneDevices_)
    if (d.alsa) look->devices.push_back(d);
  if (look->devices.empty()) return;
  look_ = look;
  lookCall_ = DetachedCall([look, opens = options_.deviceOpens, fd = wakeFd_] {
    for (const GoneDevice& d : look->devices) look->opens.push_back(opens(d.name, d.input) ? 1 : 0);
    look->done.store(true);
    Wake(fd);
  });
}

void PortAudioSoundCard::FinishLook() {
  const std::shared_ptr<Look> look = std::exchange(look_, nullptr);
  bool back = false;
  for (std::size_t i = 0; i < look->devices.size(); ++i) {
    for (GoneDevice& d : goneDevices_) {
      if (d.input != look->devices[i].input || d.name != look->devices[i].name) continue;
      if (!look->opens[i])
        d.heldBack = false;
      else if (!d.heldBack)
        back = true;
    }
  }
  // Not while another output transmits: the next look finds it again.
  if (back && CanRestartPortAudio()) RestartAroundInput();
}

bool PortAudioSoundCard::CanRestartPortAudio() {
  if (rescanning_ || jackServerLost_) return false;
  for (const auto& out : outputs_)
    if (out && out->pa != nullptr) return false;
  std::erase_if(retiring_, [](const DetachedCall& c) { return c.Done(); });
  return retiring_.empty();
}

// The input is closed for as short a time as PortAudio's new start takes.
void PortAudioSoundCard::RestartAroundInput() {
  if (input_ && input_->pa != nullptr) {
    Stream& s = *input_;
    void* pa = std::exchange(s.pa, nullptr);
    s.running = false;
    pausedAt_ = std::chrono::steady_clock::now();
    DetachedCall stop(
        [stream = input_, pa, calls = options_.streamCalls] { calls.stopAndClose(pa); });
    if (!stop.WaitFor(kStopLimit)) {
      retiring_.push_back(stop);
      StreamLost(input_);
      return;
    }
    // Its stop said it finished; the same record takes the new stream.
    s.finished.store(false);
    inputPaused_ = true;
  }
  RescanDevices();
  restartForLook_ = rescanning_;
  if (!rescanning_ && std::exchange(inputPaused_, false)) ResumeInput();
}

void PortAudioSoundCard::ResumeInput() {
  if (!input_ || input_->lost) return;
  Stream& s = *input_;
  const int pa = initError_ == 0 ? PaIndexOf(s.deviceName, s.hostApi, true) : -1;
  if (pa >= 0 && OpenPaStream(s, pa, s.sampleRate) == 0) {
    if (Pa_StartStream(static_cast<PaStream*>(s.pa)) == paNoError) {
      s.silentChecks = 0;
      s.lastCallbacks = s.callbacks.load();
      s.running = true;
      const double closed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedAt_).count();
      char text[128];
      std::snprintf(text, sizeof text,
                    "Wave input device closed for %.2f s to open the output device again", closed);
      if (ui_ != nullptr) ui_->ShowNotice(text);
      return;
    }
    Pa_CloseStream(static_cast<PaStream*>(std::exchange(s.pa, nullptr)));
  }
  StreamLost(input_);
}

void PortAudioSoundCard::OutputDeviceGone(const Stream& s) {
  AddGoneDevice(s);
  if (ui_ != nullptr)
    ui_->ShowNotice("Wave output device is gone: nothing is transmitted until it is back");
  if (events_.deviceGone) events_.deviceGone(false);
}

bool PortAudioSoundCard::DeviceOpensNow(const Stream& s) {
  if (!s.alsa || s.deviceName.empty()) return true;
  auto opens = std::make_shared<std::atomic<int>>(-1);
  DetachedCall look([opens, ask = options_.deviceOpens, name = s.deviceName, input = s.input] {
    opens->store(ask(name, input) ? 1 : 0);
  });
  // Without an answer in time PortAudio is left to find out.
  return !look.WaitFor(kGoneCheckLimit) || opens->load() != 0;
}

}  // namespace tw
