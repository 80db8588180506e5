#include "platform/portaudio_sound_card.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pa_jack.h>
#include <portaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/alsa_devices.h"
#include "platform/portaudio_sound_card_internal.h"

namespace tw {
namespace {

// Result codes of the station's device error table.
constexpr int kUnspecified = 1;
constexpr int kDeviceMissing = 2;
constexpr int kAllocated = 4;
constexpr int kBadHandle = 5;
constexpr int kNoDriver = 6;
constexpr int kMemoryOrRate = 7;
constexpr int kNotSupported = 8;
constexpr int kBadFlag = 10;
constexpr int kBadParameter = 11;

constexpr int kWatchdogMs = 500;
// Checks without a single callback before a running stream counts as lost; a
// JACK server runs in small periods, so its silence shows sooner.
constexpr int kSilentChecksLost = 4;
constexpr int kSilentChecksLostJack = 2;
// Completions delivered per wake of the main thread.
constexpr int kCompletionsPerWake = 64;
// How long the program's end waits for lost streams to stop.
constexpr auto kRetireLimit = std::chrono::seconds(1);
// What OpenPaStream returns for a device that has gone.
constexpr int kDeviceGone = -1;

// ALSA's error handler type; ALSA comes with PortAudio, so its symbols are
// looked up at run time rather than linked.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  void* symbol = ::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler");
  // No such symbol means ALSA is not loaded in the process, so there is nothing to silence.
  if (symbol == nullptr) return;
  auto set = reinterpret_cast<AlsaSetErrorHandler>(symbol);
  set(&IgnoreAlsaError);
}

// Runs `f` with file descriptor 2 pointed at /dev/null: the host APIs print
// their probing noise (JACK servers not running, ALSA plug-ins) while starting.
template <typename F>
auto WithoutStderr(F f) {
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Redirects only if the old descriptor was saved, since otherwise stderr could not be restored.
  if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
  auto result = f();
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  return result;
}

using Stream = PortAudioSoundCard::Stream;

int InputCallback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  auto& s = *static_cast<Stream*>(user);
  // Relaxed order is enough: CheckStreams only looks at whether the number has changed.
  s.callbacks.fetch_add(1, std::memory_order_relaxed);
  BufferQueue::Entry e;
  // Without a free buffer the block is lost, as on any sound card.
  if (!s.queued.Pop(e)) return paContinue;
  const auto* src = static_cast<const std::int16_t*>(in);
  const std::size_t n = std::min<std::size_t>(frames, kSoundBufferFrames);
  for (std::size_t i = 0; i < n; ++i) {
    if (src == nullptr) {
      e.frames[2 * i] = e.frames[2 * i + 1] = 0;
    } else if (s.deviceChannels == 1) {
      // A mono device's sample goes to both sides, as the station's buffers are stereo.
      e.frames[2 * i] = e.frames[2 * i + 1] = src[i];
    } else {
      e.frames[2 * i] = src[2 * i];
      e.frames[2 * i + 1] = src[2 * i + 1];
    }
  }
  // A short block is padded with silence, because DeliverCompletions reports kSoundBufferFrames
  // whatever the device delivered.
  std::fill(e.frames + 2 * n, e.frames + 2 * kSoundBufferFrames, std::int16_t{0});
  // Pushed before the wake, so the main thread finds the entry when it looks.
  s.done.Push(e);
  Wake(s.wakeFd);
  return paContinue;
}

int OutputCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user) {
  auto& s = *static_cast<Stream*>(user);
  s.callbacks.fetch_add(1, std::memory_order_relaxed);
  auto* dst = static_cast<std::int16_t*>(out);
  // Counted in the device's channels: 512 frames are 512 samples on a mono device and 1024 on a
  // stereo one.
  const std::size_t samples = frames * static_cast<std::size_t>(s.deviceChannels);
  BufferQueue::Entry e;
  if (!s.queued.Pop(e)) {
    // With nothing queued the stream plays silence and keeps running, so a late buffer is a gap
    // and not the end.
    std::fill(dst, dst + samples, std::int16_t{0});
    return paContinue;
  }
  const std::size_t n = std::min<std::size_t>(frames, kSoundBufferFrames);
  for (std::size_t i = 0; i < n; ++i) {
    if (s.deviceChannels == 1) {
      // The sides are added, not halved, so a signal on one side keeps its level. The sum is an
      // int and is clamped: 30000 + 10000 gives 32767 instead of wrapping to a negative sample.
      const int sum = e.frames[2 * i] + e.frames[2 * i + 1];
      dst[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    } else {
      dst[2 * i] = e.frames[2 * i];
      dst[2 * i + 1] = e.frames[2 * i + 1];
    }
  }
  std::fill(dst + n * static_cast<std::size_t>(s.deviceChannels), dst + samples, std::int16_t{0});
  s.done.Push(e);
  Wake(s.wakeFd);
  return paContinue;
}

// Sets a flag and wakes the main thread, which does the reporting in DeliverCompletions. PortAudio
// also calls this after a deliberate stop or abort.
void StreamFinished(void* user) {
  auto& s = *static_cast<Stream*>(user);
  s.finished.store(true);
  Wake(s.wakeFd);
}

}  // namespace

void Wake(int fd) {
  // An eventfd takes 8-byte writes and adds them up, so several wakes may reach the main thread as
  // one; DeliverCompletions therefore empties the queues instead of counting wakes.
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// Several errors share a code: a bad sample rate and a lack of memory both give 7. Unlisted errors
// give 1.
int StationCodeOfPaError(int paError) {
  switch (paError) {
    case paNoError: return 0;
    case paInvalidDevice: return kDeviceMissing;
    case paDeviceUnavailable: return kAllocated;
    case paBadStreamPtr: return kBadHandle;
    case paNotInitialized:
    case paHostApiNotFound:
    case paInvalidHostApi: return kNoDriver;
    case paInvalidSampleRate:
    case paInsufficientMemory: return kMemoryOrRate;
    case paSampleFormatNotSupported:
    case paIncompatibleHostApiSpecificStreamInfo: return kNotSupported;
    case paInvalidFlag: return kBadFlag;
    case paInvalidChannelCount:
    case paBadIODeviceCombination:
    case paBufferTooBig:
    case paBufferTooSmall:
    case paNullCallback: return kBadParameter;
    default: return kUnspecified;
  }
}

// The counters keep rising and only the index wraps: with head 44 and tail 300 the ring holds 256
// entries and is full; after one pop, the next push lands in slot 300 % 256 = 44.
bool BufferQueue::Push(Entry e) {
  const std::size_t t = tail_.load(std::memory_order_relaxed);
  if (t - head_.load(std::memory_order_acquire) >= kSize) return false;
  items_[t % kSize] = e;
  // The release store comes after the entry is written, so a consumer that sees the new tail also
  // sees the whole entry.
  tail_.store(t + 1, std::memory_order_release);
  return true;
}

bool BufferQueue::Pop(Entry& e) {
  const std::size_t h = head_.load(std::memory_order_relaxed);
  if (h == tail_.load(std::memory_order_acquire)) return false;
  e = items_[h % kSize];
  // The slot is given back after the copy; moving head earlier would let the producer overwrite it
  // during the read. An empty ring leaves the caller's entry unchanged.
  head_.store(h + 1, std::memory_order_release);
  return true;
}

PortAudioSoundCard::PortAudioSoundCard(UserInterface* ui, PortAudioOptions options)
    : ui_(ui), options_(std::move(options)) {
  if (!options_.streamCalls.isActive) {
    options_.streamCalls.isActive = [](void* pa) {
      return Pa_IsStreamActive(static_cast<PaStream*>(pa)) == 1;
    };
  }
  if (!options_.streamCalls.abortAndClose) {
    options_.streamCalls.abortAndClose = [](void* pa) {
      Pa_AbortStream(static_cast<PaStream*>(pa));
      Pa_CloseStream(static_cast<PaStream*>(pa));
    };
  }
  if (!options_.streamCalls.stopAndClose) {
    options_.streamCalls.stopAndClose = [](void* pa) {
      auto* ps = static_cast<PaStream*>(pa);
      if (Pa_IsStreamActive(ps) == 1) Pa_StopStream(ps);
      Pa_CloseStream(ps);
    };
  }
  if (!options_.deviceOpens) options_.deviceOpens = &AlsaDeviceOpens;
  SilenceAlsa();
  // With its own client the station needs PortAudio's only for the device
  // list; it must not take the station's name.
  paJackName_ = options_.jackPorts ? options_.jackClientName + "-devices" : options_.jackClientName;
  PaJack_SetClientName(paJackName_.c_str());
  initError_ = StationCodeOfPaError(WithoutStderr([] { return static_cast<int>(Pa_Initialize()); }));
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (initError_ == 0 && options_.jackPorts)
    jack_ = std::make_unique<JackStationClient>(options_.jackClientName, wakeFd_);
  if (wakeFd_ >= 0) {
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] {
      std::uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      DeliverCompletions();
    });
  }
  watchdog_.setInterval(kWatchdogMs);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] { CheckStreams(); });
}

