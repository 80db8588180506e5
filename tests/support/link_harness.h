// Two link layers on one simulated radio channel, at frame level: each side's
// pending link frames are moved into its transmit queue at a grant, as channel
// access does, "sent" for as long as the frames would take on the air, and
// delivered to the other side with DispatchReceivedFrame, each frame lost with
// a seeded chance. The link timers tick every 100 ms step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "station/station.h"
#include "fake_platform.h"

namespace tw::test {

// One AGWPE message as the host receives it.
struct AgwMessage {
  std::uint8_t port = 0;
  char kind = 0;
  std::uint8_t pid = 0;
  std::string from;  // up to the first NUL
  std::string to;
  std::vector<std::uint8_t> data;
};

// Splits the bytes sent to one host into messages (36-byte header, 32-bit
// little-endian data length at offset 28, then the data). A trailing partial
// message is ignored.
std::vector<AgwMessage> ParseAgwMessages(const std::vector<std::uint8_t>& bytes);

// Text of a message's data without its final CR and NUL.
std::string NoticeText(const AgwMessage& m);

struct LinkSide {
  FakePlatform platform;
  std::unique_ptr<Station> station;
  std::string callsign;  // registered by the side's host
  int host = 0;          // the AGWPE host's handle
  int nextLink = 0;      // where the next grant's round robin starts
  int airTicksLeft = 0;  // 100 ms steps until the running transmission ends
  std::vector<Frame> onAir;

  Station& st() { return *station; }
  TAX25Port& link(int l) { return LinkRecord(station->link, 1, l); }
  // Everything the host has received so far.
  std::vector<AgwMessage> HostMessages();
  // The data of every "D" message, joined.
  std::vector<std::uint8_t> HostData();
  int CountNotices(char kind);
};

class LinkHarness {
 public:
  // `lossPercent` of the frames (0 to 100) never arrive.
  LinkHarness(std::uint64_t seed, int lossPercent);

  LinkSide a;
  LinkSide b;

  long framesSent = 0;
  long framesLost = 0;
  long ticks = 0;

  // The host of `side` opens a link to the other side's callsign, as the
  // AGWPE server does for "C"; returns the record used (-1 when none free).
  int Connect(LinkSide& from, LinkSide& to);
  // The host of `side` sends data on link `l`, as for "D".
  void SendData(LinkSide& side, int l, const std::vector<std::uint8_t>& data);
  // The host of `side` disconnects link `l`, as for "d".
  void Disconnect(LinkSide& side, int l);

  // One 100 ms step: transmissions end and deliver, grants start new ones,
  // then both link-timer ticks.
  void Tick();
  // Ticks until `done` holds (checked before every tick) or `maxTicks` pass;
  // returns whether `done` held.
  bool RunUntil(const std::function<bool()>& done, long maxTicks);

 private:
  void SetUp(LinkSide& side, const std::string& callsign, int host);
  void EndTransmission(LinkSide& from, LinkSide& to);
  void Grant(LinkSide& side);
  std::mt19937_64 rng_;
  int lossPercent_;
};

}  // namespace tw::test
