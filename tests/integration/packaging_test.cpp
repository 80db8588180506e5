// What an installed system gets: the files `cmake --install` puts in place,
// the service unit as systemd reads it, and the service's first settings file
// as the station loads and saves it.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "station/station.h"
#include "event_pump.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

using tw::test::ReadText;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why this is a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tw-packaging-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  std::string String() const { return dir_.string(); }

 private:
  fs::path dir_;
};

struct ToolRun {
  bool started = false;
  // Stays -1 when the program did not start, and is set to -1 when it crashed, so a comparison
  // with 0 fails in both cases.
  int exitCode = -1;
  std::string err;
};

ToolRun RunTool(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  tw::test::TestApplication();
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  ToolRun r;
  r.started = p.waitForStarted(30000);
  if (!r.started) return r;
  p.waitForFinished(120000);
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = p.readAll().toStdString();
  return r;
}

TEST(Packaging, InstallPutsEveryFileInPlace) {
  TempDir dest;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DESTDIR", QString::fromStdString(dest.String()));
  const ToolRun r = RunTool("cmake", {"--install", TW_BINARY_DIR, "--prefix", "/usr"}, env);
  ASSERT_TRUE(r.started) << "cmake not found";
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* file :
       {"usr/bin/tonewright", "usr/share/man/man1/tonewright.1.gz",
        "usr/share/applications/tonewright.desktop",
        "usr/share/icons/hicolor/scalable/apps/tonewright.svg",
        "usr/share/tonewright/tw-velta-9k6.ini", "usr/share/doc/tonewright/copyright",
        "usr/share/doc/tonewright/changelog.Debian.gz", "usr/share/doc/tonewright/README.md.gz",
        "usr/share/doc/tonewright/settings.md.gz",
        "usr/share/doc/tonewright/examples/aprs-afsk1200.ini",
        "usr/share/doc/tonewright/examples/data-port-fsk9600.ini",
        "usr/share/doc/tonewright/examples/two-channels.ini",
        "usr/share/doc/tonewright/examples/aprs-fill-in-digipeater.ini",
        "usr/share/doc/tonewright/examples/aprs-igate.ini"}) {
    EXPECT_TRUE(fs::is_regular_file(dest / file)) << file;
  }
  // The unit lands where the build was configured to put it.
  bool unit = false;
  for (const auto& e : fs::recursive_directory_iterator(dest / ""))
    unit = unit || e.path().filename() == "tonewright.service";
  EXPECT_TRUE(unit);
  for (const auto& rule : fs::directory_iterator(fs::path(TW_SOURCE_DIR) / "packaging")) {
    if (rule.path().extension() != ".rules") continue;
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(dest / ""))
      found = found || e.path().filename() == rule.path().filename();
    EXPECT_TRUE(found) << rule.path();
  }
  EXPECT_EQ(fs::status(dest / "usr/bin/tonewright").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

// The unit as systemd would load it, the program path pointed at the build and
// its man page reachable, so the check covers ExecStart and Documentation.
TEST(Packaging, ServiceUnitPassesSystemdsCheck) {
  TempDir dir;
  std::string unit = ReadText(fs::path(TW_SOURCE_DIR) / "packaging/tonewright.service");
  const std::string installed = "/usr/bin/tonewright";
  const auto at = unit.find(installed);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at, installed.size(), TW_PROGRAM);
  // The unnamed stream closes at the end of this statement, so the unit is fully on disk before
  // systemd-analyze reads it.
  std::ofstream(dir / "tonewright.service") << unit;
  fs::create_directories(dir / "man/man1");
  fs::copy_file(fs::path(TW_SOURCE_DIR) / "packaging/tonewright.1", dir / "man/man1/tonewright.1");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MANPATH", QString::fromStdString((dir / "man").string()));
  const ToolRun r = RunTool("systemd-analyze",
                        {"verify", QString::fromStdString((dir / "tonewright.service").string())}, env);
  if (!r.started) GTEST_SKIP() << "systemd-analyze is not installed here";
  // These messages mean the tool could not set itself up, which says nothing about the unit, so
  // they are tested before the exit code.
  if (r.err.find("Failed to initialize") != std::string::npos ||
      r.err.find("Failed to setup") != std::string::npos)
    GTEST_SKIP() << "systemd-analyze cannot run here: " << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Any printed warning fails the test, even with an exit code of 0.
  EXPECT_EQ(r.err, "");
}

// dpkg runs these as root on every install and removal: a syntax error there
// leaves a half-installed package.
TEST(Packaging, MaintainerScriptsAreValidShellAndExecutable) {
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    const fs::path path = fs::path(TW_SOURCE_DIR) / "packaging/debian" / script;
    ASSERT_TRUE(fs::is_regular_file(path)) << script;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
    EXPECT_TRUE(ReadText(path).starts_with("#!/bin/sh\n")) << script;
    // With -n the shell parses the script without executing its commands.
    const ToolRun r = RunTool("sh", {"-n", QString::fromStdString(path.string())});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << script << ": " << r.err;
  }
}

