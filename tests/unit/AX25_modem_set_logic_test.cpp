/*
 * Drives the modem dialog's logic without a window: settings become a form, the form is edited and
 * refreshed as the widgets would do it, and applying it checks, stores, saves and redesigns the
 * filters. The tests load a station from settings text, change form fields, then look at the live
 * settings, the saved file, the messages shown and the filter bank. A refresh replaces the filter
 * texts, so tests that need both refresh first and type afterwards. Channels are numbered from 1,
 * with channel A at index 1 and channel B at index 2.
 */
#include "ui/logic/AX25_modem_set_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DialogStation;
using Filters = std::array<std::string, kModemFilterEdits>;

// The order is receive band-pass width, transmit band-pass width, low-pass width, band-pass taps,
// low-pass taps, the same order the kBpfWidth to kLpfTaps indexes select.
const Filters kPresetShown{"19200", "20000", "7200", "128", "64"};

// Channel A has its preset switched off and carries its own filter values, while channel B has no
// Default2 key and so stays on the preset. The text is also compared with the saved file after
// failed applies, so it must stay exactly as a test expects to read it back.
const char* const kOwnFiltersA =
    "[Modem]\nDefault1=0\nBPF1=15000\nTXBPF1=16000\nLPF1=6000\nBPFTap1=200\nLPFTap1=100\n"
    "TxDelay1=300\nTxTail1=40\nTxDelay2=120\nNRRcvrPairs1=1\nRcvrShift1=20\n"
    "PreEmphasisDB2=2\nPreEmphasisAll2=1\nFX25Check2=64\n[AX25_A]\nNonAX25Frm=0\nBitRecovery=1\n"
    "[AX25_B]\nKISSOptimization=1\n";

// The two channels are given different keys, so a value read from the wrong channel shows up. Keys
// that are absent check the defaults: channel B has no RcvrShift2 and shows 30, channel A has no
// FX25Check1 and shows entry 0.
TEST(ModemFill, EachChannelFromItsSettings) {
  DialogStation d(kOwnFiltersA);
  const ModemForm f = FillModemForm(d.settings());
  const ModemChannelForm& a = f.ch[1];
  const ModemChannelForm& b = f.ch[2];
  EXPECT_EQ(a.filter, (Filters{"15000", "16000", "6000", "200", "100"}));
  EXPECT_TRUE(a.filterEnabled);
  EXPECT_EQ(b.filter, kPresetShown);
  EXPECT_FALSE(b.filterEnabled);
  EXPECT_EQ(a.txDelay, "300");
  EXPECT_EQ(a.txTail, "40");
  EXPECT_EQ(b.txDelay, "120");
  EXPECT_EQ(a.addRx, "1");
  EXPECT_EQ(a.addRxShift, "20");
  EXPECT_EQ(b.addRxShift, "30");
  // The form's flag is the opposite of the stored one: NonAX25Frm=0 ticks the filter for A, and B,
  // without the key, is left unticked.
  EXPECT_TRUE(a.nonAx25Filter);
  EXPECT_FALSE(b.nonAx25Filter);
  EXPECT_EQ(a.bitRecovery, 1);
  EXPECT_EQ(a.fx25Check, 0);
  // The form holds the position in the list, not the stored number, so 64 shows as entry 3.
  EXPECT_EQ(b.fx25Check, 3);
  EXPECT_TRUE(b.kissOptimization);
  EXPECT_EQ(b.preEmphasis, 2);
  // The per-channel emphasis choice is greyed when PreEmphasisAll is set, as it is for channel B.
  EXPECT_TRUE(a.preEmphasisEnabled);
  EXPECT_FALSE(b.preEmphasisEnabled);
}

