// One open sound stream as the audio threads and the main thread share it:
// buffers the station queued, buffers done, and what the watchdog reads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw {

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

struct SoundStream {
  void* pa = nullptr;  // PaStream*; null on a JACK client's ports
  bool jack = false;   // the ports of the station's own JACK client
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
  // The device as PortAudio names it, its host API, and the rate it was
  // opened at: what opens it again once PortAudio has been started anew.
  std::string deviceName;
  std::string hostApi;
  bool alsa = false;
  unsigned sampleRate = 0;

  // The JACK process callback's place in the buffer it fills or plays (the
  // server's period need not be 512 frames), and the buffers it finished
  // writing with the period they were written in: each is reported done once
  // the ports' playback latency has passed after that period, when its last
  // sample has left the sound card.
  BufferQueue::Entry current{};
  bool hasCurrent = false;
  std::size_t position = 0;
  std::array<BufferQueue::Entry, 32> played{};
  std::array<std::uint64_t, 32> playedIn{};
  std::size_t playedCount = 0;
};

}  // namespace tw
