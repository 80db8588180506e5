// A TCP server of the station (AGWPE or KISS) in the main thread's Qt event
// loop. QTcpServer listens and accepts; each connection is then served on its
// own descriptor with socket notifiers, so the station decides when to stop
// reading, a half-closed client still gets its replies, and nothing is ever
// read from a closed device. Connections get handles 1, 2, 3, ... that are
// never reused while the program runs; connect, read and loss events reach
// the station on the main thread, never from inside a call the station makes.
#pragma once

#include <QObject>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"

class QHostAddress;
class QSocketNotifier;
class QTcpServer;
class QTimer;

namespace tw {

class QtServerSocket : public QObject, public ServerSocket {
  Q_OBJECT

 public:
  // Output waiting for one client. While this much waits, the client's
  // requests are not read (so a pipelining client is served at the pace it
  // reads); a client that stops reading is dropped once this much is waiting
  // beyond the replies to its own last requests.
  static constexpr std::size_t kMaxPendingOutput = 1 << 20;
  // Bytes taken from a client per read event: the replies to one such read
  // stay well below the output cap.
  static constexpr std::size_t kReadChunk = 128 * 1024;
  // Descriptors the server holds back while it accepts, and lets go when the
  // process reaches its open-file limit, so the station still has room then.
  static constexpr std::size_t kReserveDescriptors = 4;

  explicit QtServerSocket(ServerEvents events, QObject* parent = nullptr);
  ~QtServerSocket() override;

  // Listens on `address`, or on the loopback addresses 127.0.0.1 and ::1 when
  // it is empty ("0.0.0.0" is every interface, IPv4 and IPv6); port 0 picks a
  // free port, the same on both loopback addresses.
  bool Listen(std::uint16_t port, const std::string& address = std::string()) override;
  void Close() override;
  bool IsListening() const override;
  void Send(int handle, const std::uint8_t* data, std::size_t size) override;
  void Disconnect(int handle) override;

  // The port listened on (useful after Listen(0)); 0 when not listening.
  std::uint16_t ServerPort() const;
  // Connections the station knows of (not those only finishing their output).
  std::size_t ConnectionCount() const;

 private:
  struct Connection {
    int fd = -1;
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    std::vector<std::uint8_t> out;  // output not yet written, from outAt on
    std::size_t outAt = 0;
    // The client sent end-of-file: its loss is reported; what is due to it is
    // still written, then the connection closes.
    bool finishing = false;
    std::size_t Pending() const { return out.size() - outAt; }
  };

  // Takes the waiting connections. At the descriptor limit it stops watching
  // the listening socket (the connections wait in its backlog) until a
  // connection closes or a retry a second later, with one notice.
  void AcceptWaiting(int listener);
  void PauseAccepting();
  void ResumeAccepting();
  // False when not all of the reserve could be had.
  bool TakeReserve();
  void ReleaseReserve();
  void Accept(int fd);
  void OnReadable(int handle);
  void OnWritable(int handle);
  // The client sends no more: report it, then close once its output is written.
  void Finish(int handle);
  // Closes at once; `report` says whether the station still has to hear of it.
  void CloseNow(int handle, bool reportNow);
  // Closes at once and reports the loss from the event loop.
  void Drop(int handle);
  // Reading stops while the client's output is at the cap, and resumes below it.
  void UpdateReading(Connection& c);
  Connection* Find(int handle);

  ServerEvents events_;
  // A listening socket and its watch; the second is used only for the
  // loopback pair (its IPv6 half).
  struct Listener {
    QTcpServer* server = nullptr;
    QSocketNotifier* acceptor = nullptr;
  };
  bool ListenOn(std::size_t index, const QHostAddress& host, std::uint16_t port);
  void SetAccepting(bool on);
  bool Accepting() const { return listeners_[0].acceptor != nullptr; }
  std::array<Listener, 2> listeners_{};
  QTimer* acceptRetry_ = nullptr;
  bool atDescriptorLimit_ = false;
  bool limitNoticeShown_ = false;
  std::vector<int> reserve_;
  std::map<int, Connection> connections_;  // in order of arrival
  std::vector<std::uint8_t> readBuffer_;
  int readingFrom_ = 0;  // handle whose requests are being handled, 0 for none
  int nextHandle_ = 1;
};

}  // namespace tw
