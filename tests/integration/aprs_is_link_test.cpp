// The IGate's APRS-IS client (Qt adapter) against a small APRS-IS server on
// loopback written for the test: the login line it checks, lines both ways,
// a server that floods without newlines, one that never answers, and one that
// goes away and comes back while the station runs.
#include <QCoreApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aprs/igate.h"
#include "fake_platform.h"
#include "platform/qt_aprs_is_link.h"
#include "station/station.h"
#include "station/station_events.h"
#include "event_pump.h"

namespace tw {
namespace {

// Records what its clients send, line by line; `onLogin` answers a good login.
class TestAprsIsServer {
 public:
  explicit TestAprsIsServer(quint16 port = 0) { Listen(port); }
  bool Listen(quint16 port) {
    server_ = std::make_unique<QTcpServer>();
    if (!server_->listen(QHostAddress::LocalHost, port)) return false;
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = server_->nextPendingConnection()) {
        clients_.push_back(c);
        QObject::connect(c, &QTcpSocket::readyRead, [this, c] {
          while (c->canReadLine()) {
            std::string line = c->readLine().toStdString();
            lines.push_back(line);
            if (onLine) onLine(c, line);
          }
        });
      }
    });
    return true;
  }
  // Gone: listening stops and every connection is closed.
  void Kill() {
    for (QTcpSocket* c : clients_) c->abort();
    clients_.clear();
    server_.reset();
  }
  quint16 Port() const { return server_ ? server_->serverPort() : 0; }
  std::vector<std::string> lines;
  std::function<void(QTcpSocket*, const std::string&)> onLine;

 private:
  std::unique_ptr<QTcpServer> server_;
  std::vector<QTcpSocket*> clients_;
};

struct Recorded {
  bool connected = false;
  std::vector<std::string> lines;
  std::vector<std::string> lost;
  AprsIsEvents Events() {
    AprsIsEvents e;
    e.connected = [this] { connected = true; };
    e.line = [this](const std::string& l) { lines.push_back(l); };
    e.lost = [this](const std::string& r) { lost.push_back(r); };
    return e;
  }
};

TEST(AprsIsLink, LogsInAndExchangesLines) {
  test::TestApplication();
  TestAprsIsServer server;
  ASSERT_NE(server.Port(), 0);
  server.onLine = [](QTcpSocket* c, const std::string& line) {
    if (line == "user N0IG-10 pass 23456 vers Tonewright 1.0 filter m/50\r\n") {
      c->write("# logresp N0IG-10 verified, server T2TEST\r\nN2XYZ>APRS,TCPIP*::N1ABC-9  :hi\r\n");
    }
  };
  Recorded r;
  QtAprsIsLink link(r.Events());
  link.Open("127.0.0.1", server.Port());
  ASSERT_TRUE(test::PumpUntil([&] { return r.connected; }));
  link.SendLine("user N0IG-10 pass 23456 vers Tonewright 1.0 filter m/50");
  ASSERT_TRUE(test::PumpUntil([&] { return r.lines.size() == 2; }));
  EXPECT_EQ(r.lines[0], "# logresp N0IG-10 verified, server T2TEST");
  EXPECT_EQ(r.lines[1], "N2XYZ>APRS,TCPIP*::N1ABC-9  :hi");
  EXPECT_TRUE(r.lost.empty());
}

TEST(AprsIsLink, AServerThatSendsNoLinesIsDropped) {
  test::TestApplication();
  TestAprsIsServer server;
  Recorded r;
  QtAprsIsLink link(r.Events());
  server.onLine = [](QTcpSocket* c, const std::string&) {
    // 10 MB without a newline, in pieces.
    const QByteArray piece(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) c->write(piece);
  };
  link.Open("127.0.0.1", server.Port());
  ASSERT_TRUE(test::PumpUntil([&] { return r.connected; }));
  link.SendLine("user N0IG-10 pass 23456 vers Tonewright 1.0");
  ASSERT_TRUE(test::PumpUntil([&] { return !r.lost.empty(); }));
  EXPECT_EQ(r.lost[0], "the server sends a line longer than 4096 bytes");
  EXPECT_TRUE(r.lines.empty());
}

TEST(AprsIsLink, NoServerIsReportedLost) {
  test::TestApplication();
  quint16 port = 0;
  {
    TestAprsIsServer gone;
    port = gone.Port();
  }
  Recorded r;
  QtAprsIsLink link(r.Events());
  link.Open("127.0.0.1", port);
  ASSERT_TRUE(test::PumpUntil([&] { return !r.lost.empty(); }));
  EXPECT_FALSE(r.connected);
}

