// The rig-control daemon's TCP client on QTcpSocket, in the main thread's
// event loop: connecting, sending and reading never block, events reach the
// station (RigLink... of the PTT module) from the event loop only, never from
// inside a call the station makes. While open it connects again a second
// after a failure or a drop.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>

#include "base/platform.h"
#include "platform/qt_line_socket.h"

namespace tw {

class QtRigControlLink : public QObject, public RigControlLink {
 public:
  static constexpr int kReconnectMs = 1000;

  explicit QtRigControlLink(RigLinkEvents events, QObject* parent = nullptr);
  ~QtRigControlLink() override;

  void Open(const std::string& host, std::uint16_t port) override;
  void Close() override;
  bool IsConnected() const override { return connected_; }
  void SendLine(const std::string& line, int replyTimeoutMs) override;
  void KeepLineOnCrash(const std::string& line) override { crashLine_ = line + "\n"; }

 private:
  struct Due {
    qint64 at = 0;  // ms of clock_
    bool reported = false;
  };
  void Connect();
  void OnConnected();
  void OnLine(const std::string& line);
  void OnLost(const std::string& reason);
  void ArmDeadline();
  void OnDeadline();
  void Disarm();

  RigLinkEvents events_;
  std::string host_;
  std::uint16_t port_ = 0;
  bool open_ = false;
  bool connected_ = false;
  QtLineSocket socket_;
  QTimer reconnect_;
  QTimer deadline_;
  QElapsedTimer clock_;
  std::deque<Due> due_;
  std::string crashLine_;
  int crashSlot_ = -1;
};

}  // namespace tw
