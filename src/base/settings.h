// Settings store: every setting of the station, loaded from and saved to one INI file.
//
// Members are named by their INI keys. A per-channel key is held without its
// channel digit or section letter in an array indexed by channel 1..4 (only
// 1 and 2 are read and written): `TxDelay[1]` is "TxDelay1" in
// section "Modem", `Persist[2]` is "Persist" in section "AX25_B".
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/ax25.h"
#include "base/channels.h"
#include "base/modem_type.h"

namespace tw {

// The names of the BitRecovery modes, by value, as the Modem dialog lists them.
inline constexpr std::array<const char*, 2> kBitRecoveryNames{"NONE", "SINGLE"};

struct Settings {
  // ---- section "Init" ----
  bool UTCTime = false;                // monitor time stamps in UTC
  std::uint8_t Priority = 2;           // main thread priority 0..3
  std::int32_t NRMonitorLines = 500;   // lines the monitor keeps, 10..65535
  std::string PTT = "NONE";            // "NONE", "COMn", "LPTn" or a device path
  bool StopWF = false;                 // stop the waterfalls while minimised
  bool DispMode = false;               // waterfall: false grey, true palette
  bool StatLog = false;                // write the session statistics log
  std::int32_t SndRXDevice = 0;        // sound input device index
  std::int32_t SndTXDevice = 0;        // sound output device index
  std::string SndRXDeviceName;         // when set: input device chosen by this part of its name
  std::string SndTXDeviceName;         // when set: output device chosen by this part of its name
  std::uint16_t RXSampleRate = 48000;  // nominal input rate, Hz
  std::uint16_t TXSampleRate = 48000;  // nominal output rate, Hz
  std::int32_t RX_corr_PPM = 0;        // input clock correction, ppm
  std::int32_t TX_corr_PPM = 0;        // output clock correction, ppm
  std::uint16_t TXBufNumber = 32;      // output buffers per channel, 2..255
  std::uint16_t RXBufNumber = 32;      // input buffers, 2..255
  std::uint8_t DisableUnit = 0;        // bit mask: 1 timer, 2 waterfalls, 4 demodulators, 8 input
  bool TXRotate = false;               // "TX rotation"
  bool DualChan = false;               // channel B in use
  bool DualPTT = true;                 // "Dual PTT"
  bool SCO = false;                    // single channel output
  std::int32_t TXTimeLimit = 60;       // longest transmission, seconds, 0..600; 0 = no limit

  // ---- sections "AX25_A" (channel 1) and "AX25_B" (channel 2) ----
  PerChannel<std::uint8_t> Maxframe = AllChannels<std::uint8_t>(3);
  PerChannel<std::uint16_t> Retries = AllChannels<std::uint16_t>(15);
  PerChannel<std::uint16_t> FrackTime = AllChannels<std::uint16_t>(5);   // seconds
  PerChannel<std::uint16_t> IdleTime = AllChannels<std::uint16_t>(180);  // seconds
  PerChannel<std::uint16_t> SlotTime = AllChannels<std::uint16_t>(100);
  PerChannel<std::uint16_t> Persist = AllChannels<std::uint16_t>(128);  // 32..255
  PerChannel<std::uint16_t> RespTime = AllChannels<std::uint16_t>(2000);
  PerChannel<std::uint8_t> TXFrmMode = AllChannels<std::uint8_t>(1);
  PerChannel<std::uint16_t> FrameCollector = AllChannels<std::uint16_t>(6);
  PerChannel<std::string> ExcludeCallsigns{};    // as stored; parsed into ExcludedCalls
  PerChannel<std::string> ExcludeAPRSFrmType{};  // as stored; parsed into ExcludedTypes
  PerChannel<bool> KISSOptimization = AllChannels(false);
  PerChannel<bool> DynamicFrack = AllChannels(false);
  PerChannel<std::uint8_t> BitRecovery = AllChannels<std::uint8_t>(0);
  PerChannel<bool> NonAX25Frm = AllChannels(true);
  PerChannel<std::uint16_t> MEMRecovery = AllChannels<std::uint16_t>(200);
  PerChannel<std::uint16_t> IPOLL = AllChannels<std::uint16_t>(80);
  // Connected mode as version 2.2 stations speak it: the highest version we
  // offer and accept ("2.0" or "2.2"), the window of a modulo-128 link
  // (1..127), selective reject on such links, the connect requests a version
  // 2.2 request gets before we fall back to version 2.0, and the longest
  // information field of host data on a link.
  PerChannel<std::string> MaxVersion = AllChannels<std::string>("2.2");
  PerChannel<std::uint8_t> Maxframe128 = AllChannels<std::uint8_t>(32);
  PerChannel<bool> SREJ = AllChannels(true);
  PerChannel<std::uint16_t> SabmeRetries = AllChannels<std::uint16_t>(3);
  PerChannel<std::uint16_t> Paclen = AllChannels<std::uint16_t>(256);