// Refreshing changes the form and leaves the settings alone. That is why channel A's 15000 comes
// back after the preset was ticked and cleared again.
TEST(ModemRefresh, DefaultSettingsShowThePresetGreyedAndClearingShowsTheStoredValues) {
  DialogStation d(kOwnFiltersA);
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].defaultSettings = true;
  RefreshFilterFields(f, d.settings());
  EXPECT_EQ(f.ch[1].filter, kPresetShown);
  EXPECT_FALSE(f.ch[1].filterEnabled);
  f.ch[1].defaultSettings = false;
  f.ch[2].defaultSettings = false;
  RefreshFilterFields(f, d.settings());
  EXPECT_EQ(f.ch[1].filter, (Filters{"15000", "16000", "6000", "200", "100"}));
  // Channel B's stored values are the preset the load gave it.
  EXPECT_EQ(f.ch[2].filter, kPresetShown);
  EXPECT_TRUE(f.ch[2].filterEnabled);
}

// The emphasis refresh gets no settings and leaves the filter texts as they are, while the filter
// refresh writes them again from the settings. Running the filter refresh on an unrelated click
// would therefore throw away what the user has typed.
TEST(ModemRefresh, TypedTextSurvivesTheEmphasisRefreshButNotTheFilterRefresh) {
  DialogStation d(kOwnFiltersA);
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].filter[kBpfWidth] = "12345";
  f.ch[1].preEmphasisAll = true;
  RefreshEmphasisFields(f);
  EXPECT_EQ(f.ch[1].filter[kBpfWidth], "12345");
  EXPECT_FALSE(f.ch[1].preEmphasisEnabled);
  RefreshFilterFields(f, d.settings());
  EXPECT_EQ(f.ch[1].filter[kBpfWidth], "15000");
}

// Starts with a bad value in all 22 edits and mends them one at a time in table order. An apply
// stops at the first bad edit with a single warning, so the warning seen in each round shows which
// check comes next.
TEST(ModemApply, EditChecksInOrderWithTheirWarnings) {
  using Edit = std::function<std::string&(ModemForm&)>;
  struct Case {
    Edit edit;
    const char* warning;
  };
  // The captures are by value because the returned function outlives this call. The written return
  // type matters: without it the inner lambda would return a copy of the string, and the test
  // could not change the form through it.
  const auto filter = [](int ch, int k) -> Edit {
    return [ch, k](ModemForm& f) -> std::string& { return f.ch[ch].filter[k]; };
  };
  // The row order is the expected order of the checks. Several texts are the same for both
  // channels, but a swap still shows: if channel B's BPF were checked before channel A's TXBPF,
  // its remaining "x" would give the BPF warning in the TXBPF round.
  const std::vector<Case> cases = {
      {[](ModemForm& f) -> std::string& { return f.ch[1].txDelay; },
       "Check TXDelay value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[1].txTail; },
       "Check TXTail Taps value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].txDelay; },
       "Check TXDelay Taps value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].txTail; },
       "Check TXTail Taps value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[1].addRx; },
       "Check Additional receivers value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[1].addRxShift; },
       "Check Additional receivers shift value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].addRx; },
       "Check Additional receivers value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].addRxShift; },
       "Check Additional receivers shift value, must be integer number!"},
      {filter(1, kBpfWidth), "Check BPF value, must be integer number!"},
      {filter(1, kTxBpfWidth), "Check TXBPF value, must be integer number!"},
      {filter(1, kLpfWidth), "Check LPF value, must be integer number!"},
      {filter(1, kBpfTaps), "Check BPF Taps value, must be integer number!"},
      {filter(1, kLpfTaps), "Check LPF Taps value, must be integer number!"},
      // Channel B's filter edits are greyed (preset) and still checked.
      {filter(2, kBpfWidth), "Check BPF value, must be integer number!"},
      {filter(2, kTxBpfWidth), "Check TXBPF value, must be integer number!"},
      {filter(2, kLpfWidth), "Check LPF value, must be integer number!"},
      {filter(2, kBpfTaps), "Check BPF Taps value, must be integer number!"},
      {filter(2, kLpfTaps), "Check LPF Taps value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[1].window128; },
       "Check Window 2.2 value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[1].paclen; },
       "Check PACLEN value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].window128; },
       "Check Window 2.2 value, must be integer number!"},
      {[](ModemForm& f) -> std::string& { return f.ch[2].paclen; },
       "Check PACLEN value, must be integer number!"},
  };
  DialogStation d(kOwnFiltersA);
  const ModemForm filled = FillModemForm(d.settings());
  // Every edit bad: each case's warning comes only once the earlier ones are mended.
  ModemForm f = filled;
  for (const Case& c : cases) c.edit(f) = "x";
  for (const Case& c : cases) {
    // Clearing here lets the next checks see this round's message alone.
    d.fakes.ui.messages.clear();
    EXPECT_FALSE(ApplyModemForm(*d.st, f));
    EXPECT_THAT(d.MessageTexts(), ElementsAre(c.warning));
    EXPECT_EQ(d.fakes.ui.messages[0].kind, MessageKind::Warning);
    // The accessor takes a form that can be changed, hence the cast; filled is read through it and
    // not written.
    c.edit(f) = c.edit(const_cast<ModemForm&>(filled));
  }
  // After all the failed rounds the file and the live settings are as they were, so the checks run
  // before anything is stored.
  EXPECT_EQ(d.SavedText(), kOwnFiltersA);
  EXPECT_EQ(d.settings().TxDelay[1], 300);
  d.fakes.ui.messages.clear();
  EXPECT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_THAT(d.MessageTexts(), IsEmpty());
}

