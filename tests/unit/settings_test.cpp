/*
 * Checks the settings file from end to end: how text is read, corrected and turned into derived
 * values and filters, how a save merges values into the existing lines, and how failed loads and
 * saves are reported. Each SettingsFile test gets its own directory and a station on a fake
 * platform. Load() writes text and loads it, SaveAndRead() saves and returns the resulting bytes,
 * and tests compare the station's settings, its filter bank or the file. A load resets the
 * settings to defaults first, so values set by hand must come after it. Parameterised suites cover
 * the value table and paths that name no regular file.
 */
#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A private directory per test (test binaries of several build trees may run at once).
class SettingsFile : public ::testing::Test {
 protected:
  // The station is built but nothing is loaded, so a test that needs loaded values calls
  // LoadSettings itself, directly or through Load().
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      // Names of parameterised tests contain slashes, which would otherwise turn one directory
      // name into nested ones.
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("tw-settings-" + std::to_string(::getpid()) + "-" + name);
    // A process number can come round again, so remains of an earlier run under the same name are
    // cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / kSettingsFileName;
    st_ = MakeStation(platform_.Wire());
    st_->settingsPath = path_.string();
  }
  void TearDown() override {
    std::error_code ec;
    // Some tests take write permission from the directory; it must come back before the contents
    // can be removed. The error_code forms keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static void WriteText(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next load reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits at \n only, so a \r stays at the end of its line and tests can check line endings. A
    // final newline adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool HasLine(const std::string& text, const std::string& line) {
    for (const auto& l : Lines(text)) {
      // Whole lines are compared, so a search for BPF1=24000 is not satisfied by TXBPF1=24000.
      if (l == line) return true;
    }
    return false;
  }

  // Returns the station's live settings, not a copy: a later load or change shows through the same
  // reference.
  Settings& Load(const std::string& text) {
    WriteText(path_, text);
    LoadSettings(*st_);
    return st_->settings;
  }
  std::string SaveAndRead() {
    const auto error = SaveSettings(*st_);
    // The message after << is evaluated only when the check fails, and then error holds a value,
    // so dereferencing it here is valid.
    EXPECT_FALSE(error.has_value()) << *error;
    return ReadText(path_);
  }

  // Declared before st_ so that the platform is still alive while the station is destroyed.
  test::FakePlatform platform_;
  fs::path dir_;
  fs::path path_;
  std::unique_ptr<Station> st_;
};

// ---- load: corrections and derived values ----

struct LoadCase {
  const char* name;
  const char* file;
  // A plain function pointer, which the captureless lambdas of V convert to. Returning double lets
  // one table hold integer, boolean and real fields, since each expected value fits a double.
  double (*value)(const Settings&);
  double expected;
};

// gtest finds this by argument lookup and shows the case name in its output instead of the bytes
// of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsLoad : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, GivesCorrectedValue) {
  const Settings& s = Load(GetParam().file);
  // Allows a few units in the last place, which the corrected rates need: 48000 * (1 + 100 /
  // 1000000) = 48004.8 is not exact in binary.
  EXPECT_DOUBLE_EQ(GetParam().value(s), GetParam().expected) << GetParam().file;
}

#define V(expr) [](const Settings& s) { return static_cast<double>(s.expr); }