// The station rewrites the service's settings at every stop; the comments that
// explain the file must survive that, and it must give a headless station.
TEST(Packaging, TheServicesSettingsFileLoadsAndKeepsItsCommentsWhenSaved) {
  const std::string text = ReadText(fs::path(TW_SOURCE_DIR) / "packaging/tw-velta-9k6.ini");
  ASSERT_FALSE(text.empty());
  tw::Platform none;
  auto st = tw::MakeStation(none);
  tw::LoadSettingsFromText(*st, text);
  EXPECT_TRUE(st->settings.AgwServer);
  EXPECT_EQ(st->settings.AgwPort, 8000);
  EXPECT_FALSE(st->settings.KissServer);
  EXPECT_EQ(st->settings.PTT, "NONE");
  EXPECT_EQ(st->settings.SndRXDeviceName, "");
  st->settings.SndRXDeviceName = "USB Audio";
  const std::string saved = tw::SettingsFileText(st->settings, text);
  std::size_t comments = 0, kept = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(";")) {
      ++comments;
      if (saved.find(line + "\n") != std::string::npos) ++kept;
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_GT(comments, 0u);
  EXPECT_EQ(kept, comments) << saved;
  EXPECT_NE(saved.find("\nSndRXDeviceName=USB Audio\n"), std::string::npos) << saved;
  EXPECT_EQ(st->settings.ModemType[1], tw::kModemAfsk1200);
}

// What an installed system says of the modems: every one by name, and the
// keys that pick one.
TEST(Packaging, TheManPageServiceSettingsAndDescriptionNameTheModems) {
  for (const char* file : {"packaging/tonewright.1", "packaging/tw-velta-9k6.ini",
                           "packaging/install.cmake"}) {
    SCOPED_TRACE(file);
    std::string text = ReadText(fs::path(TW_SOURCE_DIR) / file);
    // The man page escapes its hyphens.
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    for (const tw::ModemTypeInfo& type : tw::kModemTypes)
      EXPECT_NE(text.find(type.name), std::string::npos) << type.name;
    EXPECT_NE(text.find("ModemType1"), std::string::npos);
  }
}

// Keys a settings file names that the station does not know, by section.
std::vector<std::string> UnknownKeys(const std::string& text) {
  const std::vector<tw::SettingKey> known = tw::SettingKeys();
  std::vector<std::string> unknown;
  for (const tw::IniEntry& e : tw::IniFile::Parse(text).Entries()) {
    bool found = false;
    for (const tw::SettingKey& k : known) found = found || (k.section == e.section && k.key == e.key);
    if (!found) unknown.push_back("[" + e.section + "] " + e.key);
  }
  return unknown;
}

// The ready settings files of the quick starts: each loads with the modems,
// channels and PTT it is for, and names no key the station would ignore.
TEST(Packaging, TheReadySettingsFilesSetTheirModems) {
  const struct {
    const char* file;
    std::int32_t modemA;
    std::int32_t modemB;  // -1: channel B unused
    const char* ptt;
    double rxFreqA;
  } cases[] = {
      {"aprs-afsk1200.ini", tw::kModemAfsk1200, -1, "CM108", 1700.0},
      {"data-port-fsk9600.ini", tw::kModemFsk9600, -1, "/dev/ttyUSB0", 4800.0},
      {"two-channels.ini", tw::kModemAfsk1200, tw::kModemFsk9600, "/dev/ttyUSB0", 1700.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = ReadText(fs::path(TW_SOURCE_DIR) / "doc/examples" / c.file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(UnknownKeys(text), std::vector<std::string>{});
    tw::Platform none;
    auto st = tw::MakeStation(none);
    tw::LoadSettingsFromText(*st, text);
    const tw::Settings& s = st->settings;
    EXPECT_EQ(s.ModemType[1], c.modemA);
    EXPECT_EQ(s.RXFreq[1], c.rxFreqA);
    EXPECT_EQ(s.DualChan, c.modemB >= 0);
    if (c.modemB >= 0) {
      EXPECT_EQ(s.ModemType[2], c.modemB);
    }
    EXPECT_EQ(s.PTT, c.ptt);
    EXPECT_TRUE(s.Default[1]);
    EXPECT_EQ(s.SndRXDeviceName, "USB Audio");
    EXPECT_EQ(s.AgwAddress, "127.0.0.1");
    EXPECT_EQ(s.KissAddress, "127.0.0.1");
    EXPECT_TRUE(s.KissServer);
  }
  EXPECT_EQ(UnknownKeys(ReadText(fs::path(TW_SOURCE_DIR) / "packaging/tw-velta-9k6.ini")),
            std::vector<std::string>{});
}

}  // namespace