// The form is passed by reference and gets the trimmed text back, so the dialog shows "400" where
// "  400 " was typed, and the same text is what gets converted and stored.
TEST(ModemApply, BlanksAreTrimmedAndWrittenBack) {
  DialogStation d(kOwnFiltersA);
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].txDelay = "  400 ";
  f.ch[1].filter[kLpfTaps] = " 90";
  EXPECT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_EQ(f.ch[1].txDelay, "400");
  EXPECT_EQ(f.ch[1].filter[kLpfTaps], "90");
  EXPECT_EQ(d.settings().TxDelay[1], 400);
  EXPECT_EQ(d.settings().LPFTap[1], 90);
}

// What is typed, what is stored: widths in 16 bits, then the range corrections.
TEST(ModemApply, StoredInTheSettingsWidthThenCorrected) {
  // One typed value, with the preset on or off, and the text expected under key in the saved
  // [Modem] section.
  struct Case {
    bool defaultSettings;
    std::function<void(ModemChannelForm&)> edit;
    const char* key;
    const char* saved;
  };
  const auto filterEdit = [](int k, const char* text) {
    return [k, text](ModemChannelForm& c) { c.filter[k] = text; };
  };
  // The number is first cut to the width of its setting and then corrected. 70000 keeps its low 16
  // bits, 70000 - 65536 = 4464, and 65536 becomes 0 and is raised to 1. 258 receivers become 258 -
  // 256 = 2, which is in range, while 9 is not and falls back to 0. Taps and widths are pulled to
  // the nearest limit instead, such as 600 to 512. The filter rows need the preset off, since
  // those keys are not written with it on.
  const std::vector<Case> cases = {
      {false, filterEdit(kBpfTaps, "2000"), "BPFTap1", "1024"},
      {false, filterEdit(kLpfTaps, "4"), "LPFTap1", "8"},
      {false, filterEdit(kLpfTaps, "600"), "LPFTap1", "512"},
      {false, filterEdit(kBpfWidth, "30000"), "BPF1", "24000"},
      {false, filterEdit(kTxBpfWidth, "0"), "TXBPF1", "1"},
      {false, filterEdit(kLpfWidth, "70000"), "LPF1", "4464"},
      {true, [](ModemChannelForm& c) { c.addRx = "9"; }, "NRRcvrPairs1", "0"},
      {true, [](ModemChannelForm& c) { c.addRx = "258"; }, "NRRcvrPairs1", "2"},
      {true, [](ModemChannelForm& c) { c.addRxShift = "150"; }, "RcvrShift1", "30"},
      {true, [](ModemChannelForm& c) { c.txDelay = "0"; }, "TxDelay1", "1"},
      {true, [](ModemChannelForm& c) { c.txTail = "65536"; }, "TxTail1", "1"},
      {false, [](ModemChannelForm& c) { c.txDelay = "0"; }, "TxDelay1", "1"},
  };
  for (const Case& c : cases) {
    // A new station for each row keeps one correction from carrying over into the next.
    DialogStation d;
    ModemForm f = FillModemForm(d.settings());
    f.ch[1].defaultSettings = c.defaultSettings;
    // The refresh must come before the edit, because it would overwrite the typed filter text.
    RefreshFilterFields(f, d.settings());
    c.edit(f.ch[1]);
    ASSERT_TRUE(ApplyModemForm(*d.st, f)) << c.key;
    EXPECT_EQ(d.SavedValue("Modem", c.key), c.saved) << c.key << " " << c.defaultSettings;
  }
}

