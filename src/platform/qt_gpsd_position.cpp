/*
 * Turns gpsd's JSON lines into position fixes. Once the socket connects, the watch request goes
 * out; each line that then arrives is parsed by a free function and, if it is a position report,
 * handed to the fix callback. A lost connection is passed on with its reason, and nothing here
 * connects again by itself.
 */
#include "platform/qt_gpsd_position.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Asks for reports as JSON lines.
constexpr char kWatch[] = "?WATCH={\"enable\":true,\"json\":true}\n";

bool Finite(const QJsonValue& v) { return v.isDouble() && std::isfinite(v.toDouble()); }

}  // namespace

std::optional<PositionFix> PositionFixFromGpsd(const QByteArray& line) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  if (o.value("class").toString() != "TPV") return std::nullopt;
  PositionFix fix;
  const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
  // Milliseconds become seconds with a fraction: 1500 gives 1.5. A missing or unreadable time
  // leaves the field at its default.
  if (time.isValid()) fix.time = static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
  // The fallback of 1000 lies outside both ranges, so a missing coordinate can't pass for a real
  // 0.
  const double lat = o.value("lat").toDouble(1000);
  const double lon = o.value("lon").toDouble(1000);
  fix.valid = o.value("mode").toInt(0) >= 2 && Finite(o.value("lat")) && Finite(o.value("lon")) &&
              std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
  // A report without a usable position still yields a fix, marked invalid and holding at most the
  // time, so the caller learns that the position is gone.
  if (!fix.valid) return fix;
  fix.latitude = lat;
  fix.longitude = lon;
  if (Finite(o.value("speed"))) fix.speed = std::max(0.0, o.value("speed").toDouble());
  if (Finite(o.value("track"))) fix.course = o.value("track").toDouble();
  return fix;
}

QtGpsdPosition::QtGpsdPosition(PositionEvents events, QObject* parent)
    : QObject(parent),
      events_(std::move(events)),
      socket_(LineSocketEvents{[this] { socket_.Write(kWatch); },
                               [this](const std::string& line) {
                                 const std::optional<PositionFix> fix =
                                     PositionFixFromGpsd(QByteArray::fromStdString(line));
                                 if (fix && events_.fix) events_.fix(*fix);
                               },
                               [this](const std::string& reason) {
                                 if (events_.lost) events_.lost(reason);
                               }},
              kMaxPending,
              LineSocketTexts{"gpsd sends a line longer than " + std::to_string(kMaxPending) + " bytes",
                              "gpsd closed the connection"},
              this) {}

void QtGpsdPosition::Open(const std::string& host, std::uint16_t port) { socket_.Open(host, port); }

void QtGpsdPosition::Close() { socket_.Drop(); }

}  // namespace tw
