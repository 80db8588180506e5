// A program that reads its receive audio from standard input and plays into
// a file (direwolf with `ADEVICE stdin FILEPCM`), as a client on a JACK
// server: what comes in at port `in` goes to standard output (16-bit mono,
// for the program's standard input), and what the program writes into the
// FIFO `--play` leaves at port `out`, in real time, silence when it writes
// nothing. The FIFO is read only as fast as JACK plays it, so the program's
// writes block as on a sound card.
//
//   jack_pipe_bridge --server NAME --client NAME --play FIFO | direwolf -c ... (ADEVICE stdin ...)
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gStop{false};  // set by the signal handler only

void OnSignal(int) { gStop = true; }

struct Bridge {
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  jack_ringbuffer_t* played = nullptr;    // FIFO -> port out
  jack_ringbuffer_t* received = nullptr;  // port in -> standard output
};

int Process(jack_nframes_t frames, void* arg) {
  auto& b = *static_cast<Bridge*>(arg);
  auto* out = static_cast<float*>(jack_port_get_buffer(b.out, frames));
  const std::size_t have = jack_ringbuffer_read_space(b.played) / sizeof(float);
  const std::size_t take = std::min<std::size_t>(have, frames);
  jack_ringbuffer_read(b.played, reinterpret_cast<char*>(out), take * sizeof(float));
  std::fill(out + take, out + frames, 0.0f);
  const auto* in = static_cast<const float*>(jack_port_get_buffer(b.in, frames));
  if (jack_ringbuffer_write_space(b.received) >= frames * sizeof(float))
    jack_ringbuffer_write(b.received, reinterpret_cast<const char*>(in), frames * sizeof(float));
  return 0;
}

// Moves what the program played into the ring, as far as the ring has room.
void FillPlayed(int fifo, Bridge& b, std::vector<std::int16_t>& pcm, std::size_t& odd) {
  const std::size_t room = jack_ringbuffer_write_space(b.played) / sizeof(float);
  if (room == 0) return;
  auto* bytes = reinterpret_cast<char*>(pcm.data());
  const std::size_t want = std::min(room, pcm.size()) * 2 - odd;
  const ssize_t got = ::read(fifo, bytes + odd, want);
  if (got <= 0) return;
  const std::size_t all = odd + static_cast<std::size_t>(got);
  const std::size_t samples = all / 2;
  std::vector<float> f(samples);
  for (std::size_t i = 0; i < samples; ++i) f[i] = static_cast<float>(pcm[i]) / 32768.0f;
  jack_ringbuffer_write(b.played, reinterpret_cast<const char*>(f.data()), samples * sizeof(float));
  odd = all % 2;
  if (odd) bytes[0] = bytes[all - 1];
}

bool DrainReceived(Bridge& b) {
  const std::size_t n = jack_ringbuffer_read_space(b.received) / sizeof(float);
  if (n == 0) return true;
  std::vector<float> f(n);
  jack_ringbuffer_read(b.received, reinterpret_cast<char*>(f.data()), n * sizeof(float));
  std::vector<std::int16_t> pcm(n);
  for (std::size_t i = 0; i < n; ++i)
    pcm[i] = static_cast<std::int16_t>(std::clamp(f[i] * 32767.0f, -32767.0f, 32767.0f));
  const char* p = reinterpret_cast<const char*>(pcm.data());
  std::size_t left = n * 2;
  while (left > 0) {
    const ssize_t put = ::write(1, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, client = "bridge", play;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--server") server = argv[i + 1];
    else if (k == "--client") client = argv[i + 1];
    else if (k == "--play") play = argv[i + 1];
  }
  if (play.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: jack_pipe_bridge --server NAME [--client NAME] --play FIFO\n");
    return 2;
  }
  const int fifo = ::open(play.c_str(), O_RDONLY | O_NONBLOCK);
  if (fifo < 0) {
    std::fprintf(stderr, "jack_pipe_bridge: cannot open %s: %s\n", play.c_str(), std::strerror(errno));
    return 1;
  }
  jack_status_t status{};
  const auto options = server.empty() ? JackNoStartServer : static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  jack_client_t* jc = jack_client_open(client.c_str(), options, &status, server.c_str());
  if (!jc) {
    std::fprintf(stderr, "jack_pipe_bridge: no JACK server \"%s\"\n", server.c_str());
    return 1;
  }
  Bridge b;
  b.in = jack_port_register(jc, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  b.out = jack_port_register(jc, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  const std::size_t rate = jack_get_sample_rate(jc);
  b.played = jack_ringbuffer_create(rate / 4 * sizeof(float));
  b.received = jack_ringbuffer_create(rate * 4 * sizeof(float));
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGINT, OnSignal);
  ::signal(SIGPIPE, SIG_IGN);
  jack_set_process_callback(jc, Process, &b);
  if (jack_activate(jc) != 0) return 1;
  std::vector<std::int16_t> pcm(rate / 4);
  std::size_t odd = 0;
  while (!gStop) {
    FillPlayed(fifo, b, pcm, odd);
    if (!DrainReceived(b)) break;
    ::usleep(5000);
  }
  jack_deactivate(jc);
  jack_client_close(jc);
  ::close(fifo);
  return 0;
}
