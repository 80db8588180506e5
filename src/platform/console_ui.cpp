#include "platform/console_ui.h"

#include <string_view>

namespace tw {

const char* MessageKindLabel(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return "error";
    case MessageKind::Warning: return "warning";
    case MessageKind::Information: return "info";
  }
  return "info";
}

void ConsoleUserInterface::ShowMessage(MessageKind kind, const std::string& text) {
  std::fprintf(messageOut_, "tonewright: %s: %s\n", MessageKindLabel(kind), text.c_str());
  std::fflush(messageOut_);
}

void ConsoleUserInterface::ShowNotice(const std::string& text) {
  std::fprintf(messageOut_, "tonewright: %s\n", text.c_str());
  std::fflush(messageOut_);
}

// Monitor text may carry CR or CRLF line ends; the console gets LF only, and
// every entry ends its line. Flushed per entry so a pipe reader sees frames as
// they arrive.
void ConsoleUserInterface::ShowMonitorEntry(const std::string& text, MonitorColour) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\r') {
      if (i + 1 < t.size() && t[i + 1] == '\n') continue;
      std::fputc('\n', monitorOut_);
    } else {
      std::fputc(c, monitorOut_);
    }
  }
  std::fputc('\n', monitorOut_);
  std::fflush(monitorOut_);
}

}  // namespace tw