TEST(ModemApply, DefaultSettingsKeepThePresetWhateverTheEditsSay) {
  DialogStation d;
  ModemForm f = FillModemForm(d.settings());
  // These are well-formed numbers, so the checks let them pass and the preset itself has to
  // override them.
  f.ch[1].filter = {"1000", "1000", "1000", "16", "16"};
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  const Settings& s = d.settings();
  EXPECT_EQ(s.BPF[1], 19200);
  EXPECT_EQ(s.TXBPF[1], 20000);
  EXPECT_EQ(s.LPF[1], 7200);
  EXPECT_EQ(s.BPFTap[1], 128);
  EXPECT_EQ(s.LPFTap[1], 64);
  // Written only for a channel without the preset.
  EXPECT_EQ(d.SavedValue("Modem", "BPF1"), "");
}

// The filter fields are not refreshed after the tick, so the form still holds 15000 and the other
// typed values. The preset that ends up in the settings therefore comes from applying the form,
// not from its texts.
TEST(ModemApply, TickingDefaultSettingsAppliesThePreset) {
  DialogStation d(kOwnFiltersA);
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].defaultSettings = true;
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_EQ(d.settings().BPF[1], 19200);
  EXPECT_EQ(d.settings().BPFTap[1], 128);
  EXPECT_EQ(d.SavedValue("Modem", "Default1"), "1");
}

// List position and modem type are mapped in both directions. A position or type outside the four
// known ones, including -1 for no selection, falls back to 0, the first entry.
TEST(ModemMode, EntriesMapToTheirModemTypes) {
  EXPECT_THAT(kModemTypeNames, ElementsAre(std::string("VELTA-9600"), std::string("AFSK-1200"),
                                           std::string("AFSK-300"), std::string("FSK-9600")));
  EXPECT_EQ(ModemTypeOfEntry(0), 0);
  EXPECT_EQ(ModemTypeOfEntry(1), 1);
  EXPECT_EQ(ModemTypeOfEntry(2), 2);
  EXPECT_EQ(ModemTypeOfEntry(3), 3);
  EXPECT_EQ(ModemTypeOfEntry(-1), 0);
  EXPECT_EQ(ModemTypeOfEntry(9), 0);
  EXPECT_EQ(ModemTypeEntry(3), 3);
  EXPECT_EQ(ModemTypeEntry(1), 1);
  EXPECT_EQ(ModemTypeEntry(0), 0);
  EXPECT_EQ(ModemTypeEntry(7), 0);
}