// The limits keep half the 9600 Hz width inside the band: 4800 + 1 = 4801 up to 48000 / 2 - 4800 =
// 19200. Pairs narrow both ends: 2 * 30 raises the low one to 4861, 8 * 100 drops the high one to
// 18400. At 8000 Hz the high limit, 4000 - 4800 = -800, lies below the low one and wins. Integers
// too large for their field keep the low bits before the range checks: 263 becomes 7 in 8 bits,
// 65836 becomes 300 and 96000 becomes 30464 in 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        // Empty file at 48000 Hz: preset filters and the centre frequency.
        LoadCase{"EmptyRxFreq1", "", V(RXFreq[1]), 9600},
        LoadCase{"EmptyRxFreq2", "", V(RXFreq[2]), 9600},
        LoadCase{"EmptyTxFreq2", "", V(TxFreq[2]), 9600},
        LoadCase{"EmptyBpf", "", V(BPF[1]), 19200}, LoadCase{"EmptyTxBpf", "", V(TXBPF[2]), 20000},
        LoadCase{"EmptyLpf", "", V(LPF[1]), 7200}, LoadCase{"EmptyBpfTap", "", V(BPFTap[2]), 128},
        LoadCase{"EmptyLpfTap", "", V(LPFTap[1]), 64},
        LoadCase{"EmptyModemWidth", "", V(ModemWidth[1]), 9600},
        LoadCase{"EmptyModemRate", "", V(ModemRate[2]), 2400},
        LoadCase{"EmptyTxModemWidth", "", V(TxModemWidth[2]), 9600},
        LoadCase{"EmptyTxModemRate", "", V(TxModemRate[1]), 2400},
        LoadCase{"EmptyEffectiveRx", "", V(EffectiveRxRate), 48000},
        LoadCase{"EmptyDualPtt", "", V(DualPTT), 1},
        LoadCase{"EmptyNonAx25", "", V(NonAX25Frm[2]), 1},
        LoadCase{"EmptyAgwPort", "", V(AgwPort), 8000},
        LoadCase{"EmptyKissPort", "", V(NextKissPort), 8100},
        LoadCase{"EmptyHeight", "", V(Height), 656}, LoadCase{"EmptyWidth", "", V(Width), 764},
        LoadCase{"EmptyViewMonitor", "", V(ViewMonitor), 1},
        LoadCase{"EmptyViewWaterfall2", "", V(ViewWaterfall2), 0},
        // Frequency limits: low 4801, high 19200 at 48000 Hz without extra receivers.
        LoadCase{"RxFreqBelowLow", "[Modem]\nRXFreq1=100\n", V(RXFreq[1]), 4801},
        LoadCase{"RxFreqWithPairs", "[Modem]\nRXFreq1=100\nNRRcvrPairs1=2\nRcvrShift1=30\n",
                 V(RXFreq[1]), 4861},
        LoadCase{"RxFreqAboveHigh", "[Modem]\nRXFreq1=23000\n", V(RXFreq[1]), 19200},
        LoadCase{"RxFreqHighWithPairs", "[Modem]\nRXFreq2=23000\nNRRcvrPairs2=8\nRcvrShift2=100\n",
                 V(RXFreq[2]), 18400},
        LoadCase{"RxFreqInRangeKept", "[Modem]\nRXFreq2=12345.25\n", V(RXFreq[2]), 12345.25},
        LoadCase{"TxFreqFollowsClamp", "[Modem]\nRXFreq1=23000\n", V(TxFreq[1]), 19200},
        LoadCase{"LowAboveHighHighWins", "[Init]\nRXSampleRate=8000\n", V(RXFreq[1]), -800},
        // Link values.
        LoadCase{"PersistLow", "[AX25_A]\nPersist=10\n", V(Persist[1]), 32},
        LoadCase{"PersistHigh", "[AX25_A]\nPersist=300\n", V(Persist[1]), 255},
        LoadCase{"PersistOtherChannel", "[AX25_B]\nPersist=200\n", V(Persist[1]), 128},
        LoadCase{"PersistChannel2", "[AX25_B]\nPersist=200\n", V(Persist[2]), 200},
        LoadCase{"Maxframe0", "[AX25_A]\nMaxframe=0\n", V(Maxframe[1]), 3},
        LoadCase{"Maxframe8", "[AX25_A]\nMaxframe=8\n", V(Maxframe[1]), 3},
        LoadCase{"Maxframe7", "[AX25_A]\nMaxframe=7\n", V(Maxframe[1]), 7},
        LoadCase{"Maxframe128Default", "", V(Maxframe128[1]), 32},
        LoadCase{"Maxframe128Zero", "[AX25_A]\nMaxframe128=0\n", V(Maxframe128[1]), 32},
        LoadCase{"Maxframe128Top", "[AX25_B]\nMaxframe128=127\n", V(Maxframe128[2]), 127},
        LoadCase{"Maxframe128Above", "[AX25_A]\nMaxframe128=128\n", V(Maxframe128[1]), 32},
        LoadCase{"PaclenDefault", "", V(Paclen[1]), 256},
        LoadCase{"PaclenZero", "[AX25_A]\nPaclen=0\n", V(Paclen[1]), 256},
        LoadCase{"PaclenAbove", "[AX25_A]\nPaclen=2049\n", V(Paclen[1]), 256},
        LoadCase{"PaclenKept", "[AX25_B]\nPaclen=128\n", V(Paclen[2]), 128},
        LoadCase{"SabmeRetriesZero", "[AX25_A]\nSabmeRetries=0\n", V(SabmeRetries[1]), 1},
        LoadCase{"SrejOff", "[AX25_A]\nSREJ=0\n", V(SREJ[1]), 0},
        LoadCase{"IdleBelowFrack", "[AX25_A]\nFrackTime=10\nIdleTime=5\n", V(IdleTime[1]), 180},
        LoadCase{"IdleEqualFrack", "[AX25_A]\nFrackTime=10\nIdleTime=10\n", V(IdleTime[1]), 10},
        LoadCase{"Frack0", "[AX25_A]\nFrackTime=0\nIdleTime=0\n", V(FrackTime[1]), 1},
        LoadCase{"IdleAfterFrack0", "[AX25_A]\nFrackTime=0\nIdleTime=0\n", V(IdleTime[1]), 180},
        LoadCase{"Retries0", "[AX25_B]\nRetries=0\n", V(Retries[2]), 1},
        LoadCase{"TxFrmMode2", "[AX25_A]\nTXFrmMode=2\n", V(TXFrmMode[1]), 0},
        LoadCase{"FrameCollector7", "[AX25_A]\nFrameCollector=7\n", V(FrameCollector[1]), 6},
        LoadCase{"BitRecovery2", "[AX25_A]\nBitRecovery=2\n", V(BitRecovery[1]), 0},
        LoadCase{"Fx25CheckDefault", "", V(FX25Check[1]), 0},
        LoadCase{"Fx25Check32", "[Modem]\nFX25Check1=32\n", V(FX25Check[1]), 32},
        LoadCase{"Fx25Check64Channel2", "[Modem]\nFX25Check2=64\n", V(FX25Check[2]), 64},
        LoadCase{"Fx25CheckOtherCount", "[Modem]\nFX25Check1=20\n", V(FX25Check[1]), 0},
        LoadCase{"Fx25CheckLowBitsKept", "[Modem]\nFX25Check1=272\n", V(FX25Check[1]), 16},
        LoadCase{"MemRecovery0", "[AX25_B]\nMEMRecovery=0\n", V(MEMRecovery[2]), 1},
        // Globals.
        LoadCase{"TxBufLow", "[Init]\nTXBufNumber=1\n", V(TXBufNumber), 2},
        LoadCase{"TxBufHigh", "[Init]\nTXBufNumber=1000\n", V(TXBufNumber), 255},
        LoadCase{"RxBufLow", "[Init]\nRXBufNumber=0\n", V(RXBufNumber), 2},
        LoadCase{"MonitorLinesLow", "[Init]\nNRMonitorLines=5\n", V(NRMonitorLines), 10},
        LoadCase{"MonitorLinesHigh", "[Init]\nNRMonitorLines=70000\n", V(NRMonitorLines), 65535},
        LoadCase{"MonitorLinesNegative", "[Init]\nNRMonitorLines=-3\n", V(NRMonitorLines), 10},
        LoadCase{"TxTimeLimitDefault", "", V(TXTimeLimit), 60},
        LoadCase{"TxTimeLimitRead", "[Init]\nTXTimeLimit=120\n", V(TXTimeLimit), 120},
        LoadCase{"TxTimeLimitNone", "[Init]\nTXTimeLimit=0\n", V(TXTimeLimit), 0},
        LoadCase{"TxTimeLimitHigh", "[Init]\nTXTimeLimit=601\n", V(TXTimeLimit), 600},
        LoadCase{"TxTimeLimitNegative", "[Init]\nTXTimeLimit=-5\n", V(TXTimeLimit), 0},
        LoadCase{"Priority4", "[Init]\nPriority=4\n", V(Priority), 2},
        LoadCase{"Priority3", "[Init]\nPriority=3\n", V(Priority), 3},
        LoadCase{"Diddles2", "[Modem]\nDiddles=2\n", V(Diddles), 0},
        // Modem values.
        LoadCase{"ModemType3", "[Modem]\nModemType2=3\n", V(ModemType[2]), 3},
        LoadCase{"ModemTypeUnknown", "[Modem]\nModemType2=7\n", V(ModemType[2]), 0},
        LoadCase{"ModemTypeNegative", "[Modem]\nModemType1=-1\n", V(ModemType[1]), 0},
        LoadCase{"PreEmphasis3", "[Modem]\nPreEmphasisDB1=3\n", V(PreEmphasisDB[1]), 0},
        LoadCase{"PreEmphasis2", "[Modem]\nPreEmphasisDB1=2\n", V(PreEmphasisDB[1]), 2},
        LoadCase{"BpfAboveHalfOwn", "[Modem]\nDefault1=0\nBPF1=30000\n", V(BPF[1]), 24000},
        LoadCase{"BpfPresetWins", "[Modem]\nDefault1=1\nBPF1=30000\n", V(BPF[1]), 19200},
        LoadCase{"OwnFiltersKept", "[Modem]\nDefault2=0\n", V(TXBPF[2]), 500},
        LoadCase{"TxBpf0", "[Modem]\nDefault1=0\nTXBPF1=0\n", V(TXBPF[1]), 1},
        LoadCase{"Lpf0", "[Modem]\nDefault1=0\nLPF1=0\n", V(LPF[1]), 1},
        LoadCase{"BpfTapHigh", "[Modem]\nDefault1=0\nBPFTap1=2000\n", V(BPFTap[1]), 1024},
        LoadCase{"BpfTapLow", "[Modem]\nDefault1=0\nBPFTap1=3\n", V(BPFTap[1]), 8},
        LoadCase{"LpfTapHigh", "[Modem]\nDefault1=0\nLPFTap1=600\n", V(LPFTap[1]), 512},
        LoadCase{"LpfTapLow", "[Modem]\nDefault1=0\nLPFTap1=0\n", V(LPFTap[1]), 8},
        LoadCase{"TxDelay0", "[Modem]\nTxDelay1=0\n", V(TxDelay[1]), 1},
        LoadCase{"TxTail0", "[Modem]\nTxTail2=0\n", V(TxTail[2]), 1},
        LoadCase{"Pairs9", "[Modem]\nNRRcvrPairs1=9\n", V(NRRcvrPairs[1]), 0},
        LoadCase{"Pairs8", "[Modem]\nNRRcvrPairs1=8\n", V(NRRcvrPairs[1]), 8},
        LoadCase{"Shift101", "[Modem]\nRcvrShift1=101\n", V(RcvrShift[1]), 30},
        LoadCase{"Shift100", "[Modem]\nRcvrShift1=100\n", V(RcvrShift[1]), 100},
        // Derived rates.
        LoadCase{"PpmRx", "[Init]\nRX_corr_PPM=100\n", V(EffectiveRxRate), 48004.8},
        LoadCase{"PpmTx", "[Init]\nTXSampleRate=44100\nTX_corr_PPM=-50\n", V(EffectiveTxRate),
                 44097.795},
        // Half the rate and the upper limit round halves to even: 24000.5 and 19200.5
        // go down, 24001.5 and 19201.5 go up.
        LoadCase{"HalfHalfDown", "[Init]\nRXSampleRate=48001\n[Modem]\nDefault1=0\nLPF1=30000\n",
                 V(LPF[1]), 24000},
        LoadCase{"HalfHalfUp", "[Init]\nRXSampleRate=48003\n[Modem]\nDefault1=0\nTXBPF1=30000\n",
                 V(TXBPF[1]), 24002},
        LoadCase{"HighHalfDown", "[Init]\nRXSampleRate=48001\n[Modem]\nRXFreq1=23000\n",
                 V(RXFreq[1]), 19200},
        LoadCase{"HighHalfUp", "[Init]\nRXSampleRate=48003\n[Modem]\nRXFreq2=23000\n", V(RXFreq[2]),
                 19202},
        LoadCase{"HighFollowsPpm", "[Init]\nRX_corr_PPM=100\n[Modem]\nRXFreq1=23000\n",
                 V(RXFreq[1]), 19202},
        LoadCase{"HalfFollowsRate", "[Init]\nRXSampleRate=32000\n[Modem]\nDefault1=0\nBPF1=30000\n",
                 V(BPF[1]), 16000},
        // Nonsense rates would break every time and frequency computation.
        LoadCase{"RateZero", "[Init]\nRXSampleRate=0\n", V(EffectiveRxRate), 48000},
        LoadCase{"PpmMillion", "[Init]\nRX_corr_PPM=-1000000\n", V(EffectiveRxRate), 48000},
        // Servers and their next-start copies; window and view flags.
        LoadCase{"AgwOff", "[AGWHost]\nServer=0\nPort=8001\n", V(AgwServer), 0},
        LoadCase{"AgwPort", "[AGWHost]\nServer=0\nPort=8001\n", V(AgwPort), 8001},
        LoadCase{"AgwNextPort", "[AGWHost]\nServer=0\nPort=8001\n", V(NextAgwPort), 8001},
        LoadCase{"AgwNextOff", "[AGWHost]\nServer=0\nPort=8001\n", V(NextAgwServer), 0},
        LoadCase{"KissNextOn", "[KISS]\nServer=1\nPort=8101\n", V(NextKissServer), 1},
        LoadCase{"KissPort", "[KISS]\nServer=1\nPort=8101\n", V(KissPort), 8101},
        LoadCase{"ShareHostFramesOffByDefault", "", V(ShareHostFrames), 0},
        LoadCase{"ShareHostFramesOn", "[KISS]\nShareHostFrames=1\n", V(ShareHostFrames), 1},
        LoadCase{"WindowTop", "[Window]\nTop=-20\n", V(Top), -20},
        LoadCase{"ViewWaterfall2", "[Window]\nWaterfall2=1\n", V(ViewWaterfall2), 1},
        LoadCase{"ViewStatTable", "[Window]\nStatTable=0\n", V(ViewStatTable), 0},
        // Text forms: letter case, blanks, quotes, parse failures, low bits.
        LoadCase{"LowerCaseNames", "[ax25_a]\npersist=200\n", V(Persist[1]), 200},
        LoadCase{"UpperCaseNames", "[MODEM]\nRXFREQ1=10000\n", V(RXFreq[1]), 10000},
        LoadCase{"Blanks", "  [ AX25_A ]  \n  Persist  =   200   \n", V(Persist[1]), 200},
        LoadCase{"QuotedNumber", "[AX25_A]\nPersist=\"200\"\n", V(Persist[1]), 200},
        LoadCase{"PlusSign", "[AX25_A]\nPersist=+200\n", V(Persist[1]), 200},
        LoadCase{"NotANumber", "[AX25_A]\nPersist=abc\n", V(Persist[1]), 128},
        LoadCase{"TrailingText", "[AX25_A]\nPersist=200abc\n", V(Persist[1]), 128},
        LoadCase{"EmptyText", "[AX25_A]\nPersist=\n", V(Persist[1]), 128},
        LoadCase{"HexText", "[AX25_A]\nPersist=0x40\n", V(Persist[1]), 128},
        LoadCase{"RealForInteger", "[AX25_A]\nPersist=200.5\n", V(Persist[1]), 128},
        LoadCase{"TooLong", "[AX25_A]\nPersist=99999999999999999999\n", V(Persist[1]), 128},
        LoadCase{"LowBits8", "[AX25_A]\nMaxframe=263\n", V(Maxframe[1]), 7},
        LoadCase{"LowBits16", "[Modem]\nTxDelay1=65836\n", V(TxDelay[1]), 300},
        LoadCase{"LowBitsNegative", "[Modem]\nTxDelay1=-1\n", V(TxDelay[1]), 65535},
        LoadCase{"LowBits32", "[Init]\nSndRXDevice=4294967298\n", V(SndRXDevice), 2},
        LoadCase{"LowBitsRate", "[Init]\nRXSampleRate=96000\n", V(RXSampleRate), 30464},
        LoadCase{"BoolNonZero", "[Init]\nDualChan=5\n", V(DualChan), 1},
        LoadCase{"BoolNegative", "[Init]\nDualChan=-1\n", V(DualChan), 1},
        LoadCase{"BoolZero", "[Init]\nDualPTT=0\n", V(DualPTT), 0},
        LoadCase{"BoolWord", "[Init]\nDualPTT=yes\n", V(DualPTT), 1},
        LoadCase{"BoolLowBitsNotTaken", "[Init]\nDualChan=256\n", V(DualChan), 1},
        LoadCase{"RealFraction", "[Modem]\nRXFreq2=10000.125\n", V(RXFreq[2]), 10000.125},
        LoadCase{"RealExponent", "[Modem]\nRXFreq1=1.05e4\n", V(RXFreq[1]), 10500},
        LoadCase{"RealComma", "[Modem]\nRXFreq1=10000,5\n", V(RXFreq[1]), 9600},
        LoadCase{"RealNan", "[Modem]\nRXFreq1=nan\n", V(RXFreq[1]), 9600},
        LoadCase{"RealInfinite", "[Modem]\nAFC=inf\n", V(AFC), 32},
        // AFC is an integer in the file, a real in memory.
        LoadCase{"AfcInteger", "[Modem]\nAFC=16\n", V(AFC), 16},
        LoadCase{"AfcNegative", "[Modem]\nAFC=-4\n", V(AFC), -4},
        LoadCase{"AfcFraction", "[Modem]\nAFC=16.25\n", V(AFC), 32},
        LoadCase{"AfcExponent", "[Modem]\nAFC=1e2\n", V(AFC), 32},
        LoadCase{"AfcLowBits", "[Modem]\nAFC=4294967312\n", V(AFC), 16},
        // A byte order mark before the first section header.
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF[Init]\r\nPriority=1\r\n", V(Priority), 1}),
    [](const auto& info) { return std::string(info.param.name); });

