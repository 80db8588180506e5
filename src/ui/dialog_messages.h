// A dialog's messages. What a dialog's filling, checks and apply steps report
// through the main window is held while they run, then shown over the dialog
// one box at a time, each waited for: the box is in front of the dialog and
// centred on it, and the dialog goes on only once the box was dismissed.
#pragma once

class QWidget;

namespace tw {

class TwMainWindow;

class DialogMessages {
 public:
  // Starts holding, when `dialog` belongs to a main window (else messages
  // take their usual way).
  explicit DialogMessages(QWidget* dialog);
  // What was held and not shown yet takes the usual way.
  ~DialogMessages();
  DialogMessages(const DialogMessages&) = delete;
  DialogMessages& operator=(const DialogMessages&) = delete;

  // Ends the hold and shows what was held over `owner`, in order.
  void ShowOver(QWidget* owner);

 private:
  TwMainWindow* window_ = nullptr;
  bool holding_ = false;
};

}  // namespace tw
