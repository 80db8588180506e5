// The few interfaces through which the station reaches the outside world.
// Each is written from what the station needs of it; adapters in src/platform
// implement them for Qt, PortAudio, streams and devices, fakes in tests/support
// implement them for tests. Completions (filled input buffers, played output
// buffers, TCP events, the rig link's answers) come back on the main thread
// through the records of callbacks beside each interface, which the program
// wires to the station.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_types.h"

namespace tw {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime LocalNow() const = 0;
  virtual DateTime UtcNow() const = 0;
};

// Uniform random numbers; the station seeds it once at start-up.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Seed(std::uint64_t seed) = 0;
  // Uniform integer in [0, bound); bound > 0.
  virtual std::uint32_t Below(std::uint32_t bound) = 0;
};

// Frames per sound buffer, for input and output alike.
inline constexpr int kSoundBufferFrames = 512;

// A sound device as the system lists it.
struct SoundDeviceInfo {
  std::string name;
  std::string hostApi;            // the system's audio interface that offers it; may be empty
  double defaultSampleRate = 0;  // Hz; 0 when unknown
};

// Result codes are those of the station's device error texts (1 to 20; any
// other value is an "unknown error"); 0 is success.
// A failure the card has already explained to the user in its own words (a
// file that cannot be read): the station adds no device error of its own.
inline constexpr int kSoundErrorReported = 1000;
class SoundCard {
 public:
  virtual ~SoundCard() = default;
  virtual std::vector<std::string> InputDeviceNames() = 0;
  virtual std::vector<std::string> OutputDeviceNames() = 0;
  // The same lists, in the same order, with what else the system tells of each device.
  virtual std::vector<SoundDeviceInfo> InputDevices() { return AsDeviceInfo(InputDeviceNames()); }
  virtual std::vector<SoundDeviceInfo> OutputDevices() { return AsDeviceInfo(OutputDeviceNames()); }

  // Input: open, then queue numbered buffers (512 interleaved stereo frames
  // each, owned by the station); a filled buffer comes back through
  // SoundEvents::inputFilled. CloseInput drops every queued buffer.
  virtual int OpenInput(int device, unsigned sampleRate) = 0;
  virtual int PrepareInputBuffer(int number) { return 0; }
  virtual int QueueInputBuffer(int number, std::int16_t* frames) = 0;
  virtual void StartInput() = 0;
  virtual void CloseInput() = 0;

  // Output, one per channel: a handle names the open stream; a played buffer
  // comes back through SoundEvents::outputPlayed.
  virtual int OpenOutput(int channel, int device, unsigned sampleRate, int& handle) = 0;
  virtual int PrepareOutputBuffer(int handle, int number) { return 0; }
  virtual int QueueOutputBuffer(int handle, int number, const std::int16_t* frames) = 0;
  virtual void CloseOutput(int handle) = 0;
  // The output device the station will transmit on, named when the input is
  // opened. A sound system whose ports others connect to (JACK) keeps them
  // from here to the end, playing silence between transmissions; others open
  // the device per transmission and ignore this.
  virtual void HoldOutputDevice(int device, unsigned sampleRate) {}
  // False while the output is known to lead nowhere (a pipe's reader went
  // away, a sound server or device is gone): a transmission would key the
  // radio with no audio path, so the station waits with its frames queued.
  virtual bool OutputReady() const { return true; }

 protected:
  static std::vector<SoundDeviceInfo> AsDeviceInfo(const std::vector<std::string>& names) {
    std::vector<SoundDeviceInfo> devices;
    for (const std::string& n : names) devices.push_back({n, {}, 0});
    return devices;
  }
};

// Where a sound-card adapter delivers its completions, on the main thread.
struct SoundEvents {
  // An input buffer came back filled with `frames` frames (512 unless the
  // input was stopped).
  std::function<void(int number, int frames)> inputFilled;
  // An output buffer of the output named by `handle` has been played.
  std::function<void(int handle)> outputPlayed;
  // The output named by `handle` was lost (its device or sound server went
  // away); its buffers will not come back.
  std::function<void(int handle)> outputLost;
  // The input stream has no more samples (streams only).
  std::function<void()> inputEnded;
  // The device of the input or of an output went away (a sound server, which
  // comes back by itself, is not reported here). Its stream is lost; the card
  // looks for the system's devices again every second or two.
  std::function<void(bool input)> deviceGone;
  // A new look found the device lists changed: indexes may have moved.
  std::function<void()> devicesChanged;
};

// One TCP server. Connections are named by handles that are never reused
// while the program runs, kept in order of arrival.
class ServerSocket {
 public:
  virtual ~ServerSocket() = default;
  // Listens on `address` (an IPv4 or IPv6 address, "localhost", or "0.0.0.0"
  // for every interface), on the loopback addresses 127.0.0.1 and ::1 when it
  // is empty; false when the port is taken or the address cannot be listened on.
  virtual bool Listen(std::uint16_t port, const std::string& address = std::string()) = 0;
  virtual void Close() = 0;
  virtual bool IsListening() const = 0;
  // Never blocks; a connection that cannot keep up is dropped by the adapter.
  virtual void Send(int handle, const std::uint8_t* data, std::size_t size) = 0;
  virtual void Disconnect(int handle) = 0;
};