#undef V

TEST_F(SettingsFile, MissingFileGivesDefaults) {
  LoadSettings(*st_);
  const Settings& s = st_->settings;
  EXPECT_EQ(s.PTT, "NONE");
  EXPECT_EQ(s.RXFreq[1], 9600.0);
  EXPECT_EQ(s.BPF[2], 19200);
  EXPECT_TRUE(s.AgwServer);
  EXPECT_FALSE(s.KissServer);
  // Loading must not create the file; that is left to a save.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsFile, DirectoryInPlaceOfFileGivesDefaults) {
  fs::create_directory(path_);
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.Persist[1], 128);
  EXPECT_EQ(st_->settings.RXFreq[2], 9600.0);
}

TEST_F(SettingsFile, LoadStartsFromDefaults) {
  st_->settings.Persist[1] = 77;
  st_->settings.FilterRedesignPending[1] = true;
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.Persist[1], 128);
  // A load designs the filters itself, so a redesign requested before it has nothing left to do.
  EXPECT_FALSE(st_->settings.FilterRedesignPending[1]);
}

TEST_F(SettingsFile, StringsAndExclusionLists) {
  const Settings& s = Load(
      "[Init]\nPTT= COM3 \n[AX25_A]\nExcludeCallsigns=N0CALL, AB1CD-5\nExcludeAPRSFrmType=59,62\n");
  EXPECT_EQ(s.PTT, "COM3");
  EXPECT_EQ(s.ExcludeCallsigns[1], "N0CALL, AB1CD-5");
  // A call without a number is stored as number 0, so N0CALL becomes N0CALL-0. The types are given
  // as character codes: 59 is ";" and 62 is ">".
  EXPECT_EQ(s.ExcludedCalls[1], (ExclusionList{"N0CALL-0", "AB1CD-5"}));
  EXPECT_EQ(s.ExcludedTypes[1], (ExclusionList{";", ">"}));
  EXPECT_TRUE(s.ExcludedCalls[2].empty());
  EXPECT_TRUE(s.ExcludedTypes[2].empty());
}

TEST_F(SettingsFile, LoadDesignsEveryChannelsFilters) {
  Load("[Modem]\nNRRcvrPairs1=2\nDefault2=0\nBPFTap2=300\nLPFTap2=100\n");
  const FilterBank& f = st_->filters;
  // Two pairs make 2 * 2 + 1 = 5 band-pass filters. Channel 1 uses the preset's 128 and 64 taps,
  // while channel 2, with Default2=0, uses the 300 and 100 from the file.
  EXPECT_EQ(f.RxBandPassCount[1], 5);
  EXPECT_EQ(f.RxBandPassTaps[1], 128);
  EXPECT_EQ(f.RxLowPassTaps[1], 64);
  EXPECT_EQ(f.RxBandPassCount[2], 1);
  EXPECT_EQ(f.RxBandPassTaps[2], 300);
  EXPECT_EQ(f.RxLowPassTaps[2], 100);
  for (int ch = 1; ch <= 2; ++ch) {
    EXPECT_EQ(f.TxBandPassTaps[ch], kTxBandPassTaps) << ch;
    EXPECT_EQ(f.InterpFactor[ch], kVeltaInterpFactor) << ch;
  }
}

