// A fake position source: records what the station asks of it; the test plays
// the GPS daemon's part by calling the station's tracker events.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"

namespace tw::test {

class FakePositionSource : public PositionSource {
 public:
  void Open(const std::string& host, std::uint16_t port) override {
    opens.push_back(host + ":" + std::to_string(port));
    open = true;
  }
  void Close() override {
    ++closes;
    open = false;
  }

  std::vector<std::string> opens;
  int closes = 0;
  bool open = false;
};

}  // namespace tw::test
