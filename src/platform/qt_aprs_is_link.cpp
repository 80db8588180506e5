/*
 * Gives the station a connection that speaks in lines by passing its events straight to a shared
 * line socket, which drops it when a line outgrows the limit.
 */
#include "platform/qt_aprs_is_link.h"

namespace tw {

QtAprsIsLink::QtAprsIsLink(AprsIsEvents events, QObject* parent)
    : QObject(parent),
      socket_(LineSocketEvents{events.connected, events.line, events.lost}, kMaxPending,
              LineSocketTexts{"the server sends a line longer than " + std::to_string(kMaxPending) +
                                  " bytes",
                              "the server closed the connection"},
              this) {}

void QtAprsIsLink::Open(const std::string& host, std::uint16_t port) { socket_.Open(host, port); }

void QtAprsIsLink::Close() { socket_.Drop(); }

void QtAprsIsLink::SendLine(const std::string& line) {
  // A server that reads nothing must not make us hold without end.
  if (socket_.BytesToWrite() > 64 * 1024) return;
  // Checked before adding, so the backlog may pass 65536 bytes by one line.
  socket_.Write(line + "\r\n");
}

}  // namespace tw