// The refresh takes the modem type from the form, so the new preset shows before anything is
// stored. The band is 9600 wide and is centred at 4800, which makes it run from 0 to 9600. The
// four extra receiver pairs do not move the frequency away from there, and the box is told about
// the change from 12000.
TEST(ModemApply, ChoosingFsk9600ShowsAndAppliesItsPresetAndCentresItsBand) {
  DialogStation d("[Modem]\nRXFreq1=12000\n");
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].modemType = 3;
  RefreshFilterFields(f, d.settings());
  EXPECT_EQ(f.ch[1].filter, (Filters{"9600", "9600", "6500", "128", "32"}));
  f.ch[1].addRx = "4";
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  const Settings& s = d.settings();
  EXPECT_EQ(s.ModemType[1], 3);
  EXPECT_EQ(s.LPF[1], 6500);
  EXPECT_EQ(s.LPFTap[1], 32);
  EXPECT_EQ(s.RXFreq[1], 4800);
  EXPECT_EQ(d.fakes.ui.rxFreqShown[1], 4800);
  EXPECT_EQ(d.SavedValue("Modem", "ModemType1"), "3");
  EXPECT_EQ(d.SavedValue("Modem", "RXFreq1"), "4800");
}

// A station whose settings file sets a rate too low for the modem chosen is
// told so when the dialog applies it.
TEST(ModemApply, AModemTheSampleRateCannotCarryIsSaid) {
  // The first apply, with the modem the file names, gives no message, so the two expected later
  // come from the change of modem. 8000 Hz holds frequencies up to half the rate, 4000 Hz, which
  // is below the 9600 Hz the signal reaches.
  DialogStation d("[Init]\nRXSampleRate=8000\nTXSampleRate=8000\n[Modem]\nModemType1=1\n");
  ModemForm f = FillModemForm(d.settings());
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_TRUE(d.fakes.ui.messages.empty());
  f.ch[1].modemType = 3;
  RefreshFilterFields(f, d.settings());
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  std::vector<std::string> said;
  for (const auto& m : d.fakes.ui.messages) said.push_back(m.text);
  const std::string why =
      " cannot carry FSK-9600 on channel A: its signal reaches 9600 Hz, and 8000 Hz holds "
      "frequencies up to 4000 Hz";
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Input sampled at 8000 Hz (RXSampleRate)" + why +
                          "; nothing is received on channel A",
                      "Output sampled at 8000 Hz (TXSampleRate)" + why +
                          "; what channel A sends cannot be received"}));
  // The messages inform but do not refuse: the apply succeeds and the choice is saved.
  EXPECT_EQ(d.SavedValue("Modem", "ModemType1"), "3");
}

// The receivers next to the main one need room too, so the frequency is kept away from both ends
// of the band. Channel A needs 4800 + 2 * 30 = 4860 and is moved to 4861, one above it. Channel B
// needs 4800 + 1 * 100 = 4900 below half the 48000 Hz rate and is moved to 24000 - 4900 = 19100.
// The transmit frequency moves along.
TEST(ModemApply, MoreReceiversMoveTheFrequencyIntoItsLimitsAndTheBoxShowsIt) {
  DialogStation d("[Modem]\nRXFreq1=4801\nRXFreq2=19200\n");
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].addRx = "2";  // spread 4800 + 60
  f.ch[2].addRx = "1";
  f.ch[2].addRxShift = "100";
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  const Settings& s = d.settings();
  EXPECT_EQ(s.RXFreq[1], 4861);
  EXPECT_EQ(s.TxFreq[1], 4861);
  EXPECT_EQ(s.RXFreq[2], 19100);
  EXPECT_EQ(d.fakes.ui.rxFreqShown[1], 4861);
  EXPECT_EQ(d.fakes.ui.rxFreqShown[2], 19100);
  EXPECT_EQ(d.SavedValue("Modem", "RXFreq1"), "4861");
  // The receivers are designed around the moved frequency.
  EXPECT_EQ(d.st->filters.RxBandPassCount[1], 5);
}