PortAudioSoundCard::~PortAudioSoundCard() {
  watchdog_.stop();
  // PortAudio is being started again; terminating meanwhile would race it.
  bool retired = !rescanning_ || rescan_.WaitFor(std::chrono::seconds(2));
  if (rescanning_ && retired) initError_ = StationCodeOfPaError(rescanResult_->load());
  // A look at the system's lists writes to the eventfd when it returns.
  retired = lookCall_.WaitFor(std::chrono::seconds(1)) && retired;
  if (input_) CloseStream(input_);
  for (auto& out : outputs_) {
    if (out) CloseStream(out);
  }
  jack_.reset();
  wake_.reset();
  // A stream that never stopped still belongs to PortAudio, and terminating
  // would wait for it; the program is ending anyway.
  const auto until = std::chrono::steady_clock::now() + kRetireLimit;
  for (const DetachedCall& call : retiring_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    retired = retired && call.WaitFor(std::max(left, std::chrono::milliseconds(0)));
  }
  // PortAudio's own JACK client does not survive its server: terminating
  // would touch what the server's end freed.
  if (initError_ == 0 && retired && !jackServerLost_ && options_.terminateAtEnd) {
    DetachedCall([] { Pa_Terminate(); }).WaitFor(std::chrono::seconds(2));
  }
  // The eventfd stays open for threads that may still write to it.
  if (wakeFd_ >= 0 && retired) ::close(wakeFd_);
}

std::vector<int> PortAudioSoundCard::DeviceIndexes(bool input) {
  std::vector<int> indexes;
  if (initError_ != 0 || rescanning_) return indexes;
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    if ((input ? info->maxInputChannels : info->maxOutputChannels) >= 1) indexes.push_back(i);
  }
  return indexes;
}

std::string SoundDeviceLabel(const std::string& name, const std::string& hostApi) {
  return hostApi.empty() ? name : name + " (" + hostApi + ")";
}

namespace {

// The index must come from DeviceIndexes, which has dropped devices without info; the pointer is
// not checked again here.
std::string DeviceLabel(int pa) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(pa);
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  return SoundDeviceLabel(info->name ? info->name : "", api && api->name ? api->name : "");
}

}  // namespace

std::vector<std::string> PortAudioSoundCard::InputDeviceNames() {
  std::vector<std::string> names;
  for (int i : DeviceIndexes(true)) names.push_back(DeviceLabel(i));
  return names;
}

std::vector<std::string> PortAudioSoundCard::OutputDeviceNames() {
  std::vector<std::string> names;
  for (int i : DeviceIndexes(false)) names.push_back(DeviceLabel(i));
  return names;
}

std::vector<SoundDeviceInfo> PortAudioSoundCard::Devices(bool input) {
  std::vector<SoundDeviceInfo> devices;
  for (int i : DeviceIndexes(input)) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    devices.push_back({info->name ? info->name : "", api && api->name ? api->name : "",
                       info->defaultSampleRate});
  }
  return devices;
}

std::optional<std::string> PortAudioSoundCard::JackDevice(bool input, int device) {
  if (!jack_) return std::nullopt;
  const std::vector<int> indexes = DeviceIndexes(input);
  if (device < 0 || device >= static_cast<int>(indexes.size())) return std::nullopt;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(indexes[static_cast<std::size_t>(device)]);
  const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  if (api == nullptr || api->type != paJACK || info->name == nullptr) return std::nullopt;
  return std::string(info->name);
}

