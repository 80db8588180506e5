#include "platform/jack_station_client.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace tw {

struct JackShared {
  int wakeFd = -1;
  std::atomic<SoundStream*> input{nullptr};
  std::array<std::atomic<SoundStream*>, 4> outputs{};
  // Process cycles run; Detach waits on it.
  std::atomic<std::uint64_t> cycles{0};
  // Periods from the one a buffer is written in to the one in which its last
  // sample has been played: one, and the outputs' playback latency.
  std::atomic<std::uint32_t> playPeriods{1};
};

// One client on one run of the server; a new one after the server returns.
struct JackConnection {
  std::shared_ptr<JackShared> shared;
  jack_client_t* client = nullptr;
  std::array<jack_port_t*, 4> ports{};  // in_A, in_B, out_A, out_B
  std::atomic<bool> gone{false};        // the server shut the client down
  std::atomic<bool> retired{false};     // no longer the station's: touches nothing
  int code = 0;                         // station result code of the open
};

// Where an open on a thread of its own leaves its client. One that nobody
// waits for any more is closed again, so no second client plays the streams.
struct JackAttempt {
  std::mutex mutex;
  std::shared_ptr<JackConnection> result;
  bool abandoned = false;
};

namespace {

constexpr int kNoDriver = 6;
constexpr int kMemoryOrRate = 7;
// How long the main thread waits for a first open, and for the callback to let
// go of a stream.
constexpr auto kOpenLimit = std::chrono::seconds(5);
constexpr auto kDetachLimit = std::chrono::milliseconds(250);
// Watchdog ticks between attempts to reach a lost server.
constexpr int kTicksBetweenAttempts = 2;

void Wake(int fd) {
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

std::int16_t ToPcm(float x) {
  const float scaled = std::nearbyint(x * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Fills the queued input buffers from the two input ports; without a free
// buffer the rest of the period is lost, as on any sound card.
bool Capture(SoundStream& s, const float* a, const float* b, jack_nframes_t n) {
  s.callbacks.fetch_add(1, std::memory_order_relaxed);
  bool filled = false;
  for (jack_nframes_t i = 0; i < n; ++i) {
    if (!s.hasCurrent) {
      if (!s.queued.Pop(s.current)) break;
      s.hasCurrent = true;
      s.position = 0;
    }
    s.current.frames[2 * s.position] = ToPcm(a[i]);
    s.current.frames[2 * s.position + 1] = ToPcm(b[i]);
    if (++s.position == static_cast<std::size_t>(kSoundBufferFrames)) {
      s.done.Push(s.current);
      s.hasCurrent = false;
      filled = true;
    }
  }
  return filled;
}

// Adds the queued output buffers to the two output ports; an output with
// nothing queued adds silence.
bool Play(SoundStream& s, float* a, float* b, jack_nframes_t n, std::uint64_t cycle,
          std::uint32_t periods) {
  s.callbacks.fetch_add(1, std::memory_order_relaxed);
  bool reported = false;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < s.playedCount; ++k) {
    if (s.playedIn[k] + periods <= cycle) {
      s.done.Push(s.played[k]);
      reported = true;
    } else {
      s.played[kept] = s.played[k];
      s.playedIn[kept++] = s.playedIn[k];
    }
  }
  s.playedCount = kept;
  constexpr float kScale = 1.0f / 32768.0f;
  for (jack_nframes_t i = 0; i < n; ++i) {
    if (!s.hasCurrent) {
      if (!s.queued.Pop(s.current)) break;
      s.hasCurrent = true;
      s.position = 0;
    }
    a[i] += static_cast<float>(s.current.frames[2 * s.position]) * kScale;
    b[i] += static_cast<float>(s.current.frames[2 * s.position + 1]) * kScale;
    if (++s.position == static_cast<std::size_t>(kSoundBufferFrames)) {
      if (s.playedCount < s.played.size()) {
        s.played[s.playedCount] = s.current;
        s.playedIn[s.playedCount++] = cycle;
      } else {
        s.done.Push(s.current);
      }
      s.hasCurrent = false;
    }
  }
  return reported;
}

int Process(jack_nframes_t n, void* arg) {
  auto& c = *static_cast<JackConnection*>(arg);
  if (c.retired.load(std::memory_order_acquire)) return 0;
  JackShared& sh = *c.shared;
  const auto* inA = static_cast<const float*>(jack_port_get_buffer(c.ports[0], n));
  const auto* inB = static_cast<const float*>(jack_port_get_buffer(c.ports[1], n));
  auto* outA = static_cast<float*>(jack_port_get_buffer(c.ports[2], n));
  auto* outB = static_cast<float*>(jack_port_get_buffer(c.ports[3], n));
  std::fill(outA, outA + n, 0.0f);
  std::fill(outB, outB + n, 0.0f);
  bool wake = false;
  if (SoundStream* in = sh.input.load(std::memory_order_acquire)) wake |= Capture(*in, inA, inB, n);
  const std::uint64_t cycle = sh.cycles.load(std::memory_order_relaxed);
  const std::uint32_t periods = sh.playPeriods.load(std::memory_order_relaxed);
  for (auto& slot : sh.outputs) {
    if (SoundStream* out = slot.load(std::memory_order_acquire))
      wake |= Play(*out, outA, outB, n, cycle, periods);
  }
  sh.cycles.fetch_add(1, std::memory_order_release);
  if (wake) Wake(sh.wakeFd);
  return 0;
}

void ServerGone(jack_status_t, const char*, void* arg) {
  auto& c = *static_cast<JackConnection*>(arg);
  // A client given up may outlive the card and its eventfd.
  if (c.retired.load(std::memory_order_acquire)) return;
  c.gone.store(true);
  Wake(c.shared->wakeFd);
}

void Quiet(const char*) {}

// A regular expression that matches `text` as it is.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::vector<std::string> PortsOf(jack_client_t* client, const std::string& device,
                                 unsigned long flags) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, ("^" + Literal(device) + ":").c_str(),
                                      JACK_DEFAULT_AUDIO_TYPE, flags);
  if (ports == nullptr) return names;
  for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
  jack_free(ports);
  return names;
}