// The filters are designed from the corrected values: the clamped frequency,
// the width cut to half the rate, a zero width raised to 1.
TEST_F(SettingsFile, FiltersUseTheCorrectedValues) {
  // The frequency ends at 24000 - 4800 - 100 = 19100, one pair of 100 Hz taking its share of the
  // upper limit. The widths of 30000 and 40000 are cut to 24000.
  Load(
      "[Modem]\nRXFreq1=23000\nNRRcvrPairs1=1\nRcvrShift1=100\nDefault1=0\nBPF1=30000\n"
      "TXBPF1=0\nLPF1=40000\n");
  auto expected = MakeStation(platform_.Wire());
  Settings& e = expected->settings;
  e.Default[1] = false;
  e.NRRcvrPairs[1] = 1;
  e.RcvrShift[1] = 100;
  // The text names no tap counts, so with Default1=0 the load keeps these default counts; the
  // reference must use the same ones.
  e.BPFTap[1] = 256;
  e.LPFTap[1] = 128;
  MakeRxBandPasses(expected->modem, 1, 24000, 19100);
  MakeTxBandPass(expected->modem, 1, 1, 19100);
  MakeRxLowPass(expected->modem, 1, 24000);
  const FilterBank& got = st_->filters;
  const FilterBank& want = expected->filters;
  EXPECT_EQ(st_->settings.RXFreq[1], 19100.0);
  EXPECT_EQ(st_->settings.TxFreq[1], 19100.0);
  // An ASSERT, because the loop below indexes three receivers and means little with another count.
  ASSERT_EQ(got.RxBandPassCount[1], 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got.RxBandPassCoef[1][k], want.RxBandPassCoef[1][k]) << "receiver " << k;
  }
  EXPECT_EQ(got.TxBandPassCoef[1], want.TxBandPassCoef[1]);
  EXPECT_EQ(got.RxLowPassCoef[1], want.RxLowPassCoef[1]);
}

TEST_F(SettingsFile, FrequencyLimitsFollowTheExtraReceivers) {
  Settings& s = Load("[Modem]\nNRRcvrPairs2=8\nRcvrShift2=100\n");
  EXPECT_EQ(RxFreqLimits(s, 1).low, 4801);
  EXPECT_EQ(RxFreqLimits(s, 1).high, 19200);
  // Eight pairs of 100 Hz move each limit inward by 800: 4801 + 800 = 5601 and 19200 - 800 =
  // 18400. Channel 1 has no pairs and keeps the full range.
  EXPECT_EQ(RxFreqLimits(s, 2).low, 5601);
  EXPECT_EQ(RxFreqLimits(s, 2).high, 18400);
  s.RXFreq[2] = 5000;
  // The clamp works on the settings in memory too, not just on load: 5000 lies below 5601 and is
  // raised to it.
  ClampRxFreq(s, 2);
  EXPECT_EQ(s.RXFreq[2], 5601);
}

// ---- modem preset ----

TEST_F(SettingsFile, Fsk9600PresetAndItsBandFromZero) {
  // Channel 1 takes the whole preset, while channel 2 has Default2=0 and keeps its own low-pass
  // width and taps. Their frequencies, 12000 and 300, lie on either side of the single value
  // allowed.
  Settings& s = Load(
      "[Modem]\nModemType1=3\nRXFreq1=12000\nNRRcvrPairs1=4\nRcvrShift1=100\n"
      "ModemType2=3\nDefault2=0\nLPF2=5000\nLPFTap2=48\nRXFreq2=300\n");
  EXPECT_EQ(s.ModemWidth[1], 9600.0);
  EXPECT_EQ(s.ModemRate[1], 9600);
  EXPECT_EQ(s.TxModemRate[1], 9600);
  EXPECT_EQ(s.BPF[1], 9600);
  EXPECT_EQ(s.TXBPF[1], 9600);
  EXPECT_EQ(s.LPF[1], 6500);
  EXPECT_EQ(s.BPFTap[1], 128);
  EXPECT_EQ(s.LPFTap[1], 32);
  // The preset has to be applied before the filters are designed, or the bank would still hold
  // another tap count.
  EXPECT_EQ(st_->filters.RxLowPassTaps[1], 32);
  // No carrier: the frequency is the middle of the band 0 to 9600 Hz, and
  // the additional receivers (slicers) do not widen it.
  EXPECT_EQ(RxFreqLimits(s, 1).low, 4800);
  // Equal limits leave one possible frequency, so the clamp moves any value there: 12000 comes
  // down and 300 goes up.
  EXPECT_EQ(RxFreqLimits(s, 1).high, 4800);
  EXPECT_EQ(s.RXFreq[1], 4800);
  EXPECT_EQ(s.TxFreq[1], 4800);
  EXPECT_EQ(s.LPF[2], 5000);
  EXPECT_EQ(s.LPFTap[2], 48);
  EXPECT_EQ(s.RXFreq[2], 4800);
}

TEST_F(SettingsFile, PresetSetsFiltersOnlyWithDefaultOn) {
  Settings& s = st_->settings;
  s.Default[1] = false;
  s.Default[2] = true;
  for (int ch = 1; ch <= 2; ++ch) {
    // Values no preset uses, so a changed field shows that the preset wrote it. Width and rate
    // must change on both channels, the filter fields only where Default is on.
    s.BPF[ch] = 1000;
    s.LPFTap[ch] = 99;
    s.ModemWidth[ch] = 0;
    s.ModemRate[ch] = 0;
    ApplyModemPreset(st_->settings, ch, 0);
    EXPECT_EQ(s.ModemWidth[ch], 9600.0);
    EXPECT_EQ(s.ModemRate[ch], 2400);
  }
  EXPECT_EQ(s.BPF[1], 1000);
  EXPECT_EQ(s.LPFTap[1], 99);
  EXPECT_EQ(s.BPF[2], 19200);
  EXPECT_EQ(s.TXBPF[2], 20000);
  EXPECT_EQ(s.LPF[2], 7200);
  EXPECT_EQ(s.BPFTap[2], 128);
  EXPECT_EQ(s.LPFTap[2], 64);
}

TEST_F(SettingsFile, UnknownModemTypeLeavesChannelAlone) {
  Settings& s = st_->settings;
  s.ModemWidth[1] = 1200;
  s.BPF[1] = 1000;
  ApplyModemPreset(st_->settings, 1, 7);
  ApplyModemPreset(st_->settings, 1, -1);
  // Besides unknown types, channel numbers outside 1 and 2 are passed; these calls must return
  // without touching channel 1.
  ApplyModemPreset(st_->settings, 0, 0);
  ApplyModemPreset(st_->settings, 7, 0);
  EXPECT_EQ(s.ModemWidth[1], 1200.0);
  EXPECT_EQ(s.BPF[1], 1000);
}

// One row gives a file text and what channel 1 must hold after loading it; low and high are the
// limits computed by RxFreqLimits.
struct AfskLoadCase {
  const char* name;
  const char* text;
  double width;
  int rate;
  std::array<int, 5> filters;  // BPF, TXBPF, LPF, BPFTap, LPFTap
  double freq, low, high;
};

TEST_F(SettingsFile, AfskTypesLoadTheirPresetFrequencyAndLimits) {
  // The low limit is half the width plus 1: 2200 / 2 + 1 = 1101 and 500 / 2 + 1 = 251. For type 2
  // two pairs of 40 Hz add 80, giving 331; for type 1 pairs add nothing, so 1105 stays valid with
  // three of them. A frequency outside the limits becomes 1700 instead of the nearest limit, as
  // with the default 9600 and with 300 below 331.
  const AfskLoadCase cases[] = {
      {"1200 keeps its frequency", "[Modem]\nModemType1=1\nRXFreq1=1750\n", 2200, 1200,
       {2400, 2800, 700, 64, 20}, 1750, 1101, 3000},
      {"1200 from a VELTA frequency", "[Modem]\nModemType1=1\n", 2200, 1200,
       {2400, 2800, 700, 64, 20}, 1700, 1101, 3000},
      // The slicers of the additional receivers share the main frequency.
      {"1200 with pairs", "[Modem]\nModemType1=1\nNRRcvrPairs1=3\nRXFreq1=1105\n", 2200, 1200,
       {2400, 2800, 700, 64, 20}, 1105, 1101, 3000},
      {"300 with shifted pairs", "[Modem]\nModemType1=2\nNRRcvrPairs1=2\nRcvrShift1=40\nRXFreq1=300\n",
       500, 300, {500, 600, 175, 240, 40}, 1700, 331, 3000},
      {"300 at the low limit", "[Modem]\nModemType1=2\nRXFreq1=251\n", 500, 300,
       {500, 600, 175, 240, 40}, 251, 251, 3000},
  };
  for (const AfskLoadCase& c : cases) {
    // Each load starts from defaults, so no row inherits the pairs or frequency of the one before.
    Load(c.text);
    const Settings& s = st_->settings;
    EXPECT_EQ(s.ModemWidth[1], c.width) << c.name;
    EXPECT_EQ(s.ModemRate[1], c.rate) << c.name;
    EXPECT_EQ(s.TxModemRate[1], c.rate) << c.name;
    // Gathered into one array so that a mismatch prints all five filter values together.
    const std::array<int, 5> got{s.BPF[1], s.TXBPF[1], s.LPF[1], s.BPFTap[1], s.LPFTap[1]};
    EXPECT_EQ(got, c.filters) << c.name;
    EXPECT_EQ(s.RXFreq[1], c.freq) << c.name;
    EXPECT_EQ(s.TxFreq[1], c.freq) << c.name;
    EXPECT_EQ(RxFreqLimits(s, 1).low, c.low) << c.name;
    EXPECT_EQ(RxFreqLimits(s, 1).high, c.high) << c.name;
    // The other channel stays VELTA-9600.
    EXPECT_EQ(s.ModemType[2], 0) << c.name;
    EXPECT_EQ(s.ModemWidth[2], 9600.0) << c.name;
  }
}

