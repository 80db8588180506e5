/*
 * Records and plays 16-bit audio through PortAudio streams whose callbacks run outside the main
 * thread. The main thread puts buffers in a stream's queued ring; the callback takes one, copies a
 * block, moves it to the done ring and writes an eventfd. A socket notifier on that eventfd makes
 * the main thread hand the completions to the station. A timer also looks for running streams that
 * have gone quiet, and both paths end in StreamLost, which returns an output's unplayed buffers as
 * completed.
 */
#include "platform/portaudio_sound_card.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <portaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
// Checks without a single callback before a running stream counts as lost.
constexpr int kSilentChecksLost = 4;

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

void Wake(int fd) {
  // An eventfd takes 8-byte writes and adds them up, so several wakes may reach the main thread as
  // one; DeliverCompletions therefore empties the queues instead of counting wakes.
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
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

PortAudioSoundCard::PortAudioSoundCard(UserInterface* ui) : ui_(ui) {
  // Must come before Pa_Initialize, whose device probing sets off the ALSA messages.
  SilenceAlsa();
  initError_ = StationCodeOfPaError(WithoutStderr([] { return static_cast<int>(Pa_Initialize()); }));
  // Non-blocking, so a read with no wake pending cannot hang the main thread.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] {
      // The read resets the counter, without which the notifier would keep firing. It comes before
      // the delivery, so a block finished meanwhile raises a new wake.
      std::uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      DeliverCompletions();
    });
  }
  watchdog_.setInterval(kWatchdogMs);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] { CheckStreams(); });
}

PortAudioSoundCard::~PortAudioSoundCard() {
  // The order matters: streams close while the eventfd their callbacks write to is still open, the
  // notifier goes before its descriptor, and PortAudio ends last, if it had started.
  watchdog_.stop();
  if (input_) CloseStream(*input_);
  for (auto& out : outputs_) {
    if (out) CloseStream(*out);
  }
  wake_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (initError_ == 0) Pa_Terminate();
}

// A position in this list is the station's device number. If PortAudio devices 1 and 3 have
// inputs, the result is {1, 3} and input 1 means PortAudio device 3. The name lists and OpenStream
// share it, so their numbering agrees while PortAudio's list is unchanged.
std::vector<int> PortAudioSoundCard::DeviceIndexes(bool input) {
  std::vector<int> indexes;
  if (initError_ != 0) return indexes;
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

// `device` is the station's index into the input or output list.
int PortAudioSoundCard::OpenStream(Stream& s, int device, unsigned sampleRate) {
  if (initError_ != 0) return initError_;
  const std::vector<int> indexes = DeviceIndexes(s.input);
  if (device < 0 || device >= static_cast<int>(indexes.size())) return kDeviceMissing;
  const int pa = indexes[static_cast<std::size_t>(device)];
  const PaDeviceInfo* info = Pa_GetDeviceInfo(pa);
  PaStreamParameters params{};
  params.device = pa;
  // An 8-channel device is opened with 2 channels and a mono one with 1; the callbacks convert. It
  // is at least 1, because DeviceIndexes leaves out devices without channels in this direction.
  s.deviceChannels = std::min(2, s.input ? info->maxInputChannels : info->maxOutputChannels);
  params.channelCount = s.deviceChannels;
  params.sampleFormat = paInt16;
  params.suggestedLatency = s.input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
  s.wakeFd = wakeFd_;
  PaStream* stream = nullptr;
  // PortAudio keeps the address of the Stream for its callbacks, so the object must not move or
  // die before CloseStream; the owners hold it by unique_ptr for that.
  const PaError err =
      Pa_OpenStream(&stream, s.input ? &params : nullptr, s.input ? nullptr : &params, sampleRate,
                    kSoundBufferFrames, paClipOff | paDitherOff,
                    s.input ? &InputCallback : &OutputCallback, &s);
  if (err != paNoError) return StationCodeOfPaError(err);
  s.pa = stream;
  // PortAudio accepts this callback only while the stream is stopped, so it is set before any
  // Pa_StartStream.
  Pa_SetStreamFinishedCallback(stream, &StreamFinished);
  return 0;
}

void PortAudioSoundCard::CloseStream(Stream& s) {
  // A stream that was not opened or is already closed is left alone, so closing twice does no
  // harm.
  if (s.pa == nullptr) return;
  auto* stream = static_cast<PaStream*>(s.pa);
  // Stopping plays out what the device still holds, so a transmission is not
  // cut off before PTT is released.
  if (!s.lost && Pa_IsStreamActive(stream) == 1) Pa_StopStream(stream);
  Pa_CloseStream(stream);
  s.pa = nullptr;
}

int PortAudioSoundCard::OpenInput(int device, unsigned sampleRate) {
  if (input_) CloseInput();
  auto s = std::make_unique<Stream>();
  s->input = true;
  // The new stream becomes input_ only on success; after a failure there is no input at all, as
  // the old one is already closed.
  const int code = OpenStream(*s, device, sampleRate);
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
  if (!input_ || input_->pa == nullptr) return;
  const PaError err = Pa_StartStream(static_cast<PaStream*>(input_->pa));
  if (err != paNoError) {
    // There is no result to return, so a failed start is reported the same way as a device lost
    // while running.
    StreamLost(*input_);
    return;
  }
  input_->lastCallbacks = input_->callbacks.load();
  // Until this is set, CheckStreams skips the stream, so one that is open but not started is not
  // taken for lost.
  input_->running = true;
  watchdog_.start();
}

void PortAudioSoundCard::CloseInput() {
  if (!input_) return;
  CloseStream(*input_);
  input_.reset();
}

int PortAudioSoundCard::OpenOutput(int, int device, unsigned sampleRate, int& handle) {
  auto slot = std::find_if(outputs_.begin(), outputs_.end(), [](const auto& o) { return !o; });
  if (slot == outputs_.end()) return kAllocated;
  auto s = std::make_unique<Stream>();
  const int code = OpenStream(*s, device, sampleRate);
  if (code != 0) return code;
  // An output starts at once and plays silence until the first buffer is queued.
  const PaError err = Pa_StartStream(static_cast<PaStream*>(s->pa));
  if (err != paNoError) {
    // Stream does not close its PortAudio stream when destroyed, so this must happen before s goes
    // out of scope.
    Pa_CloseStream(static_cast<PaStream*>(s->pa));
    return StationCodeOfPaError(err);
  }
  s->running = true;
  // Handles count upwards instead of naming a slot, so an old handle does not match a later stream
  // in the same slot.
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
    CloseStream(*out);
    // Destroying the stream also drops completions not yet delivered.
    out.reset();
  }
}