// The device's first two capture ports into in_A and in_B, out_A and out_B
// into its first two playback ports; a mono device's one port serves both.
void ConnectToDevice(JackConnection& c, const std::string& inputDevice,
                     const std::string& outputDevice) {
  const std::string self = jack_get_client_name(c.client);
  if (!inputDevice.empty() && inputDevice != self) {
    const auto sources = PortsOf(c.client, inputDevice, JackPortIsOutput);
    for (std::size_t i = 0; i < 2 && !sources.empty(); ++i)
      jack_connect(c.client, sources[std::min(i, sources.size() - 1)].c_str(),
                   jack_port_name(c.ports[i]));
  }
  if (!outputDevice.empty() && outputDevice != self) {
    const auto sinks = PortsOf(c.client, outputDevice, JackPortIsInput);
    for (std::size_t i = 0; i < 2 && !sinks.empty(); ++i)
      jack_connect(c.client, jack_port_name(c.ports[2 + i]),
                   sinks[std::min(i, sinks.size() - 1)].c_str());
  }
}

// Opens a client with its four ports, active and connected to the devices.
// Runs on a thread of its own: every call here waits on the server.
std::shared_ptr<JackConnection> Connect(const std::shared_ptr<JackShared>& shared,
                                        const std::string& name, bool exactName,
                                        const std::string& inputDevice,
                                        const std::string& outputDevice, unsigned sampleRate) {
  auto c = std::make_shared<JackConnection>();
  c->shared = shared;
  jack_status_t status{};
  const auto options = static_cast<jack_options_t>(JackNoStartServer |
                                                   (exactName ? JackUseExactName : 0));
  c->client = jack_client_open(name.c_str(), options, &status);
  if (c->client == nullptr) {
    c->code = kNoDriver;
    return c;
  }
  if (jack_get_sample_rate(c->client) != sampleRate) {
    c->code = kMemoryOrRate;
    jack_client_close(c->client);
    c->client = nullptr;
    return c;
  }
  for (std::size_t i = 0; i < kJackPortNames.size(); ++i) {
    c->ports[i] = jack_port_register(c->client, kJackPortNames[i], JACK_DEFAULT_AUDIO_TYPE,
                                     i < 2 ? JackPortIsInput : JackPortIsOutput, 0);
  }
  const bool ported = std::all_of(c->ports.begin(), c->ports.end(), [](auto* p) { return p; });
  if (!ported || jack_set_process_callback(c->client, &Process, c.get()) != 0) {
    c->code = kNoDriver;
    jack_client_close(c->client);
    c->client = nullptr;
    return c;
  }
  jack_on_info_shutdown(c->client, &ServerGone, c.get());
  if (jack_activate(c->client) != 0) {
    c->code = kNoDriver;
    jack_client_close(c->client);
    c->client = nullptr;
    return c;
  }
  ConnectToDevice(*c, inputDevice, outputDevice);
  return c;
}

void Close(const std::shared_ptr<JackConnection>& c) {
  c->retired.store(true, std::memory_order_release);
  if (c->client != nullptr) jack_client_close(c->client);
}

// Starts Connect on a thread of its own; trying the exact name first when asked.
// The client given up before (`previous`) is closed first, as far as the
// server lets it, so its name is free again.
DetachedCall StartAttempt(const std::shared_ptr<JackAttempt>& attempt,
                          const std::shared_ptr<JackShared>& shared, const std::string& name,
                          bool exactFirst, const std::string& in, const std::string& out,
                          unsigned rate, const DetachedCall& previous = {}) {
  return DetachedCall([=] {
    previous.WaitFor(std::chrono::seconds(10));
    auto c = Connect(shared, name, exactFirst, in, out, rate);
    if (exactFirst && c->code != 0) c = Connect(shared, name, false, in, out, rate);
    const std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
      if (c->code == 0) Close(c);
      return;
    }
    attempt->result = c;
  });
}