// The file may name a bit recovery mode as the Modem dialog shows it; a save
// writes its number, as for a file that held the number.
TEST_F(SettingsFile, BitRecoveryByNumberOrNameIsSavedAsTheNumber) {
  struct Case {
    std::string text;
    int loaded;
  };
  // Names match in either letter case but must be the whole value: SINGLE1 and "SINGLE x" are not
  // taken for SINGLE. Whatever is not recognised, or is a number other than 0 and 1, loads as 0.
  for (const Case& c : std::vector<Case>{{"SINGLE", 1},
                                         {"single", 1},
                                         {"1", 1},
                                         {"NONE", 0},
                                         {"none", 0},
                                         {"0", 0},
                                         {"2", 0},
                                         {"DOUBLE", 0},
                                         {"SINGLE1", 0},
                                         {" SINGLE x", 0}}) {
    SCOPED_TRACE(c.text);
    const Settings& s = Load("[AX25_B]\nBitRecovery=" + c.text + "\n");
    EXPECT_EQ(s.BitRecovery[2], c.loaded);
    EXPECT_EQ(s.BitRecovery[1], 0);
    const std::string text = SaveAndRead();
    // Channel A has a BitRecovery=0 line of its own, which would satisfy the search, so the text
    // is cut to start at [AX25_B].
    const std::string section = text.substr(text.find("[AX25_B]"));
    EXPECT_TRUE(HasLine(section, "BitRecovery=" + std::to_string(c.loaded))) << section;
  }
}

TEST_F(SettingsFile, AfskTypeIsWrittenAsLoaded) {
  Load("[Modem]\nModemType1=2\nModemType2=1\n");
  const std::string text = SaveAndRead();
  EXPECT_TRUE(HasLine(text, "ModemType1=2"));
  EXPECT_TRUE(HasLine(text, "ModemType2=1"));
}

// ---- save ----

TEST_F(SettingsFile, MaxVersionIsTwoPointZeroOrTwoPointTwo) {
  // The value is compared as text, not as a number: "2" is not read as 2.0 but falls back to 2.2.
  // Channel 1, which the text does not name, keeps the default as well.
  for (const auto& [text, loaded] : std::vector<std::pair<std::string, std::string>>{
           {"2.0", "2.0"}, {"2.2", "2.2"}, {"2", "2.2"}, {"", "2.2"}, {"1.0", "2.2"}}) {
    SCOPED_TRACE(text);
    const Settings& s = Load("[AX25_B]\nMaxVersion=" + text + "\n");
    EXPECT_EQ(s.MaxVersion[2], loaded);
    EXPECT_EQ(s.MaxVersion[1], "2.2");
  }
}

TEST_F(SettingsFile, NewFileListsEveryKey) {
  LoadSettings(*st_);
  // The comparison takes in the whole text and so fixes the order of sections and keys, the blank
  // line between sections and each default. A new setting has to be added here too. The filter
  // keys such as BPF1 are missing because both Default keys are 1.
  EXPECT_EQ(SaveAndRead(),
            "[Init]\nUTCTime=0\nPriority=2\nNRMonitorLines=500\nPTT=NONE\nStopWF=0\nDispMode=0\n"
            "StatLog=0\nSndRXDevice=0\nSndTXDevice=0\nSndRXDeviceName=\nSndTXDeviceName=\n"
            "RXSampleRate=48000\nTXSampleRate=48000\n"
            "RX_corr_PPM=0\nTX_corr_PPM=0\nTXBufNumber=32\nRXBufNumber=32\nDisableUnit=0\n"
            "TXRotate=0\nDualChan=0\nDualPTT=1\nSCO=0\nTXTimeLimit=60\n"
            "\n[AX25_A]\nMaxframe=3\nRetries=15\nFrackTime=5\nIdleTime=180\nSlotTime=100\n"
            "Persist=128\nRespTime=2000\nTXFrmMode=1\nFrameCollector=6\nExcludeCallsigns=\n"
            "ExcludeAPRSFrmType=\nKISSOptimization=0\nDynamicFrack=0\nBitRecovery=0\nNonAX25Frm=1\n"
            "MEMRecovery=200\nIPOLL=80\nMaxVersion=2.2\nMaxframe128=32\nSREJ=1\nSabmeRetries=3\n"
            "Paclen=256\n"
            "\n[AX25_B]\nMaxframe=3\nRetries=15\nFrackTime=5\nIdleTime=180\nSlotTime=100\n"
            "Persist=128\nRespTime=2000\nTXFrmMode=1\nFrameCollector=6\nExcludeCallsigns=\n"
            "ExcludeAPRSFrmType=\nKISSOptimization=0\nDynamicFrack=0\nBitRecovery=0\nNonAX25Frm=1\n"
            "MEMRecovery=200\nIPOLL=80\nMaxVersion=2.2\nMaxframe128=32\nSREJ=1\nSabmeRetries=3\n"
            "Paclen=256\n"
            "\n[Modem]\nRawPktMinLen=17\nSwapPTTPins=0\nPreEmphasisAll1=0\nPreEmphasisAll2=0\n"
            "PreEmphasisDB1=0\nPreEmphasisDB2=0\nDCDThreshold=32\nRXFreq1=9600\nRXFreq2=9600\n"
            "HoldPnt=0\nAFC=32\nTxDelay1=250\nTxDelay2=250\nTxTail1=50\nTxTail2=50\nDiddles=0\n"
            "NRRcvrPairs1=0\nNRRcvrPairs2=0\nRcvrShift1=30\nRcvrShift2=30\nModemType1=0\n"
            "ModemType2=0\nDefault1=1\nDefault2=1\nFX25Check1=0\nFX25Check2=0\nIL2P1=0\nIL2P2=0\n"
            "\n[AGWHost]\nServer=1\nPort=8000\nAddress=\n"
            "\n[KISS]\nServer=0\nPort=8100\nAddress=\nShareHostFrames=0\n"
            "\n[Digipeater]\nEnabled=0\nCallsign=\nRule1=\nRule2=\nRule3=\nRule4=\nRule5=\n"
            "Rule6=\nRule7=\nRule8=\nDupeSeconds=30\nPreemptive=0\n"
            "\n[Beacon]\nEnabled=0\nCallsign=\nBeacon1=\nBeacon2=\nBeacon3=\nBeacon4=\n"
            "Beacon5=\nBeacon6=\nBeacon7=\nBeacon8=\nGpsdHost=127.0.0.1\nGpsdPort=2947\n"
            "FastSpeed=60\nFastRate=180\nSlowSpeed=5\nSlowRate=1800\nTurnAngle=28\nTurnSlope=255\n"
            "TurnTime=30\n"
            "\n[IGate]\nEnabled=0\nCallsign=\nServer=\nPort=14580\nPasscode=\nFilter=\nToRf=1\n"
            "ToRfChannel=1\nToRfPath=\nToRfPerMinute=6\n"
            "\n[Window]\nTop=0\nLeft=0\nHeight=656\nWidth=764\nWaterfall1=1\nWaterfall2=0\n"
            "StatTable=1\nMonitor=1\n");
}