// The station's IGate on the real client: the server goes away, comes back on
// the same port, and the station logs in again after its pause, counted in
// station time, without waiting for anything meanwhile.
TEST(AprsIsLink, TheStationLogsInAgainWhenTheServerComesBack) {
  test::TestApplication();
  auto server = std::make_unique<TestAprsIsServer>();
  const quint16 port = server->Port();
  test::FakePlatform fakes;
  auto st = MakeStation(fakes.Wire());
  QtAprsIsLink link(AprsIsEventsOf(*st));
  st->platform.aprsIs = &link;
  st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
  LoadSettings(*st);
  Settings& s = st->settings;
  s.IgateEnabled = true;
  s.IgateCallsign = "N0IG-10";
  s.IgateServer = "127.0.0.1";
  s.IgatePort = port;
  s.IgatePasscode = "23456";
  ASSERT_TRUE(ConfigureIgate(st->igate, s).empty());
  StartIgate(st->link, st->igate);
  const std::string login = "user N0IG-10 pass 23456 vers Tonewright 1.0\r\n";
  ASSERT_TRUE(test::PumpUntil([&] { return server->lines.size() == 1; }));
  EXPECT_EQ(server->lines[0], login);

  server->Kill();
  ASSERT_TRUE(test::PumpUntil([&] { return st->igate.phase == IgatePhase::Waiting; }));
  server = std::make_unique<TestAprsIsServer>(port);
  ASSERT_EQ(server->Port(), port);
  // Ten seconds of station time, block by block, as the receive cycle runs it.
  for (int block = 0; block < 940; ++block) IgateTick(st->link, st->igate, 512.0 / 48000);
  ASSERT_TRUE(test::PumpUntil([&] { return server->lines.size() == 1; }));
  EXPECT_EQ(server->lines[0], login);
  EXPECT_EQ(st->igate.phase, IgatePhase::Connected);
  StopIgate(st->link, st->igate);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The built program as an IGate, its input paced at the real rate: the server
// goes away and comes back, the station logs in again by itself, and its
// receive cycle keeps pace with the input all the while (one output block for
// every input block).
TEST(AprsIsLink, TheProgramReconnectsAndKeepsRealTime) {
  test::TestApplication();
  auto server = std::make_unique<TestAprsIsServer>();
  const quint16 port = server->Port();
  const std::string dir = std::string(TW_BINARY_DIR) + "/aprs-is-program-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/tw.ini") << "[AGWHost]\nServer=0\n[Modem]\nModemType1=1\n[IGate]\nEnabled=1\n"
                                    "Callsign=N0IG-10\nServer=127.0.0.1\nPort="
                                 << port << "\nPasscode=23456\nFilter=m/50\n";
  QProcess tw;
  tw.setProcessChannelMode(QProcess::MergedChannels);
  tw.start(TW_PROGRAM, {"--nogui", "--config", QString::fromStdString(dir + "/tw.ini"), "--audio-in", "-",
                        "--audio-out", QString::fromStdString(dir + "/out.raw")});
  ASSERT_TRUE(tw.waitForStarted(10000));
  // 100 ms of stereo silence every 100 ms.
  const QByteArray tenth(4800 * 4, '\0');
  QElapsedTimer clock;
  clock.start();
  qint64 fed = 0;
  const auto feed = [&] {
    while (fed < clock.elapsed() / 100) {
      tw.write(tenth);
      ++fed;
    }
  };
  const auto runFor = [&](const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      feed();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  };
  const std::string login = "user N0IG-10 pass 23456 vers Tonewright 1.0 filter m/50\r\n";
  ASSERT_TRUE(runFor([&] { return server->lines.size() == 1; }, 15000));
  EXPECT_EQ(server->lines[0], login);
  server->Kill();
  runFor([] { return false; }, 2000);
  server = std::make_unique<TestAprsIsServer>(port);
  ASSERT_EQ(server->Port(), port);
  // Tried again 10 s (of input) after the loss: well within a minute.
  ASSERT_TRUE(runFor([&] { return server->lines.size() == 1; }, 60000));
  EXPECT_EQ(server->lines[0], login);
  runFor([] { return false; }, 1000);
  const qint64 inputBytes = fed * tenth.size();
  tw.closeWriteChannel();
  ASSERT_TRUE(tw.waitForFinished(20000));
  const std::string log = tw.readAll().toStdString();
  const auto outputBytes = static_cast<qint64>(std::filesystem::file_size(dir + "/out.raw"));
  std::filesystem::remove_all(dir);
  // Every whole input block was taken and played (the output starts ahead by the card's buffers).
  EXPECT_GE(outputBytes, inputBytes / 2048 * 2048) << log;
  EXPECT_NE(log.find("IGate: the APRS-IS server 127.0.0.1:" + std::to_string(port) + " is lost"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("23456"), std::string::npos) << log;
}

}  // namespace
}  // namespace tw