void PortAudioSoundCard::HoldOutputDevice(int device, unsigned sampleRate) {
  if (const auto name = JackDevice(false, device)) {
    // Errors show when a transmission opens the output.
    jack_->Open(*name, sampleRate, false);
    jackOutputHeld_ = true;
    watchdog_.start();
  }
}

// `device` is the station's index into the input or output list.
int PortAudioSoundCard::OpenStream(Stream& s, int device, unsigned sampleRate) {
  if (rescanning_) return kAllocated;
  if (initError_ != 0) return initError_;
  s.wakeFd = wakeFd_;
  if (const auto name = JackDevice(s.input, device)) {
    const int code = jack_->Open(*name, sampleRate, s.input);
    if (code == 0) s.jack = true;
    return code;
  }
  const std::vector<int> indexes = DeviceIndexes(s.input);
  if (device < 0 || device >= static_cast<int>(indexes.size())) return kDeviceMissing;
  return OpenPaStream(s, indexes[static_cast<std::size_t>(device)], sampleRate);
}

// `pa` is PortAudio's index of the device.
int PortAudioSoundCard::OpenPaStream(Stream& s, int pa, unsigned sampleRate) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(pa);
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  s.deviceName = info->name ? info->name : "";
  s.hostApi = api && api->name ? api->name : "";
  s.alsa = api && api->type == paALSA;
  s.sampleRate = sampleRate;
  // PortAudio's ALSA streams abort the program when a device it listed no
  // longer opens (as a USB interface unplugged since its start).
  if (!DeviceOpensNow(s)) return kDeviceGone;
  PaStreamParameters params{};
  params.device = pa;
  s.deviceChannels = std::min(2, s.input ? info->maxInputChannels : info->maxOutputChannels);
  params.channelCount = s.deviceChannels;
  params.sampleFormat = paInt16;
  params.suggestedLatency = s.input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
  PaStream* stream = nullptr;
  const PaError err =
      Pa_OpenStream(&stream, s.input ? &params : nullptr, s.input ? nullptr : &params, sampleRate,
                    kSoundBufferFrames, paClipOff | paDitherOff,
                    s.input ? &InputCallback : &OutputCallback, &s);
  if (err != paNoError) return StationCodeOfPaError(err);
  s.pa = stream;
  Pa_SetStreamFinishedCallback(stream, &StreamFinished);
  ForgetGoneDevice(s.deviceName, s.input);
  return 0;
}

void PortAudioSoundCard::CloseStream(const std::shared_ptr<Stream>& stream) {
  Stream& s = *stream;
  if (s.jack) {
    if (s.input) {
      jack_->DetachInput();
    } else {
      for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (outputs_[i] == stream) jack_->DetachOutput(static_cast<int>(i));
    }
    s.jack = false;
    return;
  }
  if (s.pa == nullptr) return;
  void* pa = std::exchange(s.pa, nullptr);
  // Stopping plays out what the device still holds, so a transmission is not
  // cut off before PTT is released. A device that went away as it was being
  // stopped may never return from that: the station goes on after a while
  // and leaves the stream (and its record) to the stop.
  DetachedCall stop([stream, pa, calls = options_.streamCalls] { calls.stopAndClose(pa); });
  if (!stop.WaitFor(kStopLimit)) retiring_.push_back(stop);
}

int PortAudioSoundCard::OpenInput(int device, unsigned sampleRate) {
  if (input_) CloseInput();
  auto s = std::make_shared<Stream>();
  s->input = true;
  const int code = OpenStream(*s, device, sampleRate);
  if (code == kDeviceGone) {
    // Looked for until it is back, when the station opens it again.
    AddGoneDevice(*s);
    if (events_.deviceGone) events_.deviceGone(true);
    return kNoDriver;
  }
  if (code != 0) return code;
  input_ = std::move(s);
  return 0;
}

int PortAudioSoundCard::QueueInputBuffer(int number, std::int16_t* frames) {
  if (!input_) return kBadHandle;
  // Buffers can be queued between OpenInput and StartInput. A full ring gives kAllocated.
  return input_->queued.Push({number, frames}) ? 0 : kAllocated;
}

