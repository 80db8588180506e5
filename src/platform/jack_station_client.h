// The station's own client on a JACK server. It is named after the program
// ("tonewright", or the name the caller gives) and has four ports named by
// channel, in_A, in_B, out_A and out_B, that stay from the first open to the
// end of the program: connections a patchbay or jack_connect makes stay made,
// and the outputs play silence between transmissions. At open the ports are
// connected to those of the device (a JACK client, "system" for the sound
// card). Buffers are the station's 512-frame blocks whatever the server's
// period.
//
// A server that goes away (stopped, restarted, or one that freezes) is
// reported once; every call that talks to the server then runs on a thread of
// its own, so none can hold the main loop, and the client comes back with the
// same name and its device connections once the server is there again.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "platform/detached_call.h"
#include "platform/sound_stream.h"

namespace tw {

struct JackAttempt;
struct JackConnection;
struct JackShared;

// The ports, as patchbays and jack_connect name them after the client's name.
inline constexpr std::array<const char*, 4> kJackPortNames = {"in_A", "in_B", "out_A", "out_B"};

class JackStationClient {
 public:
  // `wakeFd` is an eventfd the process callback writes when buffers are done.
  JackStationClient(std::string name, int wakeFd);
  ~JackStationClient();
  JackStationClient(const JackStationClient&) = delete;
  JackStationClient& operator=(const JackStationClient&) = delete;

  // Opens the client (once) and connects the inputs to the output ports of
  // the JACK client `device` and the outputs to its input ports, once per
  // device (not again when the same device is opened anew). 0, or the
  // station's result code: 6 without a server, 7 when the server runs at
  // another rate than `sampleRate`.
  int Open(const std::string& device, unsigned sampleRate, bool input);
  bool Connected() const { return current_ != nullptr; }
  // The name the server gave the client (it adds "-01" and so on to a name
  // another client holds); empty before the first open.
  const std::string& ClientName() const { return clientName_; }

  // The callback fills the input's queued buffers and plays the queued
  // buffers of up to four outputs (slots 0 to 3), summed. Attach resets the
  // stream's place; Detach returns once the callback lets go of it.
  void AttachInput(SoundStream* s);
  void DetachInput();
  void AttachOutput(int slot, SoundStream* s);
  void DetachOutput(int slot);

  // Main thread. True once when the server has shut the client down.
  bool TakeLoss();
  // Main thread: gives the client up (the server froze); it is reopened as
  // after a loss.
  void Abandon();
  // Main thread, every watchdog tick while the client is lost: tries to reach
  // the server again; true once when the client is back with its ports.
  bool Reconnect();

 private:
  void Detach(std::atomic<SoundStream*>& slot);
  void Retire();

  std::string wantedName_;
  std::string clientName_;
  std::string inputDevice_;
  std::string outputDevice_;
  unsigned sampleRate_ = 0;
  std::shared_ptr<JackShared> shared_;
  std::shared_ptr<JackConnection> current_;
  bool lost_ = false;
  // A reconnection attempt in flight and where it leaves its result.
  DetachedCall closing_;  // the client given up last
  std::shared_ptr<JackAttempt> attempt_;
  DetachedCall attemptCall_;
  int ticksSinceAttempt_ = 0;
};

}  // namespace tw
