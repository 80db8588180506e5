// A headless station program on fifos with its KISS server on, fed one
// silent block per output block read, that a test makes transmit: for tests
// of what keys and releases the transmitter.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/kiss_frame.h"
#include "host_station_process.h"
#include "loopback_client.h"
#include "signal_helpers.h"

namespace tw::test {

inline bool Silent(const std::vector<std::uint8_t>& block) {
  for (std::uint8_t b : block)
    if (b != 0) return false;
  return true;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tw-ptt-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// `moreSettings` are further sections of the settings file. The output
// runs ahead of the input by TXBufNumber blocks (32 unless set there): a test
// that watches the transmitter while it hears the sound wants few.
class KeyedStation {
 public:
  KeyedStation(const std::string& dir, const std::string& moreSettings)
      : kissPort_(FreePort()),
        station(dir, "station", FreePort(), kissPort_, true, moreSettings) {}
  ~KeyedStation() {
    if (kiss_ >= 0) ::close(kiss_);
  }
  KeyedStation(const KeyedStation&) = delete;
  KeyedStation& operator=(const KeyedStation&) = delete;

  // One block in, one block out; `service` runs while the output is awaited.
  bool Step(const std::function<void()>& service = [] {}) {
    return station.WriteBlock(silence_) && station.ReadBlock(out, service);
  }

  // Sends one UI frame from a KISS client once the server is up.
  bool SendFrame(const std::string& text = "ptt test") {
    for (int i = 0; i < 2000 && kiss_ < 0; ++i) {
      if (!Step()) return false;
      kiss_ = ConnectToLoopback(kissPort_, SocketMode::Blocking);
    }
    if (kiss_ < 0) return false;
    const auto bytes = KissEncodeFrame(1, UiFrame("APRS,N0CALL-1", text));
    return ::send(kiss_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Steps until the output carries sound: the transmission has started.
  bool UntilSound() {
    for (int i = 0; i < 2000; ++i) {
      if (!Step()) return false;
      if (!Silent(out)) return true;
    }
    return false;
  }
  // Steps until the output has been silent for a while: it has ended.
  bool UntilSilence() {
    int quiet = 0;
    for (int i = 0; i < 4000 && quiet < 20; ++i) {
      if (!Step()) return false;
      quiet = Silent(out) ? quiet + 1 : 0;
    }
    return quiet >= 20;
  }

 private:
  std::uint16_t kissPort_;
  int kiss_ = -1;
  const std::vector<std::uint8_t> silence_ = std::vector<std::uint8_t>(kBlockBytes, 0);

 public:
  StationProcess station;
  std::vector<std::uint8_t> out;
};

}  // namespace tw::test