// Where a server delivers its connection events, on the main thread.
struct ServerEvents {
  std::function<void(int handle)> connected;
  std::function<void(int handle, const std::uint8_t* data, std::size_t size)> read;
  // Disconnect (also the end of what a half-closed client sends), socket
  // error, a connection dropped for its backlog, or one the station asked to close.
  std::function<void(int handle)> lost;
  // A notice for the user (the descriptor limit was reached).
  std::function<void(const std::string& text)> notice;
  // The server's name in notices.
  std::string name = "server";
};

// One serial line used for PTT keying.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  virtual void SetRts(bool on) = 0;
  virtual void SetDtr(bool on) = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // `name` is "COMn" (the n-th serial port of the system) or a device path.
  // Null when the port cannot be opened.
  virtual std::unique_ptr<SerialLine> Open(const std::string& name) = 0;
  // Device paths of the serial ports present, as offered in the PTT port list.
  virtual std::vector<std::string> DevicePaths() { return {}; }
};

// Register access to parallel ports 1 to 3 (data, status, control).
class ParallelPorts {
 public:
  virtual ~ParallelPorts() = default;
  // Port n is LPTn, the platform's parallel port n - 1 (/dev/parport0 for 1).
  // Claim takes it for this process (false when it cannot); Release gives it back.
  virtual bool Claim(int port) { return IsReady(); }
  virtual void Release(int port) {}
  virtual bool IsReady() = 0;
  virtual bool TestPort(int port) = 0;
  virtual bool ReadRegister(int port, int reg, std::uint8_t& value) = 0;
  virtual bool WriteRegister(int port, int reg, std::uint8_t value) = 0;
  // The data register value to write should the program crash while the
  // port is claimed: the port keeps its lines after the process is gone.
  virtual void KeepDataOnCrash(int port, std::uint8_t value) {}
};

// ---- PTT through a USB sound interface's GPIO pins (HID output reports) ----

// One HID device opened for writing output reports.
class HidRawDevice {
 public:
  virtual ~HidRawDevice() = default;
  // Writes one report, report number first; false when the device refused it.
  virtual bool WriteReport(const std::uint8_t* report, std::size_t size) = 0;
  // The report to write should the program crash while the device is open
  // (at most 16 bytes): the device keeps its pins after the process is gone.
  virtual void KeepReportOnCrash(const std::uint8_t* report, std::size_t size) = 0;
};

struct HidRawInfo {
  std::string path;  // the device node, /dev/hidrawN
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  // Part of the same USB device as the sound device asked about.
  bool onSoundDevice = false;
};

class HidRawDevices {
 public:
  virtual ~HidRawDevices() = default;
  // Null when the device cannot be opened, with the system's reason in `error`
  // and `denied` set when it was a matter of permission.
  virtual std::unique_ptr<HidRawDevice> Open(const std::string& path, std::string& error,
                                             bool& denied) = 0;
  // The USB HID devices of the system, each marked whether it belongs to the
  // USB device of the sound device named `soundDevice` (a name of the sound
  // card's device lists).
  virtual std::vector<HidRawInfo> List(const std::string& soundDevice) = 0;
  // USB vendor and product of the device at `path`; false when it is not
  // known as a USB HID device.
  virtual bool UsbIdOf(const std::string& path, std::uint16_t& vendor,
                       std::uint16_t& product) = 0;
};

// ---- PTT through GPIO lines of the Linux GPIO character device ----

class GpioLine {
 public:
  virtual ~GpioLine() = default;
  // Drives the line high or low; false when the kernel refused.
  virtual bool Set(bool high) = 0;
};

class GpioChips {
 public:
  virtual ~GpioChips() = default;
  // Requests line `line` of `chip` (a name such as "gpiochip0", a path, a
  // label or a number) as an output driven to `releasedLevel` at once and
  // again should the program crash. Null with the reason in `error` (and
  // `denied` for a permission problem) when it cannot be had.
  virtual std::unique_ptr<GpioLine> Request(const std::string& chip, unsigned line,
                                            bool releasedLevel, std::string& error,
                                            bool& denied) = 0;
};

// ---- PTT through a rig-control daemon over TCP ----

// A line-oriented TCP client that never blocks the main thread. It reports
// through RigLinkEvents: connected, a reply line, no reply in time,
// connection failed or dropped. While open it reconnects by itself after a
// failure or a drop.
class RigControlLink {
 public:
  virtual ~RigControlLink() = default;
  virtual void Open(const std::string& host, std::uint16_t port) = 0;
  // Sends what is still queued (briefly) and disconnects; no more reports.
  virtual void Close() = 0;
  virtual bool IsConnected() const = 0;
  // Sends one command line (without its newline). Each line is answered by
  // one reply line; one that has none after `replyTimeoutMs` is reported
  // once as unanswered (its reply, should it come later, still counts).
  virtual void SendLine(const std::string& line, int replyTimeoutMs) = 0;
  // The line to send should the program crash while connected.
  virtual void KeepLineOnCrash(const std::string& line) = 0;
};

