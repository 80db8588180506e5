// A fake APRS-IS link: records what the station asks of it; the test plays
// the server's part by calling the station's IGate events.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"

namespace tw::test {

class FakeAprsIsLink : public AprsIsLink {
 public:
  void Open(const std::string& host, std::uint16_t port) override {
    opens.push_back(host + ":" + std::to_string(port));
    open = true;
  }
  void Close() override {
    ++closes;
    open = false;
  }
  void SendLine(const std::string& line) override { sent.push_back(line); }

  std::vector<std::string> opens;
  int closes = 0;
  bool open = false;
  std::vector<std::string> sent;
};

}  // namespace tw::test
