// The program's informative options (--version, --help, --list-devices) and
// where an installed or a built program keeps its settings.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/modem_type.h"
#include "event_pump.h"

namespace {

namespace fs = std::filesystem;

// Each test runs the real binary at TW_PROGRAM, or a copy of it, as a child process and judges it
// by its exit code, its two output streams and the files it leaves. RunProgram blocks until the
// child ends and returns everything in a ProgramRun; Lines, FirstLine and LastLine then cut the
// text for comparison. Tests that need settings files or recordings make them in a TempDir, which
// is deleted with its contents when the test ends. An exitCode of -1 stands for a run that did not
// end normally.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The child gets the test's own environment unless the caller passes another, as the test of the
// settings folders does.
ProgramRun RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  tw::test::TestApplication();
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  // The child sees end of file on its standard input at once, so a run that reads from there
  // cannot wait for more.
  p.closeWriteChannel();
  // An EXPECT, because gtest's ASSERT macros return without a value and this function has to
  // return one.
  EXPECT_TRUE(p.waitForFinished(60000));
  // A crash is mapped to -1, which matches neither the 0 nor the 2 that the tests expect.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

ProgramRun RunProgram(const QStringList& args) { return RunProgram(TW_PROGRAM, args); }

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two. Empty lines in between
// are kept, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tw-options-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

TEST(ProgramOptions, VersionNamesTheProgramItsLicenceAndEachLibrary) {
  for (const QStringList& args : {QStringList{"--version"}, QStringList{"gen", "--version"},
                                  QStringList{"decode", "--version"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const ProgramRun r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 0);
    // Standard error must stay empty, so not even the line naming the settings file may appear for
    // --version.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // regex_match has to cover the whole line: "tonewright 1.2" and "tonewright 1.2.3" pass, while
    // "tonewright 1" or trailing words fail.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(tonewright \d+\.\d+(\.\d+)*)"))) << lines[0];
    EXPECT_EQ(lines[1], "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Qt 6\.\d+\.\d+)"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(PortAudio V19\..*)"))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(libsndfile 1\.\d+\.\d+.*)"))) << lines[4];
  }
}

TEST(ProgramOptions, EachCommandHasItsHelp) {
  const struct {
    QStringList args;
    std::string firstLine;
  } cases[] = {
      {{"--help"}, "usage: tonewright [--nogui] [--config FILE] [--audio-in SRC] [--audio-out DST]"},
      {{"-h"}, "usage: tonewright [--nogui] [--config FILE] [--audio-in SRC] [--audio-out DST]"},
      {{"gen", "--help"}, "usage: tonewright gen [--help] [--config FILE] [--modem NAME] [--channel 1|2]"},
      {{"decode", "--help"}, "usage: tonewright decode [--config FILE] [--modem NAME] [--raw] INPUT"},
      {{"--list-devices", "--help"}, "usage: tonewright --list-devices [--config FILE]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ProgramRun r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Only the start of the usage line is compared, so it may go on with further options. A
    // shorter line compares unequal.
    EXPECT_EQ(FirstLine(r.out).substr(0, c.firstLine.size()), c.firstLine);
  }
  const ProgramRun station = RunProgram({"--help"});
  for (const char* option : {"--list-devices", "--version", "Exit status: 0"})
    EXPECT_NE(station.out.find(option), std::string::npos) << option;
  // A new user learns there which modems there are and how to pick one.
  for (const tw::ModemTypeInfo& type : tw::kModemTypes)
    EXPECT_NE(station.out.find(type.name), std::string::npos) << type.name;
  // The last string holds a line break, so rewrapping that part of the help text fails here.
  for (const char* how : {"ModemType1", "ModemType2", "\"Mode\"", "--modem NAME",
                          "0 VELTA-9600, 1 AFSK-1200, 2 AFSK-300,\n3 FSK-9600"})
    EXPECT_NE(station.out.find(how), std::string::npos) << how;
}

TEST(ProgramOptions, BadCommandLinesExitWithTwo) {
  for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--list-devices", "--bogus"},
                                  QStringList{"gen", "--bogus", "-o", "x.wav"},
                                  QStringList{"decode"}, QStringList{"decode", "a.wav", "b.wav"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const ProgramRun r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 2);
    // The usage, or where to find it.
    EXPECT_TRUE(r.err.find("usage: tonewright") != std::string::npos ||
                r.err.find("--help shows the usage") != std::string::npos)
        << r.err;
    // Errors belong on standard error alone; output piped to a file stays empty.
    EXPECT_EQ(r.out, "");
  }
}

