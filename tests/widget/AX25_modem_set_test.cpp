// The Modem settings dialog filled from a settings file, edited with key
// clicks, confirmed, and the saved file read back; the "Show" buttons' view.
#include "ui/AX25_modem_set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"
#include "modal_dialogs.h"
#include "tab_order.h"
#include "widget_app.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DialogStation;

// Drives the modem settings dialog with key presses and mouse clicks on widgets found by object
// name, then checks the widgets, the settings in memory and the saved text. The fixture builds a
// station from the settings text below, fills the dialog from it and shows it, so a test starts
// from known values. The filter tests click buttons that open a modal view, so they register a
// callback before the click and read the curve back from the view's image, pixel by pixel. The
// last test builds its own station and checks the Tab order.
const char* const kIni =
    "[Modem]\nDefault1=0\nBPF1=15000\nTXBPF1=16000\nLPF1=6000\nBPFTap1=200\nLPFTap1=100\n"
    "RXFreq1=9000\nRXFreq2=4801\n";

// The members depend on each other: the dialog is built on the station held by d_, so d_ is
// declared first and is destroyed last.
class ModemDialog : public ::testing::Test {
 protected:
  ModemDialog() : d_(kIni) {
    dialog_ = std::make_unique<TForm5>(*d_.st);
    dialog_->Fill();
    dialog_->show();
  }
  template <typename W>
  W* Find(const char* name) {
    // The lookup matches both type and object name. A wrong name is logged by EXPECT, since
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    W* w = dialog_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* edit) { return Find<QLineEdit>(edit)->text(); }
  void Retype(const char* edit, const QString& text) {
    QLineEdit* e = Find<QLineEdit>(edit);
    // Selecting first makes the typed characters replace the old text; without it they would be
    // added to it.
    e->selectAll();
    QTest::keyClicks(e, text);
  }
  // Space flips the box from whatever state it is in, so the outcome depends on the settings the
  // dialog was filled from.
  void Toggle(const char* box) { QTest::keyClick(Find<QCheckBox>(box), Qt::Key_Space); }
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

  DialogStation d_;
  std::unique_ptr<TForm5> dialog_;
};

TEST_F(ModemDialog, ShowsBothChannels) {
  EXPECT_EQ(dialog_->windowTitle(), "Modem settings");
  // Default1=0 makes channel A show its stored 15000 in an enabled edit. Channel B has no Default2
  // line and shows the preset 19200, greyed.
  EXPECT_EQ(Text("Edit1"), "15000");
  EXPECT_TRUE(Find<QLineEdit>("Edit1")->isEnabled());
  EXPECT_EQ(Text("Edit6"), "19200");
  EXPECT_FALSE(Find<QLineEdit>("Edit6")->isEnabled());
  // kIni sets neither this value nor the ones checked below, so these lines pin what the dialog
  // shows when the settings file is silent.
  EXPECT_EQ(Text("Edit11"), "250");
  EXPECT_EQ(Text("Edit18"), "30");
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->currentText(), "VELTA-9600");
  EXPECT_EQ(Find<QComboBox>("ComboBox4")->currentText(), "NONE");
  EXPECT_EQ(Find<QComboBox>("ComboBox6")->currentText(), "None");
  EXPECT_FALSE(Find<QCheckBox>("CheckBox7")->isChecked());
}

TEST_F(ModemDialog, OnlyWhatTheChosenModemUsesStaysEditable) {
  struct Case {
    const char* mode;
    bool emphasis;  // "PreEmphasis filter" and "All"
    bool shift;     // "Add. RX shift"
  };
  // The order of the rows matters. Starting from VELTA-9600, FSK-9600 turns the three controls
  // off, AFSK-1200 turns the first two back on and AFSK-300 the shift, so both greying and
  // re-enabling are seen.
  const Case cases[] = {
      {"FSK-9600", false, false},
      {"AFSK-1200", true, false},  // its additional receivers share its tones
      {"AFSK-300", true, true},
      {"VELTA-9600", true, true},
  };
  for (const Case& c : cases) {
    Find<QComboBox>("ComboBox1")->setCurrentText(c.mode);
    EXPECT_EQ(Find<QComboBox>("ComboBox5")->isEnabled(), c.emphasis) << c.mode;
    EXPECT_EQ(Find<QCheckBox>("CheckBox3")->isEnabled(), c.emphasis) << c.mode;
    EXPECT_EQ(Find<QLineEdit>("Edit16")->isEnabled(), c.shift) << c.mode;
    // Channel B's VELTA-9600 keeps all of them.
    EXPECT_TRUE(Find<QComboBox>("ComboBox6")->isEnabled()) << c.mode;
    EXPECT_TRUE(Find<QLineEdit>("Edit18")->isEnabled()) << c.mode;
  }
  // A dialog opened on an FSK-9600 channel shows them greyed from the start.
  d_.settings().ModemType[2] = kModemFsk9600;
  // The type was changed in the settings behind the dialog's back, so Fill has to run again to
  // bring it into the widgets. Index 2 is channel B.
  dialog_->Fill();
  EXPECT_FALSE(Find<QComboBox>("ComboBox6")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("CheckBox4")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("Edit18")->isEnabled());
}

