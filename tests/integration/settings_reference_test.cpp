// The settings reference in doc/settings.md is what the program's table of
// keys gives, and it describes every key a settings file holds.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/settings.h"
#include "base/settings_reference.h"
#include "event_pump.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

using tw::test::ReadText;

TEST(SettingsReference, TheCommittedFileIsWhatTheProgramWrites) {
  tw::test::TestApplication();
  QProcess p;
  p.start(TW_PROGRAM, {"settings-reference"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  const std::string written = p.readAllStandardOutput().toStdString();
  EXPECT_EQ(written, tw::SettingsReferenceText());
  EXPECT_EQ(ReadText(fs::path(TW_SOURCE_DIR) / "doc/settings.md"), written)
      << "doc/settings.md is out of date: run build/tonewright settings-reference > doc/settings.md";
}

// A key added to the table without its description, or one the reference
// leaves out, fails here.
TEST(SettingsReference, EveryKeyOfANewFileIsDescribed) {
  const std::string reference = tw::SettingsReferenceText();
  for (const tw::SettingKey& key : tw::SettingKeys()) {
    SCOPED_TRACE("[" + key.section + "] " + key.key);
    EXPECT_NE(std::string(key.doc.meaning), "");
    if (key.key != "ModemType1" && key.key != "ModemType2") {
      EXPECT_NE(std::string(key.doc.range), "");
    }
    EXPECT_NE(reference.find("`" + key.key + "`"), std::string::npos);
  }
}

}  // namespace