// The last line of a run's standard error: decode's count of frames.
std::string LastLine(const std::string& text) {
  // With no output the result is an empty string, as back() must not be called on an empty vector.
  const std::vector<std::string> lines = Lines(text);
  return lines.empty() ? std::string() : lines.back();
}

// Callers compare this with the start of the last line, so text may follow it. The number comes
// first, so "10 AX.25 frames decoded" does not pass for a count of 0.
std::string DecodedCount(int frames) {
  return std::to_string(frames) + " AX.25 frames decoded";
}

// A recording of any modem and its decoding need no settings file; a name
// is taken in any case, and the flag wins over the file.
TEST(ProgramOptions, GenAndDecodeTakeTheModemByName) {
  TempDir dir;
  // This path is never created, so each run has to manage with a missing settings file, and the
  // check after the loop can tell whether one was written.
  const QString none = QString::fromStdString((dir / "none.ini").string());
  const QString wav = QString::fromStdString((dir / "f.wav").string());
  const struct {
    const char* genName;
    const char* decodeName;
    const char* otherName;  // a modem that hears nothing of it
  } cases[] = {
      {"AFSK-1200", "afsk-1200", "FSK-9600"},
      {"afsk-300", "AFSK-300", "AFSK-1200"},
      {"Fsk-9600", "fsk-9600", "VELTA-9600"},
      {"velta-9600", "VELTA-9600", "AFSK-1200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.genName);
    const ProgramRun gen = RunProgram({"gen", "--config", none, "--modem", c.genName, "-o", wav,
                                       "N0CALL>APRS:>first", "N0CALL-7>CQ:second"});
    // Every case records to the same f.wav. Going on after a failed gen could decode the recording
    // of the case before.
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const ProgramRun heard = RunProgram({"decode", "--config", none, "--modem", c.decodeName, wav});
    EXPECT_EQ(heard.exitCode, 0) << heard.err;
    EXPECT_EQ(LastLine(heard.err).substr(0, DecodedCount(2).size()), DecodedCount(2)) << heard.err;
    EXPECT_NE(heard.out.find("Fm N0CALL To APRS"), std::string::npos) << heard.out;
    EXPECT_NE(heard.out.find(">first"), std::string::npos) << heard.out;
    EXPECT_NE(heard.out.find("Fm N0CALL-7 To CQ"), std::string::npos) << heard.out;
    const ProgramRun other = RunProgram({"decode", "--config", none, "--modem", c.otherName, wav});
    EXPECT_EQ(LastLine(other.err).substr(0, DecodedCount(0).size()), DecodedCount(0)) << other.err;
  }
  EXPECT_FALSE(fs::exists(dir / "none.ini")) << "gen and decode write no settings";

  // The file names FSK-9600; --modem overrides it, --config alone keeps it.
  const QString fsk = QString::fromStdString((dir / "fsk.ini").string());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it. The value 3 is FSK-9600 in the numbering the help prints.
  std::ofstream(dir / "fsk.ini") << "[Modem]\nModemType1=3\n";
  ASSERT_EQ(RunProgram({"gen", "--config", fsk, "--modem", "AFSK-1200", "-o", wav, "N0CALL>APRS:x"})
                .exitCode,
            0);
  // The recording is AFSK-1200 and the file selects FSK-9600, so 0 frames show that decode took
  // the modem from the file. The next run differs only by the flag and finds 1.
  const ProgramRun fileModem = RunProgram({"decode", "--config", fsk, wav});
  EXPECT_EQ(LastLine(fileModem.err).substr(0, DecodedCount(0).size()), DecodedCount(0));
  const ProgramRun flagModem = RunProgram({"decode", "--config", fsk, "--modem", "AFSK-1200", wav});
  EXPECT_EQ(LastLine(flagModem.err).substr(0, DecodedCount(1).size()), DecodedCount(1))
      << flagModem.err;
}

TEST(ProgramOptions, AnUnknownModemIsACommandLineErrorThatListsTheNames) {
  const std::string names = "--modem takes one of VELTA-9600, AFSK-1200, AFSK-300, FSK-9600";
  // Both commands are tried with an unknown name and with --modem as the last word, where its
  // value is absent.
  for (const QStringList& args :
       {QStringList{"gen", "--modem", "AFSK-9600", "-o", "x.wav", "N0CALL>CQ:x"},
        QStringList{"gen", "-o", "x.wav", "--modem"}, QStringList{"decode", "--modem", "BPSK", "x.wav"},
        QStringList{"decode", "x.wav", "--modem"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const ProgramRun r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(names), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The path is relative to the working directory, which the child shares, so an x.wav already
    // lying there fails this too.
    EXPECT_FALSE(fs::exists("x.wav"));
  }
}

// Whatever devices this machine has, the list keeps its shape and marks at
// most one device of each kind.
TEST(ProgramOptions, ListDevicesPrintsOneLinePerDevice) {
  TempDir dir;
  const std::string ini = (dir / "T.ini").string();
  const ProgramRun r = RunProgram({"--list-devices", "--config", QString::fromStdString(ini)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err), "tonewright: settings file " + ini);
  const std::vector<std::string> lines = Lines(r.out);
  // The heading and at least one line for each kind, since a kind without devices still prints
  // "input: none" or "output: none".
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "Sound devices (* the one the settings select):");
  // "input " is padded to the width of "output". After the number comes a blank or the mark, then
  // the quoted name, then optionally a rate such as "(48000 Hz)", a text with a rate, or another
  // text in brackets.
  const std::regex device(R"((input |output) \d+ [ *] ".*"( \((.*, )?\d+ Hz\)| \(.*\))?)");
  int inputs = 0, outputs = 0, marked[2] = {0, 0};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "input: none" || l == "output: none") continue;
    EXPECT_TRUE(std::regex_match(l, device)) << l;
    const bool input = l.starts_with("input");
    // The conditional yields the counter itself, so the increment changes the chosen one.
    ++(input ? inputs : outputs);
    // In `input  3 * "x"` the mark is at index 9. A number of two digits moves it to 10, where the
    // search for " * " finds it.
    if (l[8] == '*' || l[9] == '*' || l.find(" * ") != std::string::npos) ++marked[input ? 0 : 1];
  }
  // Exactly one input must be marked if there are inputs, and none otherwise; the same holds for
  // outputs below.
  EXPECT_EQ(marked[0], inputs > 0 ? 1 : 0);
  EXPECT_EQ(marked[1], outputs > 0 ? 1 : 0);
  EXPECT_FALSE(fs::exists(ini)) << "listing devices writes no settings";
}