void PortAudioSoundCard::StartInput() {
  if (!input_) return;
  if (input_->jack) {
    input_->lastCallbacks = input_->callbacks.load();
    input_->running = true;
    jack_->AttachInput(input_.get());
    watchdog_.start();
    return;
  }
  if (input_->pa == nullptr) return;
  const PaError err = Pa_StartStream(static_cast<PaStream*>(input_->pa));
  if (err != paNoError) {
    StreamLost(input_);
    return;
  }
  input_->lastCallbacks = input_->callbacks.load();
  input_->running = true;
  watchdog_.start();
}

void PortAudioSoundCard::CloseInput() {
  if (!input_) return;
  CloseStream(input_);
  input_.reset();
}

int PortAudioSoundCard::OpenOutput(int, int device, unsigned sampleRate, int& handle) {
  auto slot = std::find_if(outputs_.begin(), outputs_.end(), [](const auto& o) { return !o; });
  if (slot == outputs_.end()) return kAllocated;
  auto s = std::make_shared<Stream>();
  const int code = OpenStream(*s, device, sampleRate);
  if (code == kDeviceGone) {
    OutputDeviceGone(*s);
    return kSoundErrorReported;
  }
  if (code != 0) return code;
  if (s->jack) {
    s->running = true;
    s->lastCallbacks = s->callbacks.load();
    s->handle = nextHandle_++;
    handle = s->handle;
    *slot = std::move(s);
    jack_->AttachOutput(static_cast<int>(slot - outputs_.begin()), slot->get());
    watchdog_.start();
    return 0;
  }
  const PaError err = Pa_StartStream(static_cast<PaStream*>(s->pa));
  if (err != paNoError) {
    Pa_CloseStream(static_cast<PaStream*>(s->pa));
    s->pa = nullptr;
    return StationCodeOfPaError(err);
  }
  s->running = true;
  s->handle = nextHandle_++;
  handle = s->handle;
  *slot = std::move(s);
  watchdog_.start();
  return 0;
}

int PortAudioSoundCard::QueueOutputBuffer(int handle, int number, const std::int16_t* frames) {
  for (auto& out : outputs_) {
    if (!out || out->handle != handle) continue;
    // The card only reads an output buffer.
    const BufferQueue::Entry e{number, const_cast<std::int16_t*>(frames)};
    if (out->lost) {
      // A lost device plays nothing, but the transmission must still end.
      out->done.Push(e);
      // No callback runs on a lost stream, so the wake has to come from here.
      Wake(wakeFd_);
      return 0;
    }
    return out->queued.Push(e) ? 0 : kAllocated;
  }
  return kBadHandle;
}

void PortAudioSoundCard::CloseOutput(int handle) {
  for (auto& out : outputs_) {
    if (!out || out->handle != handle) continue;
    CloseStream(out);
    out.reset();
  }
}

// Completions are delivered one at a time and the stream looked up again after
// each: the station may close or reopen a stream from inside a completion.
void PortAudioSoundCard::DeliverCompletions() {
  if (rescanning_ && rescanResult_->load() != kRescanPending) FinishRescan();
  if (look_ && look_->done.load()) FinishLook();
  if (jack_ && jack_->TakeLoss()) JackLost();
  if (input_ && input_->finished.load()) StreamLost(input_);
  for (auto& out : outputs_) {
    if (out && out->finished.load()) StreamLost(out);
  }
  // A bounded number per wake, so that a device faster than the station
  // (one that keeps no time) cannot keep the loop from its other events.
  BufferQueue::Entry e;
  bool more = false;
  int left = kCompletionsPerWake;
  while (input_ && input_->done.Pop(e)) {
    if (events_.inputFilled) events_.inputFilled(e.number, kSoundBufferFrames);
    if (--left == 0) {
      more = true;
      break;
    }
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    left = kCompletionsPerWake;
    while (outputs_[i] && outputs_[i]->done.Pop(e)) {
      const int handle = outputs_[i]->handle;
      if (events_.outputPlayed) events_.outputPlayed(handle);
      if (--left == 0) {
        more = true;
        break;
      }
    }
  }
  if (more) Wake(wakeFd_);
}