TEST_F(SettingsFile, SaveKeepsLinesItDoesNotOwn) {
  // The persist line stands in [Init], where no such key is known, so it must survive beside the
  // real one in [AX25_A]. The \r\n endings must carry over to new lines.
  const std::string before =
      "; my station\r\n"
      "[Init]\r\n"
      "Callsign=N0CALL\r\n"
      "  persist = 99\r\n"
      "UTCTime=1\r\n"
      "\r\n"
      "; unknown section\r\n"
      "[Extra]\r\n"
      "Key=Value\r\n"
      "[AX25_A]\r\n"
      "Persist=100\r\n";
  Load(before);
  st_->settings.Persist[1] = 200;
  st_->settings.UTCTime = false;
  const std::string after = SaveAndRead();
  const auto lines = Lines(after);
  // The fixed indexes below need enough lines; stopping here avoids reading past the end.
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[0], "; my station\r");
  EXPECT_EQ(lines[1], "[Init]\r");
  EXPECT_EQ(lines[2], "Callsign=N0CALL\r");
  EXPECT_EQ(lines[3], "  persist = 99\r");  // unknown in Init: untouched
  EXPECT_EQ(lines[4], "UTCTime=0\r");       // changed in place
  EXPECT_EQ(lines[5], "Priority=2\r");      // new keys follow the section's last key
  // The rest of Init, then the blank line and comment that lead into [Extra].
  std::size_t extra = 0;
  while (extra < lines.size() && lines[extra] != "[Extra]\r") ++extra;
  ASSERT_LT(extra + 3, lines.size());
  // TXTimeLimit is the last key written to Init. New keys go after the section's last key, not
  // before the next header, so the blank line and comment stay attached to [Extra].
  EXPECT_EQ(lines[extra - 3], "TXTimeLimit=60\r");
  EXPECT_EQ(lines[extra - 2], "\r");
  EXPECT_EQ(lines[extra - 1], "; unknown section\r");
  EXPECT_EQ(lines[extra + 1], "Key=Value\r");
  EXPECT_EQ(lines[extra + 2], "[AX25_A]\r");
  EXPECT_EQ(lines[extra + 3], "Persist=200\r");
  // Sections the file lacked come at the end, in the file's line endings.
  EXPECT_TRUE(HasLine(after, "[Window]\r"));
  // [AX25_A] was already in the file and keeps its place, while the missing [AX25_B] is appended
  // after it.
  EXPECT_EQ(after.find("\n[AX25_A]") < after.find("\n[AX25_B]"), true);
  // The last 11 characters are "Monitor=1" with \r\n, so the file ends in one line break in its
  // own style.
  EXPECT_EQ(after.substr(after.size() - 11), "Monitor=1\r\n");
}

TEST_F(SettingsFile, DefaultOnLeavesFilterLinesAsTheyWere) {
  Load("[Modem]\nBPF1=30000\nLPFTap1=3\nDefault1=1\nDefault2=1\n");
  // The preset's width rules in memory, yet the line in the file keeps 30000: with Default on, a
  // save neither changes nor adds filter keys, so a user's own values are still there when Default
  // is turned off.
  EXPECT_EQ(st_->settings.BPF[1], 19200);
  const std::string after = SaveAndRead();
  EXPECT_TRUE(HasLine(after, "BPF1=30000"));
  EXPECT_TRUE(HasLine(after, "LPFTap1=3"));
  for (const char* key :
       {"TXBPF1=", "LPF1=", "BPFTap1=", "BPF2=", "TXBPF2=", "LPF2=", "BPFTap2=", "LPFTap2="}) {
    // The leading newline ties the key to the start of a line; BPF1= alone would also be found
    // inside TXBPF1=.
    EXPECT_EQ(after.find(std::string("\n") + key), std::string::npos) << key;
  }
}

TEST_F(SettingsFile, DefaultOffWritesCorrectedFilterValues) {
  // With Default off the filter keys are saved as corrected on load: 30000 is cut to 24000 and 3
  // taps are raised to 8. Keys the file did not name are added with their defaults.
  Load("[Modem]\nDefault1=0\nBPF1=30000\nBPFTap1=3\n");
  const std::string after = SaveAndRead();
  EXPECT_TRUE(HasLine(after, "BPF1=24000"));
  EXPECT_TRUE(HasLine(after, "BPFTap1=8"));
  EXPECT_TRUE(HasLine(after, "TXBPF1=500"));
  EXPECT_TRUE(HasLine(after, "LPF1=150"));
  EXPECT_TRUE(HasLine(after, "LPFTap1=128"));
  // The choice is made per channel: channel 2 still has Default on, so no filter line is written
  // for it.
  EXPECT_EQ(after.find("\nBPF2="), std::string::npos);
}

TEST_F(SettingsFile, ModemTypeWrittenAsLoaded) {
  Load("[Modem]\nModemType1=3\nModemType2=7\n");
  const std::string text = SaveAndRead();
  EXPECT_TRUE(HasLine(text, "ModemType1=3"));
  // The unknown 7 was replaced by 0 on load, and the save writes what is in memory, so the old
  // number does not stay in the file.
  EXPECT_TRUE(HasLine(text, "ModemType2=0"));
}

TEST_F(SettingsFile, ServerAddressesNamedInTheFileAreKept) {
  Load("[AGWHost]\nAddress=0.0.0.0\n[KISS]\nAddress=192.0.2.7\n");
  EXPECT_EQ(st_->settings.AgwAddress, "0.0.0.0");
  EXPECT_EQ(st_->settings.KissAddress, "192.0.2.7");
  // The two addresses differ, so each line found can come from one server's section only.
  const std::string text = SaveAndRead();
  EXPECT_TRUE(HasLine(text, "Address=0.0.0.0"));
  EXPECT_TRUE(HasLine(text, "Address=192.0.2.7"));
}

TEST_F(SettingsFile, ServerChangesReachTheFileButNotTheRunningServer) {
  Load("[AGWHost]\nServer=1\nPort=8000\n");
  // Each server has two sets of values: AgwPort and KissServer describe the running server, the
  // Next fields what is saved for the next start. Changes go to the Next fields alone.
  st_->settings.NextAgwPort = 8010;
  st_->settings.NextKissServer = true;
  const std::string after = SaveAndRead();
  EXPECT_EQ(st_->settings.AgwPort, 8000);
  EXPECT_FALSE(st_->settings.KissServer);
  EXPECT_NE(after.find("[AGWHost]\nServer=1\nPort=8010\n"), std::string::npos);
  EXPECT_NE(after.find("[KISS]\nServer=1\nPort=8100\n"), std::string::npos);
  // A load copies the file's values into both sets, so the change takes effect for the running
  // fields here.
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.AgwPort, 8010);
  EXPECT_TRUE(st_->settings.KissServer);
}

// Pairs a value with the exact text a save must write for it.
struct RealCase {
  double value;
  const char* text;
};

// Pairs a value with what a load returns after the save has rounded it to fifteen digits.
struct RealReadBack {
  double value;
  double readBack;
};

// Sets a locale with "," as decimal separator for the scope, when one is installed.
class CommaLocale {
 public:
  // The name returned by setlocale may be overwritten by the next call, so it is copied into a
  // string first. If none of the locales is installed, the current one stays and the tests still
  // run, just without the comma.
  CommaLocale() : old_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) break;
    }
  }
  // Restoring in the destructor covers an early return from a failed ASSERT as well, so the locale
  // does not reach other tests in the process.
  ~CommaLocale() { std::setlocale(LC_ALL, old_.c_str()); }

 private:
  std::string old_;
};

TEST_F(SettingsFile, RealsInGeneralNotationWithFifteenDigits) {
  // Fifteen significant digits count both sides of the point: 10000.123456789012345 keeps five
  // before it and ten after it, and the trailing zero is dropped, leaving 10000.123456789.
  const RealCase cases[] = {{9600.0, "9600"},
                            {10000.5, "10000.5"},
                            {10000.123456789012345, "10000.123456789"},
                            {4861.0000000000001, "4861"},
                            {0.1, "0.1"},
                            {1.0 / 3.0, "0.333333333333333"},
                            {-0.25, "-0.25"},
                            {1e20, "1e+20"}};
  const CommaLocale locale;  // must not leak into the file
  for (const RealCase& c : cases) {
    st_->settings.AFC = c.value;
    // Set directly, without the clamp of a load. Values such as -0.25 and 1e20 reach the file as
    // they are, which shows that a save does not correct the frequency.
    st_->settings.RXFreq[2] = c.value;
    const std::string after = SaveAndRead();
    EXPECT_TRUE(HasLine(after, std::string("AFC=") + c.text)) << c.text;
    EXPECT_TRUE(HasLine(after, std::string("RXFreq2=") + c.text)) << c.text;
  }
}

TEST_F(SettingsFile, RealsReadBackAsWritten) {
  // The second value of each pair is the first one rounded to fifteen digits: 12345.678901234567
  // comes back as 12345.6789012346, and 19199.999999999999 as 19200, which still lies within the
  // upper limit.
  const RealReadBack cases[] = {{10000.5, 10000.5},
                                {10000.123456789012345, 10000.123456789},
                                {4861.0000000000001, 4861.0},
                                {12345.678901234567, 12345.6789012346},
                                {19199.999999999999, 19200.0}};
  const CommaLocale locale;
  for (const RealReadBack& c : cases) {
    st_->settings.RXFreq[1] = c.value;
    // A whole number, because AFC is read as an integer; a saved fraction would come back as the
    // default 32.
    st_->settings.AFC = 48;
    SaveAndRead();
    LoadSettings(*st_);
    EXPECT_EQ(st_->settings.RXFreq[1], c.readBack) << c.value;
    EXPECT_EQ(st_->settings.AFC, 48.0);
  }
}