// The built program keeps its settings beside itself; a copy in a bin/ folder
// counts as installed and keeps them in the XDG folder, made on first save.
TEST(ProgramOptions, SettingsLiveBesideABuiltProgramAndInTheXdgFolderOfAnInstalledOne) {
  TempDir dir;
  fs::create_directories(dir / "prefix/bin");
  fs::create_directories(dir / "build");
  fs::create_directories(dir / "home");
  fs::copy_file(TW_PROGRAM, dir / "prefix/bin/tonewright");
  fs::copy_file(TW_PROGRAM, dir / "build/tonewright");
  // A short raw input that ends, so the headless station stops by itself and RunProgram can
  // return.
  std::ofstream(dir / "silence.raw", std::ios::binary) << std::string(2048, '\0');
  const auto program = [&](const char* where) {
    return QString::fromStdString((dir / where).string());
  };
  // Each case expects a different settings path, because all of them share one folder. The built
  // program runs with XDG_CONFIG_HOME set to show that it does not follow it.
  const struct {
    const char* name;
    const char* program;
    bool xdgSet;
    const char* config;
    const char* settings;
  } cases[] = {
      {"installed, XDG_CONFIG_HOME set", "prefix/bin/tonewright", true, nullptr,
       "cfg/tonewright/tw-velta-9k6.ini"},
      {"installed, XDG_CONFIG_HOME unset", "prefix/bin/tonewright", false, nullptr,
       "home/.config/tonewright/tw-velta-9k6.ini"},
      {"built", "build/tonewright", true, nullptr, "build/tw-velta-9k6.ini"},
      {"--config", "prefix/bin/tonewright", true, "own.ini", "own.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME points into the temporary folder, so the fallback to .config never touches the settings
    // of whoever runs the test.
    env.insert("HOME", QString::fromStdString((dir / "home").string()));
    if (c.xdgSet)
      env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "cfg").string()));
    else
      env.remove("XDG_CONFIG_HOME");
    // The lambda joins any name to the temporary folder, so it serves for the input and the
    // settings file as well as for programs.
    QStringList args{"--nogui", "--audio-in", program("silence.raw")};
    if (c.config) args << "--config" << program(c.config);
    const std::string settings = (dir / c.settings).string();
    // If the file were there already, finding it after the run would prove nothing.
    ASSERT_FALSE(fs::exists(settings));
    const ProgramRun r = RunProgram(program(c.program), args, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FirstLine(r.err), "tonewright: settings file " + settings);
    // Neither cfg nor home/.config was created above, so the program has to make the missing
    // folders itself.
    EXPECT_TRUE(fs::is_regular_file(settings)) << settings;
  }
}

}  // namespace
