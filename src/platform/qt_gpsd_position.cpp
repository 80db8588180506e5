#include "platform/qt_gpsd_position.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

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
  if (time.isValid()) fix.time = static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
  const double lat = o.value("lat").toDouble(1000);
  const double lon = o.value("lon").toDouble(1000);
  fix.valid = o.value("mode").toInt(0) >= 2 && Finite(o.value("lat")) && Finite(o.value("lon")) &&
              std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
  if (!fix.valid) return fix;
  fix.latitude = lat;
  fix.longitude = lon;
  if (Finite(o.value("speed"))) fix.speed = std::max(0.0, o.value("speed").toDouble());
  if (Finite(o.value("track"))) fix.course = o.value("track").toDouble();
  return fix;
}

QtGpsdPosition::QtGpsdPosition(PositionEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)) {}

QtGpsdPosition::~QtGpsdPosition() { Close(); }

void QtGpsdPosition::Open(const std::string& host, std::uint16_t port) {
  Drop();
  const unsigned generation = ++generation_;
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  // Qt reads no more from the system than this, so a daemon that sends
  // without end fills no memory.
  s->setReadBufferSize(kMaxPending + 1);
  // Queued, so that no event reaches the station inside one of its calls.
  connect(s, &QTcpSocket::connected, this, [this, generation] { OnConnected(generation); },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::readyRead, this, [this, generation] { OnReadable(generation); },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::errorOccurred, this,
          [this, generation, s](QAbstractSocket::SocketError) {
            OnLost(generation, s->errorString().toStdString());
          },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::disconnected, this,
          [this, generation] { OnLost(generation, "gpsd closed the connection"); },
          Qt::QueuedConnection);
  s->connectToHost(QString::fromStdString(host), port);
}

void QtGpsdPosition::OnConnected(unsigned generation) {
  if (generation != generation_ || !socket_ || connected_) return;
  if (socket_->state() != QAbstractSocket::ConnectedState) return;
  connected_ = true;
  socket_->write(kWatch, static_cast<qint64>(sizeof kWatch - 1));
}

void QtGpsdPosition::OnReadable(unsigned generation) {
  const std::string tooLong = "gpsd sends a line longer than " + std::to_string(kMaxPending) + " bytes";
  while (generation == generation_ && socket_ && connected_ && socket_->canReadLine()) {
    const QByteArray line = socket_->readLine(kMaxPending + 1);
    if (!line.endsWith('\n')) {
      OnLost(generation, tooLong);
      return;
    }
    const std::optional<PositionFix> fix = PositionFixFromGpsd(line);
    if (fix && events_.fix) events_.fix(*fix);
  }
  if (generation == generation_ && socket_ && socket_->bytesAvailable() > kMaxPending)
    OnLost(generation, tooLong);
}

void QtGpsdPosition::OnLost(unsigned generation, const std::string& reason) {
  if (generation != generation_ || !socket_) return;
  Drop();
  if (events_.lost) events_.lost(reason);
}

void QtGpsdPosition::Drop() {
  ++generation_;  // later signals of the old socket are stale
  connected_ = false;
  if (socket_) {
    socket_->abort();
    socket_.release()->deleteLater();
  }
}

void QtGpsdPosition::Close() { Drop(); }

}  // namespace tw