  // ---- section "Modem" ----
  std::uint16_t RawPktMinLen = 17;
  bool SwapPTTPins = false;
  PerChannel<bool> PreEmphasisAll = AllChannels(false);
  PerChannel<std::uint8_t> PreEmphasisDB = AllChannels<std::uint8_t>(0);  // 0 none, 1 6 dB, 2 12 dB
  PerChannel<std::uint16_t> TXBPF = AllChannels<std::uint16_t>(500);      // Hz
  PerChannel<std::uint16_t> BPF = AllChannels<std::uint16_t>(500);        // Hz
  PerChannel<std::uint16_t> LPF = AllChannels<std::uint16_t>(150);        // Hz
  PerChannel<std::uint16_t> BPFTap = AllChannels<std::uint16_t>(256);
  PerChannel<std::uint16_t> LPFTap = AllChannels<std::uint16_t>(128);
  std::uint16_t DCDThreshold = 32;                                      // slider 0..100
  PerChannel<double> RXFreq = AllChannels(9600.0);                      // Hz
  bool HoldPnt = false;                                                 // "Hold pointers"
  double AFC = 32.0;                                                    // timing correction divisor
  PerChannel<std::uint16_t> TxDelay = AllChannels<std::uint16_t>(250);  // ms
  PerChannel<std::uint16_t> TxTail = AllChannels<std::uint16_t>(50);    // ms
  std::uint8_t Diddles = 0;
  PerChannel<std::uint8_t> NRRcvrPairs =
      AllChannels<std::uint8_t>(0);  // additional receiver pairs 0..8
  PerChannel<std::uint16_t> RcvrShift = AllChannels<std::uint16_t>(30);  // Hz, 0..100
  PerChannel<std::int32_t> ModemType = AllChannels<std::int32_t>(0);     // 0 = "VELTA-9600", 3 = "FSK-9600"
  PerChannel<bool> Default = AllChannels(true);  // filter widths and taps from the preset
  // FX.25 check bytes of sent frames: 0 (plain AX.25), 16, 32 or 64.
  PerChannel<std::uint8_t> FX25Check = AllChannels<std::uint8_t>(0);
  // IL2P for sent frames: 0 off, 1 IL2P, 2 IL2P with the trailing CRC. Set,
  // it wins over FX25Check.
  PerChannel<std::uint8_t> IL2P = AllChannels<std::uint8_t>(0);

  // ---- sections "AGWHost" and "KISS": the values the servers run with ----
  bool AgwServer = true;
  std::uint16_t AgwPort = 8000;
  bool KissServer = false;
  std::uint16_t KissPort = 8100;
  // "Address": where each server listens (an IP address, "localhost", or
  // "0.0.0.0" for every interface); empty: only this machine (127.0.0.1, ::1).
  std::string AgwAddress;
  std::string KissAddress;
  // What the Settings dialog edits and the file receives; acts at the next start.
  bool NextAgwServer = true;
  std::uint16_t NextAgwPort = 8000;
  bool NextKissServer = false;
  std::uint16_t NextKissPort = 8100;
  // "ShareHostFrames": at a grant, hand what AGWPE hosts and the link layer send
  // to the KISS hosts, and what KISS hosts send to AGWPE raw clients. Off: a
  // host's transmission never reaches another host as if it had been heard.
  bool ShareHostFrames = false;

