// The IGate's APRS-IS client on QTcpSocket, in the main thread's event loop:
// connecting, sending and reading never block, and events reach the station
// from the event loop only. What it holds of the server's input is bounded: a
// line longer than an APRS-IS line may be ends the connection.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>

#include "base/platform.h"
#include "platform/qt_line_socket.h"

namespace tw {

class QtAprsIsLink : public QObject, public AprsIsLink {
 public:
  // Bytes read from the socket at most before a line must have ended.
  static constexpr qint64 kMaxPending = 4096;

  explicit QtAprsIsLink(AprsIsEvents events, QObject* parent = nullptr);

  void Open(const std::string& host, std::uint16_t port) override;
  void Close() override;
  void SendLine(const std::string& line) override;

 private:
  QtLineSocket socket_;
};

}  // namespace tw