TEST_F(ModemDialog, DefaultSettingsGreyThePresetAndClearingShowsTheStoredValues) {
  Toggle("CheckBox1");
  const char* edits[] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"};
  // Same order as the edits: receive and transmit band-pass width, low-pass width, then band-pass
  // and low-pass taps. kIni stores 15000, 16000, 6000, 200 and 100 for them, so no preset equals
  // its stored value and a missed refresh shows up.
  const char* preset[] = {"19200", "20000", "7200", "128", "64"};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Text(edits[k]), preset[k]);
    EXPECT_FALSE(Find<QLineEdit>(edits[k])->isEnabled());
  }
  // The first toggle changed what is shown, not what is stored, so the second can bring back 15000
  // and 100.
  Toggle("CheckBox1");
  EXPECT_EQ(Text("Edit1"), "15000");
  EXPECT_EQ(Text("Edit5"), "100");
  EXPECT_TRUE(Find<QLineEdit>("Edit5")->isEnabled());
}

TEST_F(ModemDialog, TypedWidthKeptByAllAndReplacedByBitsRecovery) {
  Retype("Edit1", "12000");
  // Ticking "All" greys the filter choice beside it but must not reload the edits: the unconfirmed
  // 12000 stays.
  Toggle("CheckBox3");
  EXPECT_EQ(Text("Edit1"), "12000");
  EXPECT_FALSE(Find<QComboBox>("ComboBox5")->isEnabled());
  // A new bits recovery choice reloads the filter edits from the settings, so the typed 12000
  // gives way to the stored 15000.
  QTest::keyClick(Find<QComboBox>("ComboBox3"), Qt::Key_Down);
  EXPECT_EQ(Find<QComboBox>("ComboBox3")->currentText(), "SINGLE");
  EXPECT_EQ(Text("Edit1"), "15000");
  // The non-AX25 filter box refreshes them too.
  Retype("Edit2", "1");
  Toggle("CheckBox7");
  EXPECT_EQ(Text("Edit2"), "16000");
}

TEST_F(ModemDialog, Fx25CheckBytesChosenBesideBitsRecoveryAndSaved) {
  QComboBox* a = Find<QComboBox>("ComboBox7");
  QComboBox* b = Find<QComboBox>("ComboBox8");
  ASSERT_EQ(a->count(), 4);
  EXPECT_EQ(a->itemText(0), "NONE");
  EXPECT_EQ(a->itemText(3), "64");
  EXPECT_EQ(a->currentText(), "NONE");
  // The list runs NONE, 16, 32, 64, so two presses of Down reach 32 here and one press reaches 16
  // for channel B. The settings hold the number itself, not its place in the list.
  QTest::keyClick(a, Qt::Key_Down);
  QTest::keyClick(a, Qt::Key_Down);
  EXPECT_EQ(a->currentText(), "32");
  QTest::keyClick(b, Qt::Key_Down);
  Click("Button7");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(d_.settings().FX25Check[1], 32);
  EXPECT_EQ(d_.settings().FX25Check[2], 16);
  EXPECT_EQ(d_.SavedValue("Modem", "FX25Check1"), "32");
}