// Completions are delivered one at a time and the stream looked up again after
// each: the station may close or reopen a stream from inside a completion.
void PortAudioSoundCard::DeliverCompletions() {
  // Finished streams are handled first: StreamLost moves an output's queued buffers to done, and
  // the loops below deliver them in the same pass.
  if (input_ && input_->finished.load()) StreamLost(*input_);
  for (auto& out : outputs_) {
    if (out && out->finished.load()) StreamLost(*out);
  }
  BufferQueue::Entry e;
  while (input_ && input_->done.Pop(e)) {
    if (events_.inputFilled) events_.inputFilled(e.number, kSoundBufferFrames);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    while (outputs_[i] && outputs_[i]->done.Pop(e)) {
      const int handle = outputs_[i]->handle;
      if (events_.outputPlayed) events_.outputPlayed(handle);
    }
  }
}

void PortAudioSoundCard::CheckStreams() {
  auto check = [this](Stream& s) {
    if (s.lost || s.pa == nullptr || !s.running) return;
    const std::uint64_t calls = s.callbacks.load();
    // Four checks in a row without a new callback, about 2 seconds at 500 ms each, mark the stream
    // lost; a single callback sets the count back to 0.
    s.silentChecks = (calls == s.lastCallbacks) ? s.silentChecks + 1 : 0;
    s.lastCallbacks = calls;
    if (s.finished.load() || Pa_IsStreamActive(static_cast<PaStream*>(s.pa)) != 1 ||
        s.silentChecks >= kSilentChecksLost) {
      StreamLost(s);
    }
  };
  if (input_) check(*input_);
  for (auto& out : outputs_) {
    if (out) check(*out);
  }
}

// A device that stopped or vanished is reported once. The input leaves the
// station deaf; an output completes its buffers unplayed so the transmission
// ends and PTT is released.
void PortAudioSoundCard::StreamLost(Stream& s) {
  // The finished flag stays set, so DeliverCompletions calls this again on later wakes; this test
  // keeps the message from repeating.
  if (s.lost) return;
  s.lost = true;
  // Must precede the loop below. With the callback stopped, the main thread can pop queued and
  // push done without becoming a second consumer or producer.
  if (s.pa != nullptr) Pa_AbortStream(static_cast<PaStream*>(s.pa));
  if (ui_ != nullptr) {
    ui_->ShowMessage(MessageKind::Error, s.input
                                             ? "Wave input device stopped (device handle is invalid)"
                                             : "Wave output device stopped (device handle is invalid)");
  }
  if (s.input) return;
  BufferQueue::Entry e;
  while (s.queued.Pop(e)) s.done.Push(e);
  Wake(wakeFd_);
}

}  // namespace tw