  // ---- section "Digipeater" (off unless Enabled) ----
  bool DigiEnabled = false;  // "Enabled"
  std::string DigiCallsign;  // "Callsign": our call, the one the digipeater inserts
  // "Rule1".."Rule8": "<from> <to> <pattern> [<hop limit>]", e.g. "A A WIDE1-1".
  std::array<std::string, 8> DigiRules{};
  std::int32_t DigiDupeSeconds = 30;  // "DupeSeconds": a frame is relayed once in this time
  bool DigiPreemptive = false;        // "Preemptive"

  // ---- section "Beacon" (off unless Enabled) ----
  bool BeaconEnabled = false;  // "Enabled"
  std::string BeaconCallsign;  // "Callsign"; empty: the digipeater's, else the IGate's
  // "Beacon1".."Beacon8": "channel=A every=30 delay=1 via=WIDE1-1 lat=49.0583
  // lon=-72.0292 symbol=/# phg=5132 object=NAME comment=..." (minutes, degrees);
  // "position=gps" in place of lat and lon: the tracker.
  std::array<std::string, 8> Beacons{};
  // The tracker (a beacon line with position=gps): the GPS daemon it reads,
  // and its rates by speed (mph) and turn.
  std::string GpsdHost = "127.0.0.1";    // "GpsdHost"
  std::uint16_t GpsdPort = 2947;         // "GpsdPort"
  std::int32_t TrackerFastSpeed = 60;    // "FastSpeed", mph
  std::int32_t TrackerFastRate = 180;    // "FastRate", seconds
  std::int32_t TrackerSlowSpeed = 5;     // "SlowSpeed", mph
  std::int32_t TrackerSlowRate = 1800;   // "SlowRate", seconds
  std::int32_t TrackerTurnAngle = 28;    // "TurnAngle", degrees
  std::int32_t TrackerTurnSlope = 255;   // "TurnSlope", degrees times mph
  std::int32_t TrackerTurnTime = 30;     // "TurnTime", seconds

  // ---- section "IGate" (off unless Enabled) ----
  bool IgateEnabled = false;        // "Enabled"
  std::string IgateCallsign;        // "Callsign" with SSID; empty: the digipeater's
  std::string IgateServer;          // "Server": host name or address of the APRS-IS server
  std::uint16_t IgatePort = 14580;  // "Port"
  std::string IgatePasscode;        // "Passcode": never shown or logged
  std::string IgateFilter;          // "Filter": the server-side filter, e.g. "m/50"
  bool IgateToRf = true;            // "ToRf": messages for stations heard directly go to the air
  std::uint8_t IgateToRfChannel = 1;     // "ToRfChannel": 1 (A) or 2 (B)
  std::string IgateToRfPath;             // "ToRfPath": their digipeater path, e.g. "WIDE1-1"
  std::int32_t IgateToRfPerMinute = 6;   // "ToRfPerMinute": at most this many a minute

  // ---- section "Window": geometry and the View menu checks ----
  // The window applies these at start-up and writes them back while it runs,
  // so a save stores its current state.
  std::int32_t Top = 0;
  std::int32_t Left = 0;
  std::int32_t Height = 656;
  std::int32_t Width = 764;
  bool Waterfall1 = true;   // "First waterfall"
  bool Waterfall2 = false;  // "Second waterfall"
  bool StatTable = true;    // "Status table"
  bool Monitor = true;      // "Monitor"