TEST_F(SettingsFile, BooleansAsOneAndZero) {
  // Any nonzero number loads as true, so the 5 is normalised to 1 by the save.
  Load("[Init]\nDualChan=5\nDualPTT=0\n");
  const std::string after = SaveAndRead();
  EXPECT_TRUE(HasLine(after, "DualChan=1"));
  EXPECT_TRUE(HasLine(after, "DualPTT=0"));
}

TEST_F(SettingsFile, SaveThenLoadGivesTheSameSettings) {
  Settings& s = st_->settings;
  // The load comes first because it resets the settings to defaults. The reference s stays valid,
  // as it names the station's own settings object.
  LoadSettings(*st_);
  s.UTCTime = true;
  s.Priority = 3;
  s.NRMonitorLines = 1234;
  s.PTT = "/dev/ttyUSB0";
  s.SndRXDevice = -1;
  s.RX_corr_PPM = -37;
  s.DisableUnit = 6;
  s.DualChan = true;
  s.Maxframe[2] = 7;
  s.IdleTime[1] = 600;
  s.ExcludeCallsigns[2] = "N0CALL,AB1CD-3";
  s.ExcludeAPRSFrmType[1] = "59";
  s.KISSOptimization[2] = true;
  // Needed for the two lines below: with Default on, BPF and LPFTap would not be saved and the
  // preset would replace them on load.
  s.Default[2] = false;
  s.BPF[2] = 12000;
  s.LPFTap[2] = 200;
  // The values are chosen to pass the corrections unchanged. Here three pairs of 45 Hz allow 4801
  // + 135 = 4936 up to 19200 - 135 = 19065.
  s.RXFreq[1] = 10200.75;
  s.RXFreq[2] = 12000;
  s.AFC = 48;
  s.TxDelay[2] = 400;
  s.NRRcvrPairs[1] = 3;
  s.RcvrShift[1] = 45;
  s.NextAgwServer = false;
  s.NextKissPort = 9001;
  s.Top = 40;
  s.Width = 1000;
  // A save takes the view flags from Waterfall2 and Monitor; the load is checked through
  // ViewWaterfall2 and ViewMonitor.
  s.Waterfall2 = true;
  s.Monitor = false;
  const std::string first = SaveAndRead();
  LoadSettings(*st_);
  EXPECT_EQ(s.PTT, "/dev/ttyUSB0");
  EXPECT_EQ(s.RXFreq[1], 10200.75);
  EXPECT_EQ(s.BPF[2], 12000);
  EXPECT_EQ(s.NextKissPort, 9001);
  EXPECT_EQ(s.KissPort, 9001);
  EXPECT_FALSE(s.AgwServer);
  EXPECT_TRUE(s.ViewWaterfall2);
  EXPECT_FALSE(s.ViewMonitor);
  EXPECT_EQ(s.ExcludedCalls[2], (ExclusionList{"N0CALL-0", "AB1CD-3"}));
  // Saving again must give the same bytes, which also covers the fields not checked one by one
  // above.
  EXPECT_EQ(SaveAndRead(), first);
}

TEST_F(SettingsFile, SaveReplacesTheFileWithoutLeftovers) {
  Load("[Init]\nPriority=1\n");
  // The save puts a new file in place of the old one, so the old permissions have to be carried
  // over; this narrow mode differs from the usual default.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  SaveAndRead();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // The settings file must be the sole entry: a temporary file left behind would show up as a
  // second name.
  EXPECT_EQ(names, std::vector<std::string>{kSettingsFileName});
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The APRS-IS passcode sends under the station's callsign: a file that holds
// one is closed to others, whether it is new or was open to them.
TEST_F(SettingsFile, AFileWithAPasscodeIsClosedToOthers) {
  // Readable by group and others, 0644 in octal. Without a passcode a save must keep this mode;
  // with one it must narrow it to the owner's 0600.
  const fs::perms open = fs::perms::owner_read | fs::perms::owner_write |
                         fs::perms::group_read | fs::perms::others_read;
  Load("[Init]\nPriority=1\n");
  fs::permissions(path_, open);
  SaveAndRead();
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, open);

  Load("[IGate]\nPasscode=12345\n");
  // Opened again after the load, so it is the save, not the way the file was created, that has to
  // remove the access.
  fs::permissions(path_, open);
  SaveAndRead();
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, SaveThroughALinkKeepsTheLink) {
  const fs::path real = dir_ / "real.ini";
  // The values live in the target, so the save has to replace real.ini. Renaming a new file over
  // the link would turn the link into a regular file and leave the target out of date.
  WriteText(real, "[Init]\nPriority=1\n");
  const fs::path link = dir_ / "link.ini";
  fs::create_symlink(real, link);
  st_->settingsPath = link.string();
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.Priority, 1);
  st_->settings.Priority = 3;
  ASSERT_FALSE(SaveSettings(*st_).has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(HasLine(ReadText(real), "Priority=3"));
}

TEST_F(SettingsFile, SaveThroughADanglingLinkCreatesItsTarget) {
  // link.ini -> chain.ini -> sub/real.ini, the last one not there yet; relative
  // links resolve from the directory of the link.
  fs::create_directory(dir_ / "sub");
  // The targets are given as relative text, so they are found from dir_ and not from the directory
  // the test runs in. Both links exist although the last target does not.
  fs::create_symlink("sub/real.ini", dir_ / "chain.ini");
  fs::create_symlink("chain.ini", dir_ / "link.ini");
  st_->settingsPath = (dir_ / "link.ini").string();
  LoadSettings(*st_);
  st_->settings.Priority = 3;
  // The save has to follow the whole chain before it creates anything; stopping early would
  // replace chain.ini or link.ini with a regular file.
  ASSERT_FALSE(SaveSettings(*st_).has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.ini"));
  EXPECT_TRUE(HasLine(ReadText(dir_ / "sub" / "real.ini"), "Priority=3"));
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.Priority, 3);
}

TEST_F(SettingsFile, LinkInPlaceOfTheTemporaryFileIsNotFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  WriteText(elsewhere, "keep");
  // The temporary file has the settings path with .tmp added. Writing through a link of that name
  // would overwrite elsewhere.txt, so the save must put its own file there instead.
  fs::create_symlink(elsewhere, path_.string() + ".tmp");
  st_->settings.Priority = 1;
  EXPECT_TRUE(HasLine(SaveAndRead(), "Priority=1"));
  EXPECT_EQ(ReadText(elsewhere), "keep");
  // If the link itself had been renamed into place, the settings path would now be a link to
  // elsewhere.txt.
  EXPECT_FALSE(fs::is_symlink(path_));
  // symlink_status looks at the link itself; plain exists() follows links and would miss one whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_.string() + ".tmp")));
}

TEST_F(SettingsFile, ByteOrderMarkStaysAtTheStart) {
  Load("\xEF\xBB\xBF[Init]\nPriority=1\n");
  st_->settings.Priority = 3;
  const std::string after = SaveAndRead();
  // 31 characters are the 3 bytes of the mark, 7 for the header line, 11 for Priority=3 and 10 for
  // UTCTime=0, each with its newline. The new key follows the one already in the section.
  EXPECT_EQ(after.substr(0, 31), "\xEF\xBB\xBF[Init]\nPriority=3\nUTCTime=0\n");
  EXPECT_TRUE(HasLine(after, "Priority=3"));
  // If the mark were taken as part of the header, the section would go unrecognised and a second
  // [Init] would be added later in the file.
  EXPECT_EQ(after.find("\n[Init]"), std::string::npos);
}

// ---- failed saves keep the old file and say why ----

TEST_F(SettingsFile, SaveToADirectoryFails) {
  fs::create_directory(path_);
  // The file inside shows afterwards that the directory was neither emptied nor replaced.
  WriteText(path_ / "inside", "keep");
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"" + path_.string() +
                        "\": the path is a directory.");
  EXPECT_EQ(ReadText(path_ / "inside"), "keep");
}

