/*
 * Writes positions and objects as report text and, in the other direction, reads the key=value
 * line that describes a beacon. ParseBeacon cuts the line into words and hands each to TakeField,
 * which checks one value and either stores it in the spec or sets an error text. The first error
 * ends the parse, and the spec is handed out only after the checks across fields have passed too.
 * On the writing side, an object report is a position report with a new head, and both coordinates
 * go through the same rounding.
 */
#include "aprs/aprs_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aprs/digipeater_rules.h"

namespace tw {

namespace {

// The error text in ParseBeacon spells this number out, so change both together.
constexpr std::size_t kMaxCommentLength = 200;
// Both the longest name TakeField accepts and the width ObjectReportText pads to.
constexpr std::size_t kMaxObjectName = 9;

// Whole degrees and hundredths of minutes, rounded, with the carry.
void DegreesMinutes(double degrees, int& whole, int& hundredths) {
  const double a = std::fabs(degrees);
  whole = static_cast<int>(std::floor(a));
  // 49.0583 leaves 0.0583 * 6000 = 349.8, rounded to 350, which Coordinate prints as 03.50
  // minutes.
  hundredths = static_cast<int>(std::nearbyint((a - whole) * 6000.0));
  // 10.99999 rounds to 6000 hundredths; without the carry it would print as 10 degrees 60.00
  // minutes instead of 11 degrees 00.00.
  if (hundredths >= 6000) {
    hundredths -= 6000;
    ++whole;
  }
}

// The width is that of the degrees alone, 2 for latitude and 3 for longitude. The sign shows only
// as the letter, so -72.0292 becomes 07201.75W.
std::string Coordinate(double degrees, int width, char positive, char negative) {
  int whole = 0;
  int hundredths = 0;
  DegreesMinutes(degrees, whole, hundredths);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%0*d%02d.%02d%c", width, whole, hundredths / 100, hundredths % 100,
                degrees < 0 ? negative : positive);
  return buf;
}

// The whole text has to be the number: "30x", an empty value, a leading plus sign, infinity and
// NaN all give nullopt.
std::optional<double> ParseNumber(std::string_view t) {
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Space to tilde only, so tabs and the bytes of UTF-8 letters beyond ASCII are refused.
bool Printable(std::string_view t) {
  for (const char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// An empty path is valid and means no digipeaters.
bool ValidPath(std::string_view via) {
  if (via.empty()) return true;
  std::size_t count = 0;
  for (const std::string& element : SplitFields(via, ',', 100)) {
    if (!ParseStationCall(element)) return false;
    ++count;
  }
  return count <= kMaxDigipeaters;
}

// The value of one "key=value" word; false with `error` set when it is wrong.
bool TakeField(BeaconSpec& b, std::string_view key, std::string_view value, std::string& error,
               bool& haveLat, bool& haveLon) {
  // A key given twice keeps its last value. The result is read from the error text, so that must
  // be empty on entry.
  if (key == "channel") {
    if (value == "A" || value == "a" || value == "1") b.channel = 1;
    else if (value == "B" || value == "b" || value == "2") b.channel = 2;
    else error = "the channel is A or B";
  } else if (key == "every" || key == "delay") {
    const std::optional<double> v = ParseNumber(value);
    if (key == "every") {
      // RunBeacons adds this interval to the due time and relies on it being above zero.
      if (!v || *v < 1) error = "every is a number of minutes, 1 or more";
      else b.everyMinutes = *v;
    } else {
      if (!v || *v < 0) error = "delay is a number of minutes, 0 or more";
      else b.delayMinutes = *v;
    }
  } else if (key == "via") {
    if (!ValidPath(value)) error = "via is a path of up to 8 callsigns, such as WIDE1-1,WIDE2-1";
    else b.via = std::string(value);
  } else if (key == "lat" || key == "lon") {
    const std::optional<double> v = ParseNumber(value);
    const double limit = key == "lat" ? 90 : 180;
    // Success is noted in haveLat and haveLon because 0 is a valid coordinate and also the
    // default, so the value can't tell whether it was given.
    if (!v || std::fabs(*v) > limit) {
      error = std::string(key) + " is in degrees from -" + std::to_string(static_cast<int>(limit)) +
              " to " + std::to_string(static_cast<int>(limit));
    } else if (key == "lat") {
      b.position.latitude = *v;
      haveLat = true;
    } else {
      b.position.longitude = *v;
      haveLon = true;
    }
  } else if (key == "symbol") {
    const bool table = value.size() == 2 &&
                       (value[0] == '/' || value[0] == '\\' ||
                        std::isupper(static_cast<unsigned char>(value[0])) ||
                        std::isdigit(static_cast<unsigned char>(value[0])));
    if (!table || !Printable(value) || value[1] == ' ') {
      error = "symbol is the table (/, \\ or an overlay) and the symbol code, such as /#";
    } else {
      b.position.symbolTable = value[0];
      b.position.symbolCode = value[1];
    }
  } else if (key == "phg") {
    // The length test comes first, so an empty value fails although the loop finds no wrong
    // character.
    bool digits = value.size() == 4;
    for (const char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) error = "phg is four digits (power, height, gain, direction)";
    else b.position.phg = std::string(value);
  } else if (key == "position") {
    if (value != "gps") error = "position is gps (the tracker's), or leave it out and give lat and lon";
    else b.tracker = true;
  } else if (key == "object") {
    // A name can't hold a blank here, since ParseBeacon has already split the line at blanks.
    if (value.empty() || value.size() > kMaxObjectName || !Printable(value)) {
      error = "an object name is 1 to 9 characters";
    } else {
      b.object = std::string(value);
    }
  } else {
    error = "\"" + std::string(key) + "\" is not a beacon field";
  }
  return error.empty();
}

}  // namespace

std::string AprsLatitude(double degrees) {
  return Coordinate(degrees, 2, 'N', 'S');
}

std::string AprsLongitude(double degrees) {
  return Coordinate(degrees, 3, 'E', 'W');
}

std::string PositionReportText(const AprsPosition& p) {
  std::string t = "!" + AprsLatitude(p.latitude) + p.symbolTable + AprsLongitude(p.longitude) +
                  p.symbolCode;
  // Course/speed and PHG share one place in the text, so a moving station's PHG is left out.
  if (p.moving) {
    char cse[16];
    // The clamps hold both numbers to three digits, which keeps this part at seven characters,
    // such as 088/036.
    std::snprintf(cse, sizeof cse, "%03d/%03d", std::clamp(p.courseDegrees, 0, 360),
                  std::clamp(p.speedKnots, 0, 999));
    t += cse;
  } else if (!p.phg.empty()) {
    t += "PHG" + p.phg;
  }
  return t + p.comment;
}

std::string ObjectReportText(std::string_view name, const DateTime& utc, const AprsPosition& p) {
  // Longer names are cut and shorter ones filled with spaces, so the fields behind the name keep
  // their place.
  std::string padded(name.substr(0, kMaxObjectName));
  padded.resize(kMaxObjectName, ' ');
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02dz", utc.day % 100, utc.hour % 100, utc.minute % 100);
  // The position report without its "!".
  return ";" + padded + "*" + stamp + PositionReportText(p).substr(1);
}

ParsedBeacon ParseBeacon(std::string_view text) {
  ParsedBeacon r;
  BeaconSpec b;
  bool haveLat = false;
  bool haveLon = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      r.error = "\"" + std::string(word) + "\" is not key=value";
      return r;
    }
    const std::string_view key = word.substr(0, eq);
    // The comment takes the rest of the line, blanks and equals signs included, so it must come
    // last: "comment=x every=5" sets no interval.
    if (key == "comment") {
      const std::string_view comment = text.substr(i + eq + 1);
      if (comment.size() > kMaxCommentLength || !Printable(comment)) {
        r.error = "the comment is up to 200 printable characters";
        return r;
      }
      b.position.comment = std::string(comment);
      break;
    }
    if (!TakeField(b, key, word.substr(eq + 1), r.error, haveLat, haveLon)) return r;
    i = end;
  }
  // Checked after the loop because the two keys may come in either order.
  if (b.tracker && !b.object.empty()) {
    r.error = "position=gps is the station's own position, not an object's";
    return r;
  }
  if (!b.tracker && (!haveLat || !haveLon)) {
    r.error = "lat and lon are required";
    return r;
  }
  // Set on this path alone, so a caller can take a present beacon as success.
  r.beacon = std::move(b);
  return r;
}

}  // namespace tw
