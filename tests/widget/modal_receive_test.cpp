// A station fed from a recording keeps receiving while the Modem settings
// dialog is open: its modal loop still delivers every input block.
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/station.h"
#include "fake_platform.h"
#include "platform/stream_sound_card.h"
#include "temp_files.h"
#include "ui/AX25_modem_set.h"
#include "widget_app.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 6;

class ModalReceive : public ::testing::Test {
 protected:
  ModalReceive() {
    test::WidgetApp();
    dir_ = test::MakeTempDir("tw-modal");
  }
  ~ModalReceive() override { fs::remove_all(dir_); }

  // A recording of kFrames UI frames; false when gen cannot make one.
  bool MakeRecording(const fs::path& wav) {
    QStringList args{"gen", "--config", QString::fromStdString((dir_ / "gen.ini").string()),
                     "--gap", "300", "-o", QString::fromStdString(wav.string())};
    for (int i = 1; i <= kFrames; ++i) args << QString("N0CALL>CQ:frame %1 of the run").arg(i);
    QProcess p;
    p.start(TW_PROGRAM, args);
    return p.waitForFinished(60000) && p.exitCode() == 0 && fs::exists(wav);
  }

  fs::path dir_;
};

TEST_F(ModalReceive, NoInputBlockIsLostWhileTheModemDialogIsOpen) {
  const fs::path wav = dir_ / "in.wav";
  if (!MakeRecording(wav)) GTEST_SKIP() << "tonewright gen cannot make a recording";
  const std::uint64_t blocksInFile = (fs::file_size(wav) - 44) / 4 / kSoundBufferFrames +
                                     ((fs::file_size(wav) - 44) / 4 % kSoundBufferFrames != 0);

  test::FakePlatform fakes;
  StreamClock clock;
  StreamSoundCard card(wav.string(), "", &fakes.ui, &clock);
  Platform p = fakes.Wire();
  p.sound = &card;
  p.system = &clock;
  auto st = MakeStation(p);
  st->settingsPath = (dir_ / "tw-velta-9k6.ini").string();
  TForm5 dialog(*st);

  std::uint64_t handled = 0, handledWhileModal = 0;
  SoundEvents events;
  events.inputFilled = [&](int number, int frames) {
    ++handled;
    if (QApplication::activeModalWidget() == &dialog) ++handledWhileModal;
    HandleInputBuffer(*st, number, frames);
  };
  events.outputPlayed = [&](int handle) { HandleOutputDone(*st, handle); };
  events.inputEnded = [&] { dialog.reject(); };
  card.SetEvents(events);
  StartUp(*st);

  EXPECT_EQ(dialog.Open(), QDialog::Rejected);
  EXPECT_TRUE(card.InputEnded());
  EXPECT_EQ(card.InputBlocks(), blocksInFile);
  EXPECT_EQ(handled, blocksInFile);
  EXPECT_EQ(handledWhileModal, blocksInFile);
  int received = 0;
  for (const auto& entry : fakes.ui.monitor) {
    for (int i = 1; i <= kFrames; ++i) {
      if (entry.text.find("frame " + std::to_string(i) + " of the run") != std::string::npos)
        ++received;
    }
  }
  EXPECT_EQ(received, kFrames);
  ShutDown(*st);
}

}  // namespace
}  // namespace tw
