// Fakes of the platform boundary: they record what the station did and let a
// test drive time, randomness and completions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace tw::test {

class FakeClock : public Clock {
 public:
  DateTime local{2026, 12, 22, 12, 0, 0, 0};
  DateTime utc{2026, 12, 22, 11, 0, 0, 0};
  DateTime LocalNow() const override { return local; }
  DateTime UtcNow() const override { return utc; }
};

// A small deterministic generator (splitmix64) so runs repeat exactly.
class FakeRandom : public RandomSource {
 public:
  std::uint64_t state = 1;
  void Seed(std::uint64_t seed) override { state = seed; }
  std::uint32_t Below(std::uint32_t bound) override;
};

struct ShownMessage {
  MessageKind kind;
  std::string text;
};

struct ShownMonitorEntry {
  std::string text;
  MonitorColour colour;
};

class FakeUserInterface : public UserInterface {
 public:
  std::vector<ShownMessage> messages;
  std::vector<std::string> notices;
  std::vector<ShownMonitorEntry> monitor;
  std::map<int, bool> dcdLamp;
  void ShowMessage(MessageKind kind, const std::string& text) override {
    messages.push_back({kind, text});
  }
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  void ShowMonitorEntry(const std::string& text, MonitorColour colour) override {
    monitor.push_back({text, colour});
  }
  void SetDcdLamp(int channel, bool busy) override { dcdLamp[channel] = busy; }
  // The last frequency shown in each channel's frequency box.
  std::map<int, double> rxFreqShown;
  void ShowRxFreq(int channel, double hz) override { rxFreqShown[channel] = hz; }
};

// Records what was sent to each connection; `listenResult` decides Listen.
class FakeServerSocket : public ServerSocket {
 public:
  bool listenResult = true;
  bool listening = false;
  std::uint16_t port = 0;
  std::string address;
  std::map<int, std::vector<std::uint8_t>> sent;
  std::vector<int> disconnected;
  bool Listen(std::uint16_t p, const std::string& a = std::string()) override {
    port = p;
    address = a;
    listening = listenResult;
    return listenResult;
  }
  void Close() override { listening = false; }
  bool IsListening() const override { return listening; }
  void Send(int handle, const std::uint8_t* data, std::size_t size) override {
    auto& v = sent[handle];
    v.insert(v.end(), data, data + size);
  }
  void Disconnect(int handle) override { disconnected.push_back(handle); }
  // Takes and clears what was sent to `handle`.
  std::vector<std::uint8_t> Take(int handle) {
    auto v = std::move(sent[handle]);
    sent[handle].clear();
    return v;
  }
};

class FakeSystem : public System {
 public:
  std::vector<ThreadPriority> priorities;
  int timersStarted = 0;
  int timersStopped = 0;
  void SetMainThreadPriority(ThreadPriority p) override { priorities.push_back(p); }
  void StartTimer(std::atomic<std::uint8_t>&) override { ++timersStarted; }
  void StopTimer() override { ++timersStopped; }
};

// Everything a station needs, faked, wired into one Platform.
struct FakePlatform {
  FakeClock clock;
  FakeRandom random;
  FakeUserInterface ui;
  FakeServerSocket agwServer;
  FakeServerSocket kissServer;
  FakeSystem system;
  Platform Wire() {
    Platform p;
    p.clock = &clock;
    p.random = &random;
    p.ui = &ui;
    p.agwServer = &agwServer;
    p.kissServer = &kissServer;
    p.system = &system;
    return p;
  }
};

}  // namespace tw::test
