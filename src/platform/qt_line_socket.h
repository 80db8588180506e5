// One TCP connection at a time that speaks in lines, on QTcpSocket in the
// main thread's event loop: connecting, writing and reading never block, and
// events come from the event loop only, never from inside one of its own
// calls. What it holds of the peer's input is bounded: a line longer than the
// limit ends the connection. The rig-control, APRS-IS and gpsd clients are
// built on it.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

namespace tw {

struct LineSocketEvents {
  std::function<void()> connected;
  std::function<void(const std::string& line)> line;  // without its line end
  // The connection attempt failed or the connection ended; not after Drop.
  std::function<void(const std::string& reason)> lost;
};

struct LineSocketTexts {
  std::string tooLong;  // the reason given when a line outgrows the limit
  std::string closed;   // the reason given when the peer closes
};

class QtLineSocket : public QObject {
 public:
  QtLineSocket(LineSocketEvents events, qint64 maxLine, LineSocketTexts texts,
               QObject* parent = nullptr);
  ~QtLineSocket() override;

  // Drops any connection first.
  void Open(const std::string& host, std::uint16_t port);
  // Ends the connection without an event; waits up to `flushWaitMs` for
  // what is still to be written.
  void Drop(int flushWaitMs = 0);
  bool IsConnected() const { return connected_; }

  // Nothing is written while not connected.
  void Write(const std::string& text);
  // Hands what Write queued to the system now, not when the loop next runs.
  void Flush();
  qint64 BytesToWrite() const;
  void SetLowDelay();
  int Descriptor() const;

 private:
  void OnConnected(unsigned generation);
  void OnReadable(unsigned generation);
  void OnLost(unsigned generation, const std::string& reason);

  LineSocketEvents events_;
  qint64 maxLine_;
  LineSocketTexts texts_;
  bool connected_ = false;
  unsigned generation_ = 0;
  std::unique_ptr<QTcpSocket> socket_;
};

}  // namespace tw