TEST_F(ModemDialog, EditedConfirmedAndSaved) {
  Toggle("CheckBox7");  // refreshes the filter edits: first
  // Most values typed here are out of range and are corrected on confirming instead of being
  // refused: 2000 taps become 1024, 4 taps become 8, a width of 30000 becomes 24000, 9 pairs
  // become 0, a shift of 150 becomes 30 and a delay of 0 becomes 1.
  Retype("Edit4", "2000");
  Retype("Edit5", " 4 ");
  Retype("Edit1", "30000");
  Retype("Edit15", "9");
  Retype("Edit16", "150");
  Retype("Edit11", "0");
  Retype("Edit17", "2");  // channel B at 4801 Hz: raised to 4861
  Toggle("CheckBox6");
  Click("Button7");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_THAT(d_.MessageTexts(), IsEmpty());
  // The edit keeps the typed number with its spaces trimmed, while the corrected 8 goes to the
  // file.
  EXPECT_EQ(Text("Edit5"), "4");
  EXPECT_EQ(d_.SavedValue("Modem", "BPFTap1"), "1024");
  EXPECT_EQ(d_.SavedValue("Modem", "LPFTap1"), "8");
  EXPECT_EQ(d_.SavedValue("Modem", "BPF1"), "24000");
  EXPECT_EQ(d_.SavedValue("Modem", "NRRcvrPairs1"), "0");
  EXPECT_EQ(d_.SavedValue("Modem", "RcvrShift1"), "30");
  EXPECT_EQ(d_.SavedValue("Modem", "TxDelay1"), "1");
  EXPECT_EQ(d_.SavedValue("Modem", "NRRcvrPairs2"), "2");
  // The rise of 60 Hz equals two pairs times the shift of 30 shown in Edit18: 4801 + 2 * 30 =
  // 4861.
  EXPECT_EQ(d_.SavedValue("Modem", "RXFreq2"), "4861");
  // The box started unticked and was ticked above, and that saves 0: the box and the stored flag
  // run opposite ways.
  EXPECT_EQ(d_.SavedValue("AX25_A", "NonAX25Frm"), "0");
  EXPECT_EQ(d_.SavedValue("AX25_B", "KISSOptimization"), "1");
  // The corrected frequency also has to reach the main window's display, or it would go on showing
  // 4801.
  EXPECT_EQ(d_.fakes.ui.rxFreqShown[2], 4861);
  EXPECT_EQ(d_.fakes.ui.rxFreqShown[1], 9000);
  EXPECT_THAT(d_.log, IsEmpty());  // sound and PTT untouched
}

TEST_F(ModemDialog, AFailedCheckKeepsTheDialogOpenAndStoresNothing) {
  // The middle character is a letter O, so the text is no integer.
  Retype("Edit13", "1O0");
  // A valid value for the other channel. It must not be stored either: one failed check holds back
  // the whole form.
  Retype("Edit11", "400");
  Click("Button7");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_THAT(d_.MessageTexts(), ElementsAre("Check TXDelay Taps value, must be integer number!"));
  EXPECT_EQ(d_.settings().TxDelay[1], 250);
  EXPECT_EQ(d_.SavedText(), kIni);
  Click("Button8");
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_EQ(d_.settings().TxDelay[1], 250);
}

// Topmost curve pixel of each plotted bin's column.
std::vector<int> CurveTops(const QImage& image) {
  std::vector<int> tops;
  for (int c = 0; c < kResponseCurvePoints; ++c) {
    // Spreads 400 bins over 600 pixels, with bin 0 in column 31. Halves round to the even number,
    // so bin 1 (1.5) lands in column 33 and bin 3 (4.5) in column 35. The rounding has to agree
    // with the plot's, or the search looks beside the curve.
    const int x = static_cast<int>(std::nearbyint(c * 600 / 400.0)) + 31;
    // Stays -1 when the column holds no curve pixel.
    int top = -1;
    for (int y = 0; y < image.height() && top < 0; ++y) {
      // Rows count downwards, so the first pure blue pixel from the top is the highest level in
      // that column.
      if (image.pixel(x, y) == qRgb(0, 0, 255)) top = y;
    }
    tops.push_back(top);
  }
  return tops;
}

// Topmost pixels within about 3 dB of the top inside the pass band, below
// -20 dB well outside it.
void ExpectPassBand(const QImage& image, double lowHz, double highHz, double margin) {
  const std::vector<int> tops = CurveTops(image);
  // About 43.56 Hz per bin, so the last bin looked at, 399, is near 17379 Hz.
  const double binHz = 48000.0 / 1102;
  for (int c = 0; c < 400; ++c) {
    const double hz = c * binHz;
    // Bins within the margin of an edge are left unchecked, as the slope lies there. For edges 1
    // and 14401 with margin 1500, bins 35 to 296 must be high and bins from 366 on must be low.
    if (hz > lowHz + margin && hz < highHz - margin) {
      EXPECT_LE(tops[c], 22) << hz;
    }
    if (hz < lowHz - margin || hz > highHz + margin) {
      EXPECT_GE(tops[c], 81) << hz;
    }
  }
}

