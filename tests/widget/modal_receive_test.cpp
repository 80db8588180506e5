// A station fed from a recording keeps receiving while the Modem settings
// dialog is open: its modal loop still delivers every input block.
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "station/station.h"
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

// Frames of the run found on the monitor.
int FramesReceived(const test::FakeUserInterface& ui) {
  int received = 0;
  for (const auto& entry : ui.monitor) {
    for (int i = 1; i <= kFrames; ++i) {
      if (entry.text.find("frame " + std::to_string(i) + " of the run") != std::string::npos)
        ++received;
    }
  }
  return received;
}

std::uint64_t BlocksIn(const fs::path& wav) {
  const std::uint64_t frames = (fs::file_size(wav) - 44) / 4;
  return (frames + kSoundBufferFrames - 1) / kSoundBufferFrames;
}

// A station on the stream card reading `wav`, with its Modem settings dialog.
struct StreamStation {
  StreamStation(const fs::path& wav, const fs::path& dir)
      : card(wav.string(), "", &fakes.ui, &clock) {
    Platform p = fakes.Wire();
    p.sound = &card;
    p.system = &clock;
    st = MakeStation(p);
    st->settingsPath = (dir / "tw-velta-9k6.ini").string();
    dialog = std::make_unique<TForm5>(*st);
    SoundEvents events;
    events.inputFilled = [this](int number, int frames) {
      ++handled;
      if (QApplication::activeModalWidget() == dialog.get()) ++handledWhileModal;
      if (onBlock) onBlock(handled);
      HandleInputBuffer(*st, number, frames);
    };
    events.outputPlayed = [this](int handle) { HandleOutputDone(*st, handle); };
    events.inputEnded = [this] {
      ended = true;
      dialog->reject();
      loop.quit();
    };
    card.SetEvents(events);
    StartUp(*st);
  }
  ~StreamStation() { ShutDown(*st); }

  test::FakePlatform fakes;
  StreamClock clock;
  StreamSoundCard card;
  std::unique_ptr<Station> st;
  std::unique_ptr<TForm5> dialog;
  QEventLoop loop;
  std::function<void(std::uint64_t)> onBlock;
  std::uint64_t handled = 0, handledWhileModal = 0;
  bool ended = false;
};

TEST_F(ModalReceive, NoInputBlockIsLostWhileTheModemDialogIsOpen) {
  const fs::path wav = dir_ / "in.wav";
  if (!MakeRecording(wav)) GTEST_SKIP() << "tonewright gen cannot make a recording";
  StreamStation s(wav, dir_);
  EXPECT_EQ(s.dialog->Open(), QDialog::Rejected);
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.card.InputBlocks(), BlocksIn(wav));
  EXPECT_EQ(s.handled, BlocksIn(wav));
  EXPECT_EQ(s.handledWhileModal, BlocksIn(wav));
  EXPECT_EQ(FramesReceived(s.fakes.ui), kFrames);
}

// "Ok" in the middle of the run redesigns the filters and leaves the input running.
TEST_F(ModalReceive, ConfirmingTheModemDialogWhileReceivingLosesNothing) {
  const fs::path wav = dir_ / "in.wav";
  if (!MakeRecording(wav)) GTEST_SKIP() << "tonewright gen cannot make a recording";
  StreamStation s(wav, dir_);
  s.onBlock = [&s](std::uint64_t n) {
    if (n != 40) return;
    QTimer::singleShot(0, s.dialog.get(), [&s] {
      s.dialog->findChild<QLineEdit*>("Edit15")->setText("1");
      QTest::mouseClick(s.dialog->findChild<QPushButton*>("Button7"), Qt::LeftButton);
    });
  };
  EXPECT_EQ(s.dialog->Open(), QDialog::Accepted);
  EXPECT_EQ(s.st->settings.NRRcvrPairs[1], 1);
  if (!s.ended) s.loop.exec();
  EXPECT_EQ(s.handled, BlocksIn(wav));
  // The dialog closed in the middle of the run; frames 2 to 6 came after it.
  EXPECT_GE(s.handledWhileModal, 40u);
  EXPECT_LT(s.handledWhileModal, s.handled / 2);
  EXPECT_EQ(FramesReceived(s.fakes.ui), kFrames);
}

}  // namespace
}  // namespace tw