// Where the rig-control link delivers its events, on the main thread.
struct RigLinkEvents {
  std::function<void()> connected;
  std::function<void(const std::string& line)> reply;
  std::function<void()> noReply;
  std::function<void()> dropped;
  std::function<void(const std::string& reason)> failed;
};

// ---- the IGate's client of an APRS-IS server ----

// A line-oriented TCP client that never blocks the main thread. It reports
// through AprsIsEvents: connected, each line (without its CR LF), the
// connection failed or was lost (also when the server sends a line longer
// than it may, so memory stays bounded). It does not connect again by itself.
class AprsIsLink {
 public:
  virtual ~AprsIsLink() = default;
  virtual void Open(const std::string& host, std::uint16_t port) = 0;
  // Disconnects; no more reports.
  virtual void Close() = 0;
  // Sends one line; the link adds CR LF.
  virtual void SendLine(const std::string& line) = 0;
};

// Where the APRS-IS link delivers its events, on the main thread.
struct AprsIsEvents {
  std::function<void()> connected;
  std::function<void(const std::string& line)> line;
  std::function<void(const std::string& reason)> lost;
};

// ---- the tracker's position, from a GPS daemon ----

// One report of the receiver: when (Unix seconds, UTC), where (degrees, north
// and east positive), how fast (metres per second) and where to (degrees
// true). Not valid while the receiver has no fix.
struct PositionFix {
  double time = 0;
  double latitude = 0;
  double longitude = 0;
  double speed = 0;
  double course = 0;
  bool valid = false;
};

// A client of the GPS daemon that never blocks the main thread. It reports
// each fix and a lost or refused connection through PositionEvents; what it
// holds of the daemon's input is bounded. It does not connect again by itself.
class PositionSource {
 public:
  virtual ~PositionSource() = default;
  virtual void Open(const std::string& host, std::uint16_t port) = 0;
  // Disconnects; no more reports.
  virtual void Close() = 0;
};

// Where the position source delivers, on the main thread.
struct PositionEvents {
  std::function<void(const PositionFix& fix)> fix;
  std::function<void(const std::string& reason)> lost;
};

enum class MessageKind { Error, Warning, Information };

struct LinkTableRow {
  std::vector<std::string> cells;
};

// What the station shows. Everything but messages and monitor entries has a
// do-nothing default, so a headless front end shows only what it can.
class UserInterface {
 public:
  virtual ~UserInterface() = default;
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
  // A station message that needs no answer (a dropped host request, a stopped
  // transmission): never modal. Headless it goes where messages go.
  virtual void ShowNotice(const std::string& text) {}
  virtual void ShowMonitorEntry(const std::string& text, MonitorColour colour) = 0;
  virtual void SetDcdLamp(int channel, bool busy) {}
  // Tray icon: receive and transmit activity since the last refresh.
  virtual void SetTrayState(bool receiving, bool transmitting) {}
  virtual void ShowLinkTable(const std::vector<LinkTableRow>& rows) {}
  virtual void ShowWaterfallLine(int channel, const float* magnitudes, int count) {}
  virtual void ShowRxFreq(int channel, double hz) {}
  // The settings were loaded at start-up: a window applies its geometry,
  // view checks and controls, and lays itself out before the servers open.
  virtual void SettingsLoaded() {}
};

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// Process-level services: main thread priority and the 100 ms tick.
class System {
 public:
  virtual ~System() = default;
  // A refused raise is silent.
  virtual void SetMainThreadPriority(ThreadPriority priority) = 0;
  // Starts a periodic 100 ms timer whose callback only stores 3 into `tick`.
  virtual void StartTimer(std::atomic<std::uint8_t>& tick) = 0;
  virtual void StopTimer() = 0;
};

// Watches the main loop while a transmitter is keyed; should the loop stall,
// it releases every line from another thread (the prepared crash releases)
// without waiting for the station.
class PttGuard {
 public:
  virtual ~PttGuard() = default;
  // Whether any of the station's lines is keyed now. Called on the main
  // thread, so it also tells the guard that the main loop is running.
  virtual void SetKeyed(bool keyed) = 0;
  // True once after the guard released the lines while the station was away.
  virtual bool TakeReleased() = 0;
  // Whether it did so and the station has not yet taken it: a transmission
  // that was under way is over, though the station has not ended it yet.
  virtual bool Released() const = 0;
};

// The adapters a station runs with. Any pointer may be null; the station
// then runs without that piece.
struct Platform {
  Clock* clock = nullptr;
  RandomSource* random = nullptr;
  SoundCard* sound = nullptr;
  ServerSocket* agwServer = nullptr;
  ServerSocket* kissServer = nullptr;
  SerialPorts* serial = nullptr;
  ParallelPorts* parallel = nullptr;
  HidRawDevices* hidraw = nullptr;
  GpioChips* gpio = nullptr;
  RigControlLink* rig = nullptr;
  AprsIsLink* aprsIs = nullptr;
  PositionSource* gps = nullptr;
  UserInterface* ui = nullptr;
  System* system = nullptr;
  PttGuard* pttGuard = nullptr;
};

}  // namespace tw
