/*
 * Checks the APRS settings form in both directions: stored settings become form text, and an
 * edited form is checked, stored and saved. Each test starts a DialogStation from one ini text,
 * fills a form from its settings, edits it if needed and hands it to ApplyAprsForm. The outcome is
 * then read in up to three places: the settings in memory, the saved ini values and the messages
 * shown. Applying is all or nothing, so one bad entry leaves both memory and the saved text as
 * they were.
 */
#include "ui/logic/aprs_set_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"
#include "ui/logic/AX25_set_logic.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DialogStation;

const char* const kAprsIni =
    "[Init]\nDualChan=1\n[Digipeater]\nEnabled=1\nCallsign=N0CALL-1\nRule1=A A WIDE1-1\nRule2=A A WIDE2 2\n"
    "DupeSeconds=20\n[Beacon]\nEnabled=1\n"
    "Beacon1=every=30 delay=1 lat=49.0583 lon=-72.0292 symbol=S# comment=Fill-in\n"
    "[IGate]\nEnabled=0\nServer=rotate.example\nPort=14580\nCallsign=N0CALL-10\n"
    "Passcode=12345\nFilter=m/50\n";

TEST(AprsFill, TheRulesAndBeaconsOneALineAndTheOtherFieldsAsStored) {
  DialogStation d(kAprsIni);
  const AprsForm f = FillAprsForm(d.settings());
  EXPECT_TRUE(f.digiEnabled);
  EXPECT_EQ(f.digiCallsign, "N0CALL-1");
  EXPECT_EQ(f.digiRules, "A A WIDE1-1\nA A WIDE2 2");
  EXPECT_EQ(f.dupeSeconds, "20");
  EXPECT_FALSE(f.preemptive);
  EXPECT_TRUE(f.beaconEnabled);
  EXPECT_EQ(f.beacons, "every=30 delay=1 lat=49.0583 lon=-72.0292 symbol=S# comment=Fill-in");
  // The ini names no gpsd host or port, so these two are the defaults.
  EXPECT_EQ(f.gpsdHost, "127.0.0.1");
  EXPECT_EQ(f.gpsdPort, "2947");
  EXPECT_FALSE(f.igateEnabled);
  EXPECT_EQ(f.igateServer, "rotate.example");
  EXPECT_EQ(f.igatePort, "14580");
  EXPECT_EQ(f.igateCallsign, "N0CALL-10");
  EXPECT_EQ(f.igatePasscode, "12345");
  EXPECT_EQ(f.igateFilter, "m/50");
}

TEST(AprsApply, StoresTheLinesInOrderSavesAndSaysTheyActAtTheNextStart) {
  DialogStation d(kAprsIni);
  AprsForm f = FillAprsForm(d.settings());
  // Each line is trimmed, and a blank one is skipped without using up a number: the third line
  // here becomes Rule2, not Rule3, and its carriage return is dropped.
  f.digiRules = "  A A WIDE1-1 \n\nA B WIDE2 2\r\n";
  f.preemptive = true;
  f.igateEnabled = true;
  f.igatePasscode = "-1";
  f.gpsdPort = " 2948 ";
  EXPECT_TRUE(ApplyAprsForm(*d.st, f));
  EXPECT_EQ(d.settings().DigiRules[0], "A A WIDE1-1");
  // Rule2 sends on channel B, which the Dual channel setting puts in use.
  EXPECT_EQ(d.settings().DigiRules[1], "A B WIDE2 2");
  EXPECT_EQ(d.settings().DigiRules[2], "");
  EXPECT_EQ(d.SavedValue("Digipeater", "Rule2"), "A B WIDE2 2");
  EXPECT_EQ(d.SavedValue("Digipeater", "Rule3"), "");
  EXPECT_EQ(d.SavedValue("Digipeater", "Preemptive"), "1");
  EXPECT_EQ(d.SavedValue("IGate", "Enabled"), "1");
  EXPECT_EQ(d.SavedValue("IGate", "Passcode"), "-1");
  EXPECT_EQ(d.SavedValue("Beacon", "GpsdPort"), "2948");
  EXPECT_THAT(d.MessageTexts(), ElementsAre(kRestartNotice));
}

