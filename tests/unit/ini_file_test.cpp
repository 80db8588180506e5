/*
 * Exercises an INI document as text that is parsed, looked up, edited and written back. One shared
 * sample document feeds both the lookup table and the listing of entries, so the two must agree on
 * which lines count. Edits are checked against the whole serialized text, so a byte changed
 * outside the edited line fails too. The remaining tests hold the rules for line endings, the byte
 * order mark, values that need quoting and names that are refused.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

// Nearly every line stands for one lookup rule in the IniGet table. The listing test spells out
// all reachable entries of this text, so a line added or changed here may need a new expectation
// in both places.
constexpr const char* kDocument =
    "; station settings\n"
    "orphan=before any section\n"
    "[Init]\n"
    "  UTCTime = 1  \n"
    "PTT=\"COM3\"\n"
    "Quoted=' spaced '\n"
    "Half=\"open\n"
    "Empty=\n"
    "NoEquals line\n"
    "=nokey\n"
    "Persist=first\n"
    "persist=second\n"
    "\n"
    "[ Modem ]\n"
    "RXFreq1=10000.5\n"
    "[init]\n"
    "Shadowed=yes\n";

struct GetCase {
  const char* section;
  const char* key;
  // std::nullopt means the key is not found, which differs from an empty string: "Empty=" is
  // present and yields "".
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its section and key
// instead of the struct's raw bytes.
void PrintTo(const GetCase& c, std::ostream* os) {
  *os << "[" << c.section << "] " << c.key;
}

class IniGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(IniGet, FindsValueAsAPrivateProfileReaderWould) {
  const IniFile ini = IniFile::Parse(kDocument);
  EXPECT_EQ(ini.Get(GetParam().section, GetParam().key), GetParam().expected)
      << GetParam().section << "/" << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniGet,
    ::testing::Values(GetCase{"Init", "UTCTime", "1"},            // blanks around key and value
                      GetCase{"INIT", "utctime", "1"},            // names ignore letter case
                      GetCase{"Init", "PTT", "COM3"},             // matching quotes dropped
                      GetCase{"Init", "Quoted", " spaced "},      // blanks inside quotes kept
                      GetCase{"Init", "Half", "\"open"},          // one quote is text
                      GetCase{"Init", "Empty", ""},               // present but empty
                      GetCase{"Init", "Persist", "first"},        // first of two keys wins
                      GetCase{"Modem", "RXFreq1", "10000.5"},     // blanks inside brackets
                      GetCase{"Init", "Shadowed", std::nullopt},  // later duplicate section unseen
                      GetCase{"Init", "orphan", std::nullopt},    // keys before any section
                      GetCase{"Init", "NoEquals line", std::nullopt},
                      GetCase{"Init", "", std::nullopt},
                      GetCase{"Missing", "UTCTime", std::nullopt},
                      GetCase{"Modem", "UTCTime", std::nullopt}));

// Text the lookups cannot use must survive as well: an unclosed "[A", stray carriage returns,
// mixed endings and a missing last line ending all have to come back unchanged.
TEST(IniFile, ParseAndSerializeGiveTheSameBytes) {
  // The entry with a NUL gives its length, 11, because a string built from a bare literal would
  // stop at the NUL and test only "nul".
  const std::string texts[] = {kDocument,
                               "",
                               "\n\n",
                               "[A]\r\nk=v\r\n\r\n; c\r\n",
                               "[A]\nk=v",  // no final line ending
                               "mixed\r\nendings\nhere\r\n",
                               std::string("nul\0byte=1\n", 11),
                               "[A\nk=\r\r\n",
                               "[A]\nk=v\r",
                               "\xEF\xBB\xBF[A]\r\nk=v\r\n",
                               "\xEF\xBB\xBF"};
  for (const std::string& text : texts) {
    EXPECT_EQ(IniFile::Parse(text).Serialize(), text);
  }
}

// Files written with CR alone as line end (old Mac editors) read as lines
// too, not as one line that hides every key.
TEST(IniFile, CarriageReturnsAloneEndLines) {
  const std::string text = "; station\r[Init]\rPTT=COM3\rDualChan=1\r[AX25_A]\rBitRecovery=1\r";
  IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ini.Get("Init", "PTT"), "COM3");
  EXPECT_EQ(ini.Get("Init", "DualChan"), "1");
  EXPECT_EQ(ini.Get("AX25_A", "BitRecovery"), "1");
  EXPECT_EQ(ini.Serialize(), text);
  // What is added ends its lines the same way.
  ASSERT_TRUE(ini.Set("Init", "SCO", "1"));
  // A new section is set off by a blank line, which here is a lone CR too. That is why two CRs
  // stand before "[KISS]" in the expected text, while SCO went in after DualChan, the last key of
  // its own section.
  ASSERT_TRUE(ini.Set("KISS", "Port", "8100"));
  EXPECT_EQ(ini.Serialize(),
            "; station\r[Init]\rPTT=COM3\rDualChan=1\rSCO=1\r[AX25_A]\rBitRecovery=1\r\r"
            "[KISS]\rPort=8100\r");
}

struct SetCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  // The entire document after the edit, not just the changed line.
  const char* after;
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.name;
}

class IniSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(IniSet, ChangesOnlyWhatItOwns) {
  IniFile ini = IniFile::Parse(GetParam().before);
  ASSERT_TRUE(ini.Set(GetParam().section, GetParam().key, GetParam().value));
  EXPECT_EQ(ini.Serialize(), GetParam().after);
}

// An edit in place keeps the line up to its equals sign and replaces all that follows: "  persist
// = 5 ; x" set to 200 becomes "  persist =200", so the "; x" goes with the old value. Line breaks
// in a value turn into one space per character, so CR LF gives two. A document holding only a byte
// order mark gets a line ending after it, so that the new header starts a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniSet,
    ::testing::Values(
        SetCase{"InPlaceKeepsKeySpelling", "; c\n[Init]\n  persist = 5 ; x\nB=2\n", "INIT",
                "Persist", "200", "; c\n[Init]\n  persist =200\nB=2\n"},
        SetCase{"NewKeyAfterLastKeyOfSection", "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "a", "z", "3",
                "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
        SetCase{"NewKeyInSectionWithoutKeys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        SetCase{"NewKeyAtEndWithoutFinalLineEnding", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        SetCase{"NewKeyAfterFinalCarriageReturn", "[A]\nx=1\r", "A", "y", "2", "[A]\nx=1\r\ny=2\n"},
        SetCase{"NewSectionAtEnd", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        SetCase{"NewSectionAfterBlankLine", "[A]\nx=1\n\n", "B", "y", "2",
                "[A]\nx=1\n\n[B]\ny=2\n"},
        SetCase{"NewSectionInEmptyDocument", "", "B", "y", "2", "[B]\ny=2\n"},
        SetCase{"NewLinesFollowTheDocumentsEndings", "[A]\r\nx=1\r\n", "A", "y", "2",
                "[A]\r\nx=1\r\ny=2\r\n"},
        SetCase{"FirstOfDuplicateSections", "[A]\nx=1\n[B]\n[a]\ny=1\n", "A", "y", "2",
                "[A]\nx=1\ny=2\n[B]\n[a]\ny=1\n"},
        SetCase{"LineBreaksBecomeSpaces", "[A]\n", "A", "k", "a\r\nb", "[A]\nk=a  b\n"},
        SetCase{"SurroundingBlanksQuoted", "[A]\n", "A", "k", " a ", "[A]\nk=\" a \"\n"},
        SetCase{"SurroundingQuotesQuoted", "[A]\n", "A", "k", "'a'", "[A]\nk=\"'a'\"\n"},
        SetCase{"ByteOrderMarkBeforeHeader", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "a", "k", "2",
                "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
        SetCase{"NewKeyAfterByteOrderMarkHeader", "\xEF\xBB\xBF[A]\n", "A", "k", "1",
                "\xEF\xBB\xBF[A]\nk=1\n"},
        SetCase{"ByteOrderMarkOnlyDocument", "\xEF\xBB\xBF", "A", "k", "1",
                "\xEF\xBB\xBF\n[A]\nk=1\n"},
        SetCase{"EmptyValue", "[A]\nk=old\n", "A", "k", "", "[A]\nk=\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, ByteOrderMarkIsNoPartOfTheFirstName) {
  const IniFile ini = IniFile::Parse("\xEF\xBB\xBF[Init]\nPriority=1\n[Modem]\nAFC=32\n");
  EXPECT_EQ(ini.Get("Init", "Priority"), "1");
  EXPECT_EQ(ini.Get("Modem", "AFC"), "32");
  // Both sections must be found, each with its one key; a mark left in front of "[Init]" would
  // keep that line from starting with a bracket and lose Priority.
  ASSERT_EQ(ini.Entries().size(), 2u);
  EXPECT_EQ(ini.Entries()[0].section, "Init");
  // Only at the very start is it a mark.
  EXPECT_EQ(IniFile::Parse("\n\xEF\xBB\xBF[Init]\nPriority=1\n").Get("Init", "Priority"),
            std::nullopt);
}

TEST(IniFile, FinalCarriageReturnIsALineEnding) {
  IniFile ini = IniFile::Parse("[A]\nx=1\r");
  EXPECT_EQ(ini.Get("A", "x"), "1");
  ASSERT_TRUE(ini.Set("A", "y", "2"));
  // Reading the result again shows that y started a new line: had it been joined to the line of x,
  // the value of x would no longer be "1".
  EXPECT_EQ(IniFile::Parse(ini.Serialize()).Get("A", "x"), "1");
}

// The expected value is StoredValue(v) and not v, since a line break cannot be kept: "a\nb" is
// stored with a space in its place.
TEST(IniFile, SetValuesReadBackExactly) {
  const std::string values[] = {
      "", " a ", "'a'", "\"\"", "\"x", "a=b", "[x]", "; not a comment", "tab\there", "a\nb"};
  for (const std::string& v : values) {
    IniFile ini = IniFile::Parse("[A]\nk=1\n");
    ASSERT_TRUE(ini.Set("A", "k", v));
    // The first Set overwrites an existing line and this one inserts a new line, so both ways of
    // writing a value are read back.
    ASSERT_TRUE(ini.Set("A", "new", v));
    const IniFile again = IniFile::Parse(ini.Serialize());
    EXPECT_EQ(again.Get("A", "k"), IniFile::StoredValue(v)) << v;
    EXPECT_EQ(again.Get("A", "new"), IniFile::StoredValue(v)) << v;
  }
}

TEST(IniFile, RefusesNamesItCouldNotWriteBack) {
  // Written out, such names would read back as something else: outer blanks are trimmed, "]"
  // closes the header early, "=" ends the key, and a leading "[" or ";" makes the line a header or
  // a comment.
  const std::pair<const char*, const char*> bad[] = {
      {"", "k"},    {" A", "k"}, {"A]", "k"}, {"A\n", "k"}, {"A", ""},   {"A", "k "},
      {"A", "a=b"}, {"A", "[k"}, {"A", ";k"}, {"A", "#k"},  {"A", "k\r"}};
  for (const auto& [section, key] : bad) {
    IniFile ini = IniFile::Parse("[A]\nk=1\n");
    EXPECT_FALSE(ini.Set(section, key, "2")) << section << "/" << key;
    // A refused Set must leave the document exactly as it was.
    EXPECT_EQ(ini.Serialize(), "[A]\nk=1\n");
  }
}

TEST(IniFile, EntriesListWhatLookupsReach) {
  const IniFile ini = IniFile::Parse(kDocument);
  std::string listed;
  // The bar after each value makes outer blanks visible, as in "Quoted= spaced |".
  for (const IniEntry& e : ini.Entries()) listed += e.section + "/" + e.key + "=" + e.value + "|";
  // Missing on purpose are the orphan key, the lines without a key or an equals sign, the second
  // persist and everything in the second [init], because Get does not reach them either.
  EXPECT_EQ(listed,
            "Init/UTCTime=1|Init/PTT=COM3|Init/Quoted= spaced |Init/Half=\"open|Init/Empty=|"
            "Init/Persist=first|Modem/RXFreq1=10000.5|");
}

}  // namespace
}  // namespace tw