TEST_F(ModemDialog, ShowPlotsTheDesignedFilterNotTheTypedOne) {
  // Channel B runs the preset band-pass, 19200 Hz wide around 4801 Hz: its
  // lower edge is held at 1 Hz, the upper one is at 14401 Hz.
  Retype("Edit6", "2000");
  QImage image;
  // Registered before the click, because the click does not return until the modal view is closed.
  // The image is taken before closing, and closing is what lets the test go on.
  test::WhenModalShown([&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), "Filter frequency response");
    image = dialog_->FilterView().Image();
    modal->close();
  });
  Click("Button4");
  // An ASSERT, since the pixel columns read below, up to about 631, make sense only for an image
  // of this size.
  ASSERT_EQ(image.size(), QSize(642, 312));
  EXPECT_GE(CurveTops(image)[0], 81);  // 0 Hz, on the lower edge
  ExpectPassBand(image, 1, 14401, 1500);
}

TEST_F(ModemDialog, NarrowBandPassIsPlottedWhereTheDesignPutsIt) {
  // Channel A: 15000 Hz wide around 9000 Hz, with 200 taps.
  QImage image;
  test::WhenModalShown([&](QWidget* modal) {
    image = dialog_->FilterView().Image();
    modal->close();
  });
  Click("Button1");
  // Bins between 2500 and 15500 Hz must be high and those below 500 Hz low. The upper stop band
  // would begin at 17500 Hz, past the last bin looked at.
  ExpectPassBand(image, 1500, 16500, 1000);
  // The grid and the frame are drawn too.
  EXPECT_EQ(image.pixel(181, 100), qRgb(0, 0, 0));
  // Column 30 is just left of bin 0's column 31, so this is the frame; (5, 5) lies in the margin
  // outside it.
  EXPECT_EQ(image.pixel(30, 10), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
}

TEST_F(ModemDialog, ShowsTheTransmitBandPassAndTheLowPass) {
  for (const char* button : {"Button2", "Button3", "Button5", "Button6"}) {
    QImage image;
    test::WhenModalShown([&](QWidget* modal) {
      image = dialog_->FilterView().Image();
      modal->close();
    });
    Click(button);
    // Row 11 is the top of the plot. A column without a curve would give -1 and fail the exact
    // minimum below.
    const std::vector<int> tops = CurveTops(image);
    // Each reaches the top (normalised) and falls off somewhere.
    EXPECT_EQ(*std::min_element(tops.begin(), tops.end()), 11) << button;
    EXPECT_GE(*std::max_element(tops.begin(), tops.end()), 81) << button;
  }
}

TEST(ModemDialogKeyboard, TabFollowsTheGroupsInReadingOrderAndEachGroupRowByRow) {
  // Both channels use their own filter values here, so the filter edits of channel B are enabled
  // as well; Tab passes over disabled widgets.
  DialogStation d("[Modem]\nDefault1=0\nDefault2=0\n");
  TForm5 dialog(*d.st);
  dialog.Fill();
  EXPECT_THAT(test::TabOrder(dialog, dialog.findChild<QWidget*>("Edit1")),
              ElementsAre(
                  // "Modem filters ch: A", then "ch: B" beside it
                  "Edit1", "Button1", "Edit2", "Button2", "Edit3", "Button3", "Edit4", "Edit5",
                  "CheckBox1", "ComboBox5", "CheckBox3",  //
                  "Edit6", "Button4", "Edit7", "Button5", "Edit8", "Button6", "Edit9", "Edit10",
                  "CheckBox2", "ComboBox6", "CheckBox4",
                  // "Modem type ch: A", then "ch: B"
                  "ComboBox1", "Edit11", "Edit12", "Edit15", "Edit16", "ComboBox3", "ComboBox7",
                  "ComboBox11", "CheckBox5",
                  "CheckBox7", "ComboBox9", "Edit19", "CheckBox9", "Edit20",  //
                  "ComboBox2", "Edit13", "Edit14", "Edit17", "Edit18", "ComboBox4", "ComboBox8",
                  "ComboBox12", "CheckBox6",
                  "CheckBox8", "ComboBox10", "Edit21", "CheckBox10", "Edit22",  //
                  "Button7", "Button8"));
}

}  // namespace
}  // namespace tw