// The attempt's client, or null; an attempt not finished is abandoned.
std::shared_ptr<JackConnection> TakeAttempt(const std::shared_ptr<JackAttempt>& attempt) {
  const std::lock_guard lock(attempt->mutex);
  attempt->abandoned = true;
  return attempt->result;
}

}  // namespace

JackStationClient::JackStationClient(std::string name, int wakeFd)
    : wantedName_(std::move(name)), shared_(std::make_shared<JackShared>()) {
  shared_->wakeFd = wakeFd;
  // libjack reports every failed attempt to reach a server on stderr; the
  // station says what matters itself.
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
}

JackStationClient::~JackStationClient() {
  if (attempt_) {
    if (auto c = TakeAttempt(attempt_)) DetachedCall([c] { Close(c); });
  }
  if (!current_) return;
  auto c = current_;
  current_.reset();
  // A server that does not answer keeps the client; the program is ending.
  DetachedCall([c] { Close(c); }).WaitFor(std::chrono::seconds(2));
}

int JackStationClient::Open(const std::string& device, unsigned sampleRate, bool input) {
  std::string& known = input ? inputDevice_ : outputDevice_;
  const bool sameDevice = known == device;
  known = device;
  if (current_) {
    if (sampleRate != sampleRate_) return kMemoryOrRate;
    // Connections are made once per device: what a patchbay or the user
    // changed since stays as they left it.
    if (sameDevice) return 0;
    auto c = current_;
    const std::string in = input ? device : std::string();
    const std::string out = input ? std::string() : device;
    DetachedCall([c, in, out] { ConnectToDevice(*c, in, out); }).WaitFor(kOpenLimit);
    return 0;
  }
  if (lost_) return kNoDriver;
  sampleRate_ = sampleRate;
  auto attempt = std::make_shared<JackAttempt>();
  StartAttempt(attempt, shared_, wantedName_, false, inputDevice_, outputDevice_, sampleRate)
      .WaitFor(kOpenLimit);
  auto c = TakeAttempt(attempt);
  if (!c) return kNoDriver;
  if (c->code != 0) return c->code;
  current_ = c;
  clientName_ = jack_get_client_name(c->client);
  return 0;
}

void JackStationClient::AttachInput(SoundStream* s) {
  s->hasCurrent = false;
  s->position = 0;
  shared_->input.store(s, std::memory_order_release);
}

void JackStationClient::DetachInput() { Detach(shared_->input); }

void JackStationClient::AttachOutput(int slot, SoundStream* s) {
  if (current_) {
    // Read from the client's shared memory, without asking the server.
    const jack_nframes_t period = jack_get_buffer_size(current_->client);
    jack_nframes_t latency = 0;
    for (std::size_t i = 2; i < 4; ++i) {
      jack_latency_range_t range{};
      jack_port_get_latency_range(current_->ports[i], JackPlaybackLatency, &range);
      latency = std::max(latency, range.max);
    }
    if (period > 0)
      shared_->playPeriods.store(1 + (latency + period - 1) / period, std::memory_order_relaxed);
  }
  s->hasCurrent = false;
  s->position = 0;
  s->playedCount = 0;
  shared_->outputs[static_cast<std::size_t>(slot)].store(s, std::memory_order_release);
}

void JackStationClient::DetachOutput(int slot) {
  Detach(shared_->outputs[static_cast<std::size_t>(slot)]);
}

// The callback checks its streams when a period starts: once two periods have
// started since the stream was taken away, it no longer holds it.
void JackStationClient::Detach(std::atomic<SoundStream*>& slot) {
  if (slot.exchange(nullptr) == nullptr) return;
  if (!current_ || current_->gone.load()) return;
  const std::uint64_t from = shared_->cycles.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + kDetachLimit;
  while (shared_->cycles.load(std::memory_order_acquire) < from + 2 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void JackStationClient::Retire() {
  if (!current_) return;
  auto c = current_;
  current_.reset();
  c->retired.store(true, std::memory_order_release);
  // Closing a client whose server is gone may never return; it is left so.
  closing_ = DetachedCall([c] { Close(c); });
  lost_ = true;
  ticksSinceAttempt_ = kTicksBetweenAttempts;
}

bool JackStationClient::TakeLoss() {
  if (!current_ || !current_->gone.load()) return false;
  Retire();
  return true;
}

void JackStationClient::Abandon() { Retire(); }

bool JackStationClient::Reconnect() {
  if (!lost_) return false;
  if (attempt_) {
    if (!attemptCall_.Done()) return false;
    auto c = TakeAttempt(attempt_);
    attempt_.reset();
    if (c && c->code == 0) {
      current_ = c;
      clientName_ = jack_get_client_name(c->client);
      lost_ = false;
      return true;
    }
  }
  if (++ticksSinceAttempt_ < kTicksBetweenAttempts) return false;
  ticksSinceAttempt_ = 0;
  attempt_ = std::make_shared<JackAttempt>();
  // The same name as before, so saved connections find the ports again.
  const std::string name = clientName_.empty() ? wantedName_ : clientName_;
  attemptCall_ = StartAttempt(attempt_, shared_, name, true, inputDevice_, outputDevice_,
                              sampleRate_, closing_);
  return false;
}

}  // namespace tw
