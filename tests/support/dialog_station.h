// A running station on fakes, started from a settings file in a directory of
// its own, for the dialog tests. The sound card, the serial port, the parallel
// ports, the thread priority and the window hooks all log into one list, so a
// test can check the order in which a dialog did things.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "fake_devices.h"
#include "fake_platform.h"
#include "fake_sound.h"
#include "temp_files.h"

namespace tw::test {

class LoggingSystem : public FakeSystem {
 public:
  std::vector<std::string>* log = nullptr;
  void SetMainThreadPriority(ThreadPriority p) override {
    FakeSystem::SetMainThreadPriority(p);
    if (log) log->push_back("priority " + std::to_string(static_cast<int>(p)));
  }
};

class DialogStation {
 public:
  // `ini` is the settings file's text; the station is started with it.
  explicit DialogStation(const std::string& ini = "", bool start = true) {
    dir_ = MakeTempDir("tw-dialogs");
    path_ = dir_ / "tw-velta-9k6.ini";
    if (!ini.empty()) std::ofstream(path_) << ini;
    sound.onEvent = [this](const std::string& e) { log.push_back(e); };
    serial.onEvent = [this](const std::string& e) { log.push_back(e); };
    parallel.onEvent = [this](const std::string& e) { log.push_back(e); };
    system.log = &log;
    Platform p = fakes.Wire();
    p.sound = &sound;
    p.serial = &serial;
    p.parallel = &parallel;
    p.system = &system;
    st = MakeStation(p);
    st->settingsPath = path_.string();
    if (start) {
      StartUp(*st);
    } else {
      LoadSettings(*st);
    }
    log.clear();
    fakes.ui.messages.clear();
  }
  ~DialogStation() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DialogStation(const DialogStation&) = delete;
  DialogStation& operator=(const DialogStation&) = delete;

  Settings& settings() { return st->settings; }
  const std::filesystem::path& path() const { return path_; }
  bool Saved() const { return std::filesystem::exists(path_); }
  // The saved file's text, empty when none was written.
  std::string SavedText() const {
    std::ifstream f(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The value of `key` in `section` of the saved file ("" when missing).
  std::string SavedValue(const std::string& section, const std::string& key) const {
    std::ifstream f(path_);
    std::string line, current;
    while (std::getline(f, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
        current = line.substr(1, line.size() - 2);
      } else if (current == section && line.rfind(key + "=", 0) == 0) {
        return line.substr(key.size() + 1);
      }
    }
    return "";
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    return texts;
  }

  FakePlatform fakes;
  FakeSoundCard sound;
  FakeSerialPorts serial;
  FakeParallelPorts parallel;
  LoggingSystem system;
  std::vector<std::string> log;
  std::unique_ptr<Station> st;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace tw::test