TEST(AprsApply, NothingChangedSavesWithoutANotice) {
  DialogStation d(kAprsIni);
  AprsForm f = FillAprsForm(d.settings());
  EXPECT_TRUE(ApplyAprsForm(*d.st, f));
  // The save happens even though the form is unchanged; only the restart notice depends on a
  // difference.
  EXPECT_TRUE(d.Saved());
  EXPECT_THAT(d.MessageTexts(), IsEmpty());
}

struct BadEntry {
  const char* name;
  void (*edit)(AprsForm&);
  const char* warning;
};

// One entry is broken per case, and the warning must match in full. The rule case names Rule2
// because the fault is on the second line. The IGate port is checked although the ini has the
// IGate off; the passcode case switches the IGate on first.
const BadEntry kBadEntries[] = {
    {"rule", [](AprsForm& f) { f.digiRules = "A A WIDE1-1\nA C WIDE2"; },
     "Digipeater: Rule2 \"A C WIDE2\" is ignored: the channels are A or B."},
    {"nine rules", [](AprsForm& f) { f.digiRules = "A A X\nA A X\nA A X\nA A X\nA A X\nA A X\nA A X\nA A X\nA A X"; },
     kAprsTooManyRules},
    {"digipeater call", [](AprsForm& f) { f.digiCallsign = "N0CALL-99"; },
     "Digipeater: \"N0CALL-99\" is no callsign (Callsign in section Digipeater); the digipeater is off."},
    {"dupe seconds", [](AprsForm& f) { f.dupeSeconds = "-1"; },
     "Digipeater: DupeSeconds value must be a whole number, 0 or more!"},
    {"gpsd port", [](AprsForm& f) { f.gpsdPort = "70000"; },
     "Beacons: the gpsd port must be a number from 1 to 65535!"},
    {"igate port", [](AprsForm& f) { f.igatePort = "x"; },
     "IGate: the server port must be a number from 1 to 65535!"},
    {"passcode", [](AprsForm& f) { f.igateEnabled = true; f.igatePasscode = "secret"; },
     "IGate: the passcode is not a number (Passcode in section IGate); the IGate is off."},
};

TEST(AprsApply, ABadEntryIsWarnedOfAndNothingIsStoredOrSaved) {
  for (const BadEntry& c : kBadEntries) {
    SCOPED_TRACE(c.name);
    DialogStation d(kAprsIni);
    const std::string before = d.SavedText();
    // A copy, not a reference, so that the checks below compare with the settings as they were
    // before the form was applied.
    const Settings stored = d.settings();
    AprsForm f = FillAprsForm(d.settings());
    f.preemptive = true;  // a good change beside the bad one is not kept either
    c.edit(f);
    EXPECT_FALSE(ApplyAprsForm(*d.st, f));
    EXPECT_THAT(d.MessageTexts(), ElementsAre(c.warning));
    EXPECT_EQ(d.settings().DigiPreemptive, stored.DigiPreemptive);
    EXPECT_EQ(d.settings().DigiRules, stored.DigiRules);
    EXPECT_EQ(d.SavedText(), before);
  }
}

TEST(AprsApply, ABadBeaconLineIsWarnedOfWithTheStartupText) {
  DialogStation d(kAprsIni);
  AprsForm f = FillAprsForm(d.settings());
  // The ini holds one beacon, so the added line is the second and the warning must call it
  // Beacon2. Only the start of the text is compared; the reason after it is left open.
  f.beacons += "\nevery=30 lat=north";
  EXPECT_FALSE(ApplyAprsForm(*d.st, f));
  const std::vector<std::string> texts = d.MessageTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], ::testing::StartsWith("Beacon: Beacon2 is not sent: "));
}

}  // namespace
}  // namespace tw