  // ---- derived at load, never stored ----
  double EffectiveRxRate = 48000.0;  // RXSampleRate corrected by RX_corr_PPM
  double EffectiveTxRate = 48000.0;  // TXSampleRate corrected by TX_corr_PPM
  // Receive copies (frequency limits, waterfall pointers).
  PerChannel<double> ModemWidth = AllChannels(9600.0);
  PerChannel<std::uint16_t> ModemRate = AllChannels<std::uint16_t>(2400);
  // Transmit copies (modulator).
  PerChannel<double> TxModemWidth = AllChannels(9600.0);
  PerChannel<std::uint16_t> TxModemRate = AllChannels<std::uint16_t>(2400);
  PerChannel<double> TxFreq = AllChannels(9600.0);  // transmit centre frequency, Hz
  // Set when RXFreq changes at run time; the receive cycle redesigns the band-passes.
  PerChannel<bool> FilterRedesignPending = AllChannels(false);
  // The channel's exclusion lists, parsed from ExcludeCallsigns and ExcludeAPRSFrmType.
  PerChannel<ExclusionList> ExcludedCalls{};
  PerChannel<ExclusionList> ExcludedTypes{};
  // Panel visibility used by the window layout, copied from the View menu checks.
  bool ViewWaterfall1 = true;
  bool ViewWaterfall2 = false;
  bool ViewStatTable = true;
  bool ViewMonitor = true;
};

// What the settings reference says of a key, beside the key in the table of
// keys (settings.cpp).
struct SettingDoc {
  const char* unit = "";
  const char* range = "";  // the values kept, and what a load makes of others
  const char* place = "";  // where the user sets it: "Devices", "Modems", "APRS", "window", "View menu"
  const char* label = "";  // the control's text there
  const char* meaning = "";
};
// One key of the settings file.
struct SettingKey {
  std::string section;
  std::string key;
  std::string defaultText;  // what a new file holds
  SettingDoc doc;
};
// Every key the station writes, in the order a new file lists them (each
// channel's key apart), with the defaults of a new file.
std::vector<SettingKey> SettingKeys();

// File name of the settings beside the executable.
inline constexpr const char* kSettingsFileName = "tw-velta-9k6.ini";

// The settings path for a program in `executableDirectory` (a separator is
// added when the directory does not end in one).
std::string DefaultSettingsPath(const std::string& executableDirectory);

// The text of the settings file at `path` ("" when it cannot be read). A path
// that names no regular file (a directory, device, FIFO or a loop of symbolic
// links) is not opened: `refusal` then says why, else it is empty.
std::string ReadSettingsFile(const std::string& path, std::string& refusal);
// Every setting from the text of a settings file (defaults where it holds
// none), with the corrections, the derived rates and the modem presets.
void ReadSettingsText(Settings& s, std::string_view text);
// Writes the settings to `path`, keeping the lines of the file it does not own.
// Only a regular file is replaced (through symbolic links that end at one),
// or created where nothing is. Returns an error text the caller can show when
// the file could not be written or the path names something else (a device,
// FIFO, directory, a loop of links); what the path names is then left as it was.
std::optional<std::string> WriteSettingsFile(const std::string& path, Settings& s);
// The text WriteSettingsFile writes over a file that held `oldText`.
std::string SettingsFileText(Settings& s, std::string_view oldText);
// Receive-frequency limits of a channel: spread = ModemWidth / 2 +
// NRRcvrPairs * RcvrShift, low = spread + 1, high = EffectiveRxRate / 2 - spread,
// each rounded to the nearest integer (halves to even). A modem type without a
// carrier (FSK-9600) has both limits at the middle of its band, ModemWidth / 2.
struct FreqLimits {
  double low = 0;
  double high = 0;
};
FreqLimits RxFreqLimits(const Settings& s, int channel);
// Moves RXFreq[channel] into its limits (below low becomes low, then above high
// becomes high, so high wins when the limits cross).
void ClampRxFreq(Settings& s, int channel);
// EffectiveRxRate and EffectiveTxRate from the nominal rates and the ppm
// corrections; a rate of 0 or a correction of a million ppm or more is first
// reset to its default.
void ComputeEffectiveRates(Settings& s);
// The range corrections of a channel's modem values: widths above half of
// EffectiveRxRate to that half and 0 to 1, TxDelay and TxTail 0 to 1, taps into
// 8..1024 (BPFTap) and 8..512 (LPFTap), NRRcvrPairs 9 or more to 0, RcvrShift
// 101 or more to 30.
void CorrectModemSettings(Settings& s, int channel);
// Nothing for a modem type without a preset (the presets are in base/modem_type.h).
std::optional<FilterPreset> FilterPresetOf(int modemType);
// Applies the preset of modem type `modemType` to `channel`; a type without a
// preset leaves the channel unchanged.
void ApplyModemPreset(Settings& s, int channel, int modemType);

}  // namespace tw