void PortAudioSoundCard::CheckStreams() {
  if (jack_) {
    if (jack_->TakeLoss()) JackLost();
    if (jack_->Reconnect()) JackBack();
  }
  if (rescanning_ && rescanResult_->load() != kRescanPending) FinishRescan();
  if (look_ && look_->done.load()) FinishLook();
  if (!goneDevices_.empty() && !rescanning_ && !look_ && --checksToRescan_ <= 0) {
    if (AnyStreamOpen()) {
      checksToRescan_ = kChecksPerLook;
      LookForGoneDevices();
    } else {
      checksToRescan_ = kChecksPerRescan;
      RescanDevices();
    }
  }
  // A copy: a lost output may be closed by the station at once.
  auto check = [this](std::shared_ptr<Stream> s) {
    if (s->lost || !s->running || (s->pa == nullptr && !s->jack)) return;
    const std::uint64_t calls = s->callbacks.load();
    s->silentChecks = (calls == s->lastCallbacks) ? s->silentChecks + 1 : 0;
    s->lastCallbacks = calls;
    if (s->jack) {
      if (s->silentChecks < kSilentChecksLostJack) return;
      // The server froze: its client is given up and opened anew.
      jack_->Abandon();
      JackLost();
      return;
    }
    if (s->finished.load() || !options_.streamCalls.isActive(s->pa) ||
        s->silentChecks >= kSilentChecksLost) {
      StreamLost(s);
    }
  };
  if (input_) check(input_);
  for (auto& out : outputs_) {
    if (out) check(out);
  }
}

// Every stream on the JACK client is lost with it.
void PortAudioSoundCard::JackLost() {
  jackServerLost_ = true;
  // Frames wait rather than key a transmitter with no audio path.
  if (jackOutputHeld_ && !jackDown_ && ui_ != nullptr)
    ui_->ShowNotice("The JACK server is gone: nothing is transmitted until it is back");
  jackDown_ = true;
  if (input_ && input_->jack) StreamLost(input_);
  for (auto& out : outputs_) {
    if (out && out->jack) StreamLost(out);
  }
}

// The server is back: the input's queued buffers fill again.
void PortAudioSoundCard::JackBack() {
  if (std::exchange(jackDown_, false) && jackOutputHeld_ && ui_ != nullptr)
    ui_->ShowNotice("The JACK server is back: transmitting resumes");
  if (input_ && input_->jack && input_->lost) {
    input_->lost = false;
    input_->silentChecks = 0;
    input_->lastCallbacks = input_->callbacks.load();
    if (ui_ != nullptr) ui_->ShowNotice("Wave input device running again");
  }
}

// A device that stopped or vanished is reported once. A transmission on it
// ends first (PTT released) before anything touches the stream, which is
// then stopped on a thread of its own: a driver or server that has gone may
// never return from that. The input leaves the station deaf until the device
// comes back (a JACK server does).
void PortAudioSoundCard::StreamLost(std::shared_ptr<Stream> stream) {
  Stream& s = *stream;
  if (s.lost) return;
  s.lost = true;
  const bool input = s.input;
  // Nothing on the main thread touches the stream from here on.
  void* pa = std::exchange(s.pa, nullptr);
  if (!input) {
    if (events_.outputLost) {
      events_.outputLost(s.handle);
    } else {
      // Without a lost-output handler the transmission ends through its
      // buffers, reported done unplayed; on JACK the callback, given up with
      // its client, still held some.
      if (s.jack) {
        for (std::size_t k = 0; k < s.playedCount; ++k) s.done.Push(s.played[k]);
        s.playedCount = 0;
        if (std::exchange(s.hasCurrent, false)) s.done.Push(s.current);
      }
      BufferQueue::Entry e;
      while (s.queued.Pop(e)) s.done.Push(e);
      Wake(wakeFd_);
    }
  }
  if (pa != nullptr) {
    // The stream keeps its record (the callbacks' data) until it has stopped.
    retiring_.emplace_back([stream, pa, calls = options_.streamCalls] { calls.abortAndClose(pa); });
  }
  if (ui_ != nullptr) {
    ui_->ShowMessage(MessageKind::Error, input
                                             ? "Wave input device stopped (device handle is invalid)"
                                             : "Wave output device stopped (device handle is invalid)");
  }
  if (s.jack) return;
  // A USB interface unplugged or reset: looked for again until it is back.
  AddGoneDevice(s);
  if (events_.deviceGone) events_.deviceGone(input);
}

}  // namespace tw
