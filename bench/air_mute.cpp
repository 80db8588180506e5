// The air between two stations on one JACK server, with random bursts of
// silence: what arrives at in_1 leaves at out_1 and what arrives at in_2
// leaves at out_2, except while a mute of that direction is on. Mutes start
// at random times (a Poisson process of the rate given) and last a uniform
// random span between --min-ms and --max-ms; each direction draws its own
// from one fixed seed, so a run is repeatable for the same traffic.
//
// The stations are half-duplex, as radios are: while one transmits (sound
// on its output, with 10 ms of hold over zero crossings) it hears nothing,
// so two that transmit at once lose each other's frames. --full-duplex 1
// lets each hear the other at all times.
//
//   air_mute --server NAME [--client air] [--seed 1] [--rate PER_S] [--min-ms 50] [--max-ms 200]
//            [--full-duplex 0]
//
// The ports are there until SIGTERM or SIGINT; then the time muted in each
// direction is printed, with the time sound came in and how much of it met
// the other station sending ("muted 1: 12.3 s of 100.0 s, 57 bursts; sound
// on 60.2 s, 0.4 s of it while both sent").
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::atomic<bool> gStop{false};  // set by the signal handler only

void OnSignal(int) { gStop = true; }

struct Options {
  std::string server;
  std::string client = "air";
  unsigned seed = 1;
  double rate = 0;  // mute starts per second, each direction
  double minMs = 50;
  double maxMs = 200;
  bool fullDuplex = false;
};

// One direction: its ports, its random draws and its counts. Only the
// process callback touches it while the client runs.
struct Direction {
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  std::mt19937_64 gen;
  long untilStart = 0;  // frames until the next mute starts
  long muteLeft = 0;    // frames of the current mute still to go
  long framesMuted = 0;
  long framesAll = 0;
  long framesSignal = 0;      // frames with sound on them, muted or not
  long sinceSound = 1 << 30;  // frames since the last sound at the input
  long framesDeaf = 0;        // frames of sound lost as the receiver's own station sent
  long bursts = 0;
};

struct Air {
  Options opt;
  jack_nframes_t rate = 48000;
  Direction dir[2];
};

long NextGap(Air& air, Direction& d) {
  if (air.opt.rate <= 0) return -1;
  std::exponential_distribution<double> gap(air.opt.rate);
  return static_cast<long>(gap(d.gen) * air.rate);
}

long NextMute(Air& air, Direction& d) {
  std::uniform_real_distribution<double> ms(air.opt.minMs, air.opt.maxMs);
  return static_cast<long>(ms(d.gen) * air.rate / 1000.0);
}

constexpr float kSilence = 1e-4f;

// The transmitting station's output: sound now, or within the hold.
bool Keyed(const Air& air, const Direction& d) { return d.sinceSound < static_cast<long>(air.rate / 100); }

void StepMute(Air& air, Direction& d) {
  if (d.muteLeft == 0 && d.untilStart == 0) {
    d.muteLeft = NextMute(air, d);
    d.untilStart = NextGap(air, d);
    ++d.bursts;
  }
  if (d.untilStart > 0) --d.untilStart;
}

int Process(jack_nframes_t frames, void* arg) {
  auto& air = *static_cast<Air*>(arg);
  const float* in[2];
  float* out[2];
  for (int k = 0; k < 2; ++k) {
    in[k] = static_cast<const float*>(jack_port_get_buffer(air.dir[k].in, frames));
    out[k] = static_cast<float*>(jack_port_get_buffer(air.dir[k].out, frames));
  }
  for (jack_nframes_t i = 0; i < frames; ++i) {
    for (int k = 0; k < 2; ++k) {
      Direction& d = air.dir[k];
      const bool sound = in[k][i] > kSilence || in[k][i] < -kSilence;
      d.sinceSound = sound ? 0 : d.sinceSound + 1;
      if (sound) ++d.framesSignal;
      StepMute(air, d);
    }
    for (int k = 0; k < 2; ++k) {
      Direction& d = air.dir[k];
      // Direction 1 reaches the station that sends on direction 2, and so on.
      const bool deaf = !air.opt.fullDuplex && Keyed(air, air.dir[1 - k]);
      if (deaf && Keyed(air, d)) ++d.framesDeaf;
      if (d.muteLeft > 0) {
        --d.muteLeft;
        ++d.framesMuted;
        out[k][i] = 0.0f;
      } else {
        out[k][i] = deaf ? 0.0f : in[k][i];
      }
    }
  }
  for (Direction& d : air.dir) d.framesAll += frames;
  return 0;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--server") o.server = v;
    else if (k == "--client") o.client = v;
    else if (k == "--seed") o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (k == "--rate") o.rate = std::strtod(v, nullptr);
    else if (k == "--min-ms") o.minMs = std::strtod(v, nullptr);
    else if (k == "--max-ms") o.maxMs = std::strtod(v, nullptr);
    else if (k == "--full-duplex") o.fullDuplex = std::strtol(v, nullptr, 10) != 0;
    else return false;
  }
  return argc % 2 == 1 && o.minMs > 0 && o.maxMs >= o.minMs && o.rate >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Air air;
  if (!Parse(argc, argv, air.opt)) {
    std::fprintf(stderr,
                 "usage: air_mute --server NAME [--client air] [--seed N] [--rate PER_S] "
                 "[--min-ms 50] [--max-ms 200] [--full-duplex 0]\n");
    return 2;
  }
  jack_status_t status{};
  const auto options = air.opt.server.empty() ? JackNoStartServer
                                              : static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  jack_client_t* client = jack_client_open(air.opt.client.c_str(), options, &status, air.opt.server.c_str());
  if (!client) {
    std::fprintf(stderr, "air_mute: no JACK server \"%s\" (status 0x%x)\n", air.opt.server.c_str(),
                 static_cast<unsigned>(status));
    return 1;
  }
  air.rate = jack_get_sample_rate(client);
  for (int k = 0; k < 2; ++k) {
    Direction& d = air.dir[k];
    d.gen.seed(air.opt.seed * 2654435761u + static_cast<unsigned>(k));
    const std::string n = std::to_string(k + 1);
    d.in = jack_port_register(client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    d.out = jack_port_register(client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    d.untilStart = NextGap(air, d);
  }
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGINT, OnSignal);
  jack_set_process_callback(client, Process, &air);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "air_mute: the client could not be activated\n");
    return 1;
  }
  std::printf("air_mute: ready\n");
  std::fflush(stdout);
  while (!gStop) ::usleep(100000);
  jack_deactivate(client);
  for (int k = 0; k < 2; ++k) {
    const Direction& d = air.dir[k];
    std::printf("muted %d: %.1f s of %.1f s, %ld bursts; sound on %.1f s, %.1f s of it while both sent\n", k + 1,
                static_cast<double>(d.framesMuted) / air.rate, static_cast<double>(d.framesAll) / air.rate,
                d.bursts, static_cast<double>(d.framesSignal) / air.rate,
                static_cast<double>(d.framesDeaf) / air.rate);
  }
  jack_client_close(client);
  return 0;
}
