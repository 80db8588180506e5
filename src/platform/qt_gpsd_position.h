// The tracker's position from gpsd, read as gpsd's JSON reports over TCP with
// QTcpSocket in the main thread's event loop (no libgps needed at build or run
// time): connecting and reading never block, and what it holds of the
// daemon's input is bounded: a line longer than a report may be ends the
// connection.
#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "base/platform.h"
#include "platform/qt_line_socket.h"

namespace tw {

// The fix in one of gpsd's JSON lines: a TPV report (valid with a 2D or 3D
// fix); nothing for the other reports and for what is not JSON.
std::optional<PositionFix> PositionFixFromGpsd(const QByteArray& line);

class QtGpsdPosition : public QObject, public PositionSource {
 public:
  static constexpr qint64 kMaxPending = 32 * 1024;

  explicit QtGpsdPosition(PositionEvents events, QObject* parent = nullptr);

  void Open(const std::string& host, std::uint16_t port) override;
  void Close() override;

 private:
  PositionEvents events_;
  QtLineSocket socket_;
};

}  // namespace tw