// Connected mode per channel: version, window, selective reject, length.
TEST(ModemApply, ConnectedModeSettingsPerChannel) {
  // Channel A has no section and shows the defaults, while channel B differs in each of the four
  // values. Version entry 0 stands for "2.0" and entry 1 for "2.2".
  DialogStation d("[AX25_B]\nMaxVersion=2.0\nSREJ=0\nMaxframe128=16\nPaclen=128\n");
  ModemForm f = FillModemForm(d.settings());
  EXPECT_EQ(f.ch[1].ax25Version, 1);
  EXPECT_EQ(f.ch[1].window128, "32");
  EXPECT_TRUE(f.ch[1].srej);
  EXPECT_EQ(f.ch[1].paclen, "256");
  EXPECT_EQ(f.ch[2].ax25Version, 0);
  EXPECT_EQ(f.ch[2].window128, "16");
  EXPECT_FALSE(f.ch[2].srej);
  EXPECT_EQ(f.ch[2].paclen, "128");
  f.ch[1].ax25Version = 0;
  f.ch[1].srej = false;
  f.ch[1].window128 = "127";
  f.ch[1].paclen = "3000";  // out of range: the default
  f.ch[2].ax25Version = 1;
  // The fallback is the default of 32, not the 16 this channel had stored before.
  f.ch[2].window128 = "0";  // out of range: the default
  f.ch[2].paclen = "64";
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_EQ(d.SavedValue("AX25_A", "MaxVersion"), "2.0");
  EXPECT_EQ(d.SavedValue("AX25_A", "SREJ"), "0");
  EXPECT_EQ(d.SavedValue("AX25_A", "Maxframe128"), "127");
  EXPECT_EQ(d.SavedValue("AX25_A", "Paclen"), "256");
  EXPECT_EQ(d.SavedValue("AX25_B", "MaxVersion"), "2.2");
  EXPECT_EQ(d.SavedValue("AX25_B", "Maxframe128"), "32");
  EXPECT_EQ(d.SavedValue("AX25_B", "Paclen"), "64");
  EXPECT_EQ(d.settings().Paclen[2], 64);
}

// Changes a different set of flags on each channel, so a flag saved under the wrong section or
// suffix is noticed. FX25 entry 2 is stored as 32, while the IL2P entry is stored as its own
// number.
TEST(ModemApply, FlagsAreStoredAndNonAx25FilterSavedInverted) {
  DialogStation d;
  ModemForm f = FillModemForm(d.settings());
  f.ch[1].nonAx25Filter = true;
  f.ch[2].kissOptimization = true;
  f.ch[2].preEmphasisAll = true;
  f.ch[2].preEmphasis = 1;
  f.ch[2].bitRecovery = 1;
  f.ch[1].fx25Check = 2;
  f.ch[2].il2p = 2;
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_EQ(d.SavedValue("Modem", "IL2P1"), "0");
  EXPECT_EQ(d.SavedValue("Modem", "IL2P2"), "2");
  EXPECT_EQ(FillModemForm(d.settings()).ch[2].il2p, 2);
  EXPECT_EQ(d.settings().FX25Check[1], 32);
  EXPECT_EQ(d.settings().FX25Check[2], 0);
  EXPECT_EQ(d.SavedValue("Modem", "FX25Check1"), "32");
  EXPECT_EQ(d.SavedValue("Modem", "FX25Check2"), "0");
  EXPECT_FALSE(d.settings().NonAX25Frm[1]);
  EXPECT_EQ(d.SavedValue("AX25_A", "NonAX25Frm"), "0");
  EXPECT_EQ(d.SavedValue("AX25_B", "NonAX25Frm"), "1");
  EXPECT_EQ(d.SavedValue("AX25_B", "KISSOptimization"), "1");
  EXPECT_EQ(d.SavedValue("AX25_B", "BitRecovery"), "1");
  EXPECT_EQ(d.SavedValue("Modem", "PreEmphasisAll2"), "1");
  EXPECT_EQ(d.SavedValue("Modem", "PreEmphasisDB2"), "1");
}