TEST_F(SettingsFile, SaveBelowAFileFails) {
  const fs::path notDir = dir_ / "plain";
  WriteText(notDir, "x");
  // The parent of the settings path is a regular file, so nothing can be created below it. The
  // check looks for the general wording only, not the exact reason.
  st_->settingsPath = (notDir / kSettingsFileName).string();
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("could not be saved"), std::string::npos);
  EXPECT_EQ(ReadText(notDir), "x");
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
  const std::string old = "[Init]\nPriority=1\n; precious comment\n";
  Load(old);
  st_->settings.Priority = 3;
  // Block the temporary file's name.
  const fs::path temp = fs::path(path_.string() + ".tmp");
  // A directory cannot be opened for writing or replaced by a file, so creating the temporary file
  // fails before the old settings are touched. The save must report this and leave the directory
  // there.
  fs::create_directory(temp);
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"" + path_.string() +
                        "\": the temporary file \"" + temp.string() + "\" could not be created.");
  EXPECT_EQ(ReadText(path_), old);
  EXPECT_TRUE(fs::is_directory(temp));
}

TEST_F(SettingsFile, ReadOnlyFileIsNotReplaced) {
  const std::string old = "[Init]\nPriority=1\n";
  Load(old);
  // Renaming over a file needs write permission on the directory, not on the file, so the save
  // would succeed if it did not look at the file's own permissions first.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read);
  st_->settings.Priority = 3;
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"" + path_.string() +
                        "\": the file is read-only.");
  EXPECT_EQ(ReadText(path_), old);
}

TEST_F(SettingsFile, SaveWithoutAPathFails) {
  st_->settingsPath.clear();
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"\": no file is named.");
  // An empty path with the temporary suffix added would name .tmp in the working directory, so the
  // save has to stop before it builds that name.
  EXPECT_FALSE(fs::exists(".tmp"));
}

TEST_F(SettingsFile, ReadOnlyDirectoryKeepsTheOldFile) {
  const std::string old = "[Init]\nPriority=1\n";
  Load(old);
  // The directory can still be listed and entered, but no file can be created in it, so a save
  // that goes through a temporary file cannot begin.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not bound by these permissions. The probe file tells whether they hold for this user;
  // if it can be created, the test has nothing to show.
  if (std::ofstream(dir_ / "probe")) GTEST_SKIP() << "permissions are not enforced for this user";
  st_->settings.Priority = 3;
  EXPECT_TRUE(SaveSettings(*st_).has_value());
  EXPECT_EQ(ReadText(path_), old);
}

TEST_F(SettingsFile, UnreadableOldFileIsNotReplaced) {
  // The [Mine] section is unknown to the program. A save that cannot read the old lines cannot
  // carry it over, so it must fail rather than write a file without it.
  const std::string old = "[Init]\nPriority=1\n[Mine]\nkeep=1\n";
  WriteText(path_, old);
  fs::permissions(path_, fs::perms::none);
  if (std::ifstream(path_)) {
    // Made accessible again before the skip, as the test ends here.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    GTEST_SKIP() << "permissions are not enforced for this user";
  }
  LoadSettings(*st_);  // unreadable: defaults
  EXPECT_EQ(st_->settings.Priority, 2);
  const auto error = SaveSettings(*st_);
  // Restored before the checks so that ReadText can read the file and a failed ASSERT does not
  // leave it locked.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("could not be read"), std::string::npos);
  EXPECT_EQ(ReadText(path_), old);
}

// ---- paths that name no regular file are never opened or replaced ----

enum class Odd { Fifo, LinkLoop, CharDevice };

// The reason is the part shared by the load notice and the save error; the test adds the different
// text around it.
struct OddPathCase {
  const char* name;
  Odd kind;
  const char* reason;
};

void PrintTo(const OddPathCase& c, std::ostream* os) { *os << c.name; }

class SettingsOddPath : public SettingsFile, public ::testing::WithParamInterface<OddPathCase> {
 protected:
  // Makes the odd thing at path_; false when this system does not allow it.
  bool MakeOddPath() {
    switch (GetParam().kind) {
      case Odd::Fifo:
        // Creating a FIFO may be refused by the file system; false then leads to a skip, not a
        // failure.
        return ::mkfifo(path_.c_str(), 0644) == 0;
      case Odd::LinkLoop:
        // Links from path_ to b.ini and back, so following them never reaches a file. Unlike the
        // calls for the other kinds, a failure here throws.
        fs::create_symlink("b.ini", path_);
        fs::create_symlink(kSettingsFileName, dir_ / "b.ini");
        return true;
      // Making a device node normally needs privileges, so for ordinary users this case is
      // skipped.
      case Odd::CharDevice:
        // A null device of our own: the system's is never put at risk here.
        return ::mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    // Reached only for a value outside the enumerators, since each case returns.
    return false;
  }
  // What is at path_ and beside it, to compare before and after.
  std::string Describe() const {
    std::string d;
    for (const auto& e : fs::directory_iterator(dir_)) {
      // symlink_status does not follow links, so the entries of a loop can be described too, and
      // the link target is added to notice a link that was redirected.
      const auto type = fs::symlink_status(e.path()).type();
      d += e.path().filename().string() + ":" + std::to_string(static_cast<int>(type));
      if (type == fs::file_type::symlink) d += "->" + fs::read_symlink(e.path()).string();
      d += " ";
    }
    return d;
  }
};

TEST_P(SettingsOddPath, LoadsDefaultsWithANoticeAndSaveLeavesItAsItWas) {
  if (!MakeOddPath()) GTEST_SKIP() << "cannot make " << GetParam().name << " here";
  const std::string before = Describe();
  // A FIFO without a writer would block an open for reading: the load must
  // come back at once.
  LoadSettings(*st_);
  EXPECT_EQ(st_->settings.Priority, 2);
  // An ASSERT, because the next line reads the first notice and there may be none.
  ASSERT_EQ(platform_.ui.notices.size(), 1u);
  EXPECT_EQ(platform_.ui.notices[0], "The settings could not be read from \"" + path_.string() +
                                         "\": " + GetParam().reason + "; the defaults are used.");

  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"" + path_.string() + "\": " +
                        GetParam().reason + ".");
  // Names, types and link targets must be the same as before, so a replaced path or a leftover
  // temporary file would both show.
  EXPECT_EQ(Describe(), before);  // nothing replaced, no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsOddPath,
    ::testing::Values(OddPathCase{"Fifo", Odd::Fifo, "the path is a FIFO, not a file"},
                      OddPathCase{"LinkLoop", Odd::LinkLoop, "the path is a loop of symbolic links"},
                      OddPathCase{"CharDevice", Odd::CharDevice,
                                  "the path is a character device, not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, SaveThroughALinkToAFifoNamesTheFifo) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(fifo, path_);
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  // The message names the FIFO the link leads to, not the link: the save resolves links first and
  // checks what it finds.
  EXPECT_EQ(*error, "The settings could not be saved to \"" + fifo.string() +
                        "\": the path is a FIFO, not a file.");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(path_));
}

TEST_F(SettingsFile, SystemNullDeviceIsRefused) {
  // Only once a null device of our own is refused is the system's tried: a
  // save that replaced what it names would replace /dev/null.
  if (::mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here to try first";
  // These two ASSERTs guard the rest of the test: if the device made here is accepted or replaced,
  // the test stops before it turns to the system's own.
  ASSERT_TRUE(SaveSettings(*st_).has_value());
  ASSERT_TRUE(fs::is_character_file(path_));
  if (!fs::is_character_file("/dev/null")) GTEST_SKIP() << "/dev/null is not a device here";
  st_->settingsPath = "/dev/null";
  LoadSettings(*st_);
  // Reading the device would only give an empty text; it is refused as no regular file, and the
  // default 2 stays.
  EXPECT_EQ(st_->settings.Priority, 2);
  const auto error = SaveSettings(*st_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "The settings could not be saved to \"/dev/null\": the path is a character "
                    "device, not a file.");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The refusal has to come before the temporary file is created, or one would be left in /dev.
  EXPECT_FALSE(fs::exists("/dev/null.tmp"));
}

TEST_F(SettingsFile, MissingFileLoadsWithoutANotice) {
  LoadSettings(*st_);
  // A missing file is the normal state before the first save, so it gives no notice, unlike a path
  // that exists but cannot be read as a file.
  EXPECT_TRUE(platform_.ui.notices.empty());
  Load("[Init]\nPriority=1\n");
  EXPECT_TRUE(platform_.ui.notices.empty());
}

// ---- path ----

TEST(SettingsPath, FileBesideTheExecutable) {
  // A separator is added only where the folder lacks one, so "/" does not give two. An empty
  // folder gives the bare name, which is relative; adding a separator there would point to the
  // root.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/tonewright/", "/opt/tonewright/tw-velta-9k6.ini"},
      {"/opt/tonewright", "/opt/tonewright/tw-velta-9k6.ini"},
      {"/", "/tw-velta-9k6.ini"},
      {"", "tw-velta-9k6.ini"}};
  for (const auto& [dir, path] : cases) EXPECT_EQ(DefaultSettingsPath(dir), path) << dir;
}

}  // namespace
}  // namespace tw
