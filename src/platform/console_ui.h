// User interface of a headless station: monitor entries to standard output,
// messages (busy ports, device and PTT errors) to standard error.
#pragma once

#include <cstdio>

#include "base/platform.h"

namespace tw {

class ConsoleUserInterface : public UserInterface {
 public:
  ConsoleUserInterface(std::FILE* monitorOut = stdout, std::FILE* messageOut = stderr)
      : monitorOut_(monitorOut), messageOut_(messageOut) {}
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowMonitorEntry(const std::string& text, MonitorColour colour) override;

 private:
  std::FILE* monitorOut_;
  std::FILE* messageOut_;
};

// The label a message of this kind carries on the console.
const char* MessageKindLabel(MessageKind kind);

}  // namespace tw