// The filters after "Ok" are those a station loading the saved file designs,
// and neither sound nor PTT is touched.
TEST(ModemApply, FiltersRedesignedAsTheSavedFileLoadsThemWithoutTouchingSoundOrPtt) {
  // The log collects what the sound and serial fakes are asked to do, so an empty log after the
  // apply shows that neither was used. Both channels are changed: B gets its own filters and A an
  // extra receiver pair.
  DialogStation d("[Init]\nPTT=COM1\n[Modem]\nDefault2=0\nRXFreq2=11000\n");
  ModemForm f = FillModemForm(d.settings());
  f.ch[2].filter = {"8000", "9000", "3000", "300", "40"};
  f.ch[1].addRx = "1";
  ASSERT_TRUE(ApplyModemForm(*d.st, f));
  EXPECT_THAT(d.log, IsEmpty());
  EXPECT_TRUE(d.serial.line.open);
  EXPECT_TRUE(d.st->sound.InputOpen);

  // The second station knows nothing but the saved text. The coefficients are compared exactly, so
  // a value used in the design but missing from the file, or corrected differently on loading,
  // makes the two differ.
  DialogStation fresh(d.SavedText(), false);
  const FilterBank& got = d.st->filters;
  const FilterBank& want = fresh.st->filters;
  for (int ch = 1; ch <= 2; ++ch) {
    EXPECT_EQ(got.RxBandPassTaps[ch], want.RxBandPassTaps[ch]);
    EXPECT_EQ(got.RxBandPassCoef[ch], want.RxBandPassCoef[ch]) << ch;
    EXPECT_EQ(got.TxBandPassCoef[ch], want.TxBandPassCoef[ch]) << ch;
    EXPECT_EQ(got.RxLowPassCoef[ch], want.RxLowPassCoef[ch]) << ch;
    EXPECT_EQ(got.InterpCoef[ch], want.InterpCoef[ch]) << ch;
  }
  // Equal filters alone would also pass if both stations ignored the typed taps, so the counts are
  // checked as well.
  EXPECT_EQ(got.RxBandPassTaps[2], 300);
  EXPECT_EQ(got.RxLowPassTaps[2], 40);
}

// The coefficients are handed out as a pointer into the station's own filter bank, not as a copy,
// so they must not be used past a redesign. The transmit filter has 256 taps although BPFTap2 is
// 300, and its rate includes the correction: 48000 * (1 + 10e-6) = 48000.48. Channel A still has
// the preset's 64 low-pass taps.
TEST(ModemShow, TheDesignedSetsWithTheirTapsAndRates) {
  DialogStation d("[Init]\nTX_corr_PPM=10\n[Modem]\nDefault2=0\nBPFTap2=300\nLPFTap2=40\n");
  const FilterToShow bpf = DesignedFilter(*d.st, 2, ModemFilter::RxBandPass);
  EXPECT_EQ(bpf.coefs, d.st->filters.RxBandPassCoef[2][0].data());
  EXPECT_EQ(bpf.taps, 300);
  EXPECT_EQ(bpf.sampleRate, 48000);
  const FilterToShow tx = DesignedFilter(*d.st, 2, ModemFilter::TxBandPass);
  EXPECT_EQ(tx.coefs, d.st->filters.TxBandPassCoef[2].data());
  EXPECT_EQ(tx.taps, 256);
  EXPECT_DOUBLE_EQ(tx.sampleRate, 48000.48);
  const FilterToShow lpf = DesignedFilter(*d.st, 1, ModemFilter::RxLowPass);
  EXPECT_EQ(lpf.coefs, d.st->filters.RxLowPassCoef[1].data());
  EXPECT_EQ(lpf.taps, 64);
}

}  // namespace
}  // namespace tw
