// A TCP server of the station (AGWPE or KISS) on QTcpServer, in the main
// thread's event loop. Connections get handles 1, 2, 3, ... that are never
// reused while the program runs; connect, read and loss events reach the
// station on the main thread, never from inside a call the station makes.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "core/platform.h"

class QTcpServer;
class QTcpSocket;

namespace tw {

struct Station;

enum class ServerKind { Agw, Kiss };

// Where the server delivers its connection events.
struct ServerEvents {
  std::function<void(int handle)> connected;
  std::function<void(int handle, const std::uint8_t* data, std::size_t size)> read;
  // Disconnect, socket error, a connection dropped for its backlog, or one
  // the station asked to close.
  std::function<void(int handle)> lost;
};

class QtServerSocket : public QObject, public ServerSocket {
  Q_OBJECT

 public:
  // A client that stops reading is dropped once this much output waits for it.
  static constexpr std::int64_t kMaxPendingOutput = 1 << 20;

  // Forwards to AgwClientConnect/Read/Lost or KissClientConnect/Read/Disconnect.
  QtServerSocket(Station& st, ServerKind kind, QObject* parent = nullptr);
  explicit QtServerSocket(ServerEvents events, QObject* parent = nullptr);
  ~QtServerSocket() override;

  // Listens on all interfaces (IPv4 and IPv6); port 0 picks a free port.
  bool Listen(std::uint16_t port) override;
  void Close() override;
  bool IsListening() const override;
  void Send(int handle, const std::uint8_t* data, std::size_t size) override;
  void Disconnect(int handle) override;

  // The port listened on (useful after Listen(0)); 0 when not listening.
  std::uint16_t ServerPort() const;
  std::size_t ConnectionCount() const { return connections_.size(); }

 private:
  void AcceptPending();
  void ReadFrom(int handle);
  // The peer left or the socket failed: the last bytes are read, then the
  // loss is reported.
  void OnGone(int handle);
  // Forgets the connection at once and reports its loss from the event loop.
  void Drop(int handle);
  QTcpSocket* Take(int handle);

  ServerEvents events_;
  QTcpServer* server_ = nullptr;
  std::map<int, QTcpSocket*> connections_;  // in order of arrival
  int nextHandle_ = 1;
};

}  // namespace tw
