// The session statistics log, "log.txt".
#include <cmath>
#include <cstdio>
#include <string>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

std::string Field(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string Number(long long value, std::size_t width) { return Field(std::to_string(value), width); }

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", ((v % 100) + 100) % 100);
  return buf;
}

std::string TimeText(int h, int m, int s) {
  return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
}

// Session times come from a clock with millisecond resolution: the length is
// taken to the millisecond, so a 2 s session is 2 s and not 2 s minus a bit
// of floating-point noise (which would tip halves the wrong way).
long long SessionMilliseconds(const TAX25Port& r) {
  return std::llroundl(
      (static_cast<long double>(r.SessionEnd) - static_cast<long double>(r.SessionStart)) *
      86400000.0L);
}

long double SessionSeconds(const TAX25Port& r) { return SessionMilliseconds(r) / 1000.0L; }

std::string LogPath(const LinkContext& st) {
  const std::string& dir = st.l2.LogDirectory;
  if (dir.empty()) return "log.txt";
  return dir.back() == '/' ? dir + "log.txt" : dir + "/log.txt";
}

bool FileExists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool WriteLine(std::FILE* f, const std::string& line) {
  const std::string out = line + "\r\n";
  return std::fwrite(out.data(), 1, out.size(), f) == out.size();
}

std::string DateTimeText(const DateTime& t) {
  return TwoDigits(t.day) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.year % 100) + " " +
         TimeText(t.hour, t.minute, t.second);
}

// The log opened for appending, its header written when the file is new; null
// when it cannot be written.
std::FILE* OpenLog(const LinkContext& st) {
  const std::string path = LogPath(st);
  const bool exists = FileExists(path);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return nullptr;
  if (!exists && !(WriteLine(f, kSessionLogHeader1) && WriteLine(f, kSessionLogHeader2))) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

}  // namespace

std::string FormatSessionLine(const TAX25Port& r) {
  const long double seconds = SessionSeconds(r);
  const long double sentRate = r.SentBytes / seconds;
  const long double rcvdRate = r.RcvdBytes / seconds;
  const auto rounded = [](long double v) { return static_cast<long long>(std::nearbyintl(v)); };

  const std::string begin = DateTimeText(DaysToDateTime(r.SessionStart));
  // Length as a time of day: whole days fall away.
  long long ms = SessionMilliseconds(r);
  ms = ((ms % 86400000) + 86400000) % 86400000;
  const std::string length = TimeText(static_cast<int>(ms / 3600000),
                                      static_cast<int>(ms / 60000 % 60),
                                      static_cast<int>(ms / 1000 % 60));

  return Field(r.LocalCall, 9) + " " + Field(r.RemoteCall, 9) + " " + Number(r.SentPackets, 6) +
         " " + Number(r.SentBytes, 9) + " " + Number(r.RcvdPackets, 6) + " " +
         Number(r.RcvdBytes, 9) + " " + Number(r.RcvdCollected, 6) + " " +
         Number(rounded(sentRate), 5) + " " + Number(rounded(rcvdRate), 5) + " " +
         Number(rounded(sentRate + rcvdRate), 5) + " " + begin + " " + length;
}

void LogSession(LinkContext& st, int channel, int link) {
  if (!st.settings.StatLog || !IsValidLink(channel, link)) return;
  const TAX25Port& r = LinkRecord(st, channel, link);
  if (SessionSeconds(r) < 1.0L) return;
  // A log that cannot be written is skipped; the link goes on regardless.
  std::FILE* f = OpenLog(st);
  if (!f) return;
  if (r.SentBytes > 0 || r.RcvdBytes > 0) WriteLine(f, FormatSessionLine(r));
  std::fclose(f);
}

void LogLines(LinkContext& st, const std::vector<std::string>& lines) {
  if (st.l2.LogDirectory.empty() || lines.empty() || !st.platform.clock) return;
  std::FILE* f = OpenLog(st);
  if (!f) return;
  const std::string when = DateTimeText(st.platform.clock->LocalNow());
  for (const std::string& line : lines)
    if (!WriteLine(f, when + " " + line)) break;
  std::fclose(f);
}

void AppendToLog(LinkContext& st, const std::string& line) {
  // Only a station with a settings folder keeps this log (tests have none).
  if (st.l2.LogDirectory.empty()) return;
  std::FILE* f = OpenLog(st);
  if (!f) return;
  WriteLine(f, line);
  std::fclose(f);
}

}  // namespace tw
