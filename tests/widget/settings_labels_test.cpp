// The settings reference names the dialog control that sets each key: every
// such label must be one the dialogs show.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/settings.h"
#include "dialog_station.h"
#include "ui/AX25_modem_set.h"
#include "ui/AX25_set.h"
#include "ui/aprs_set.h"
#include "widget_app.h"

namespace tw {
namespace {

// Collects the text a dialog shows, from its labels, its buttons and the titles of its group
// boxes, into one set per dialog. Each entry of SettingKeys() then names a place, which picks the
// set, and a label, which must be in it. The lookup is exact, so a colon, a capital or a shortcut
// mark that differs counts as a missing label.
std::set<std::string> Texts(const QWidget& dialog) {
  std::set<std::string> texts;
  for (const QLabel* l : dialog.findChildren<QLabel*>()) texts.insert(l->text().toStdString());
  for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
    texts.insert(b->text().toStdString());
  for (const QGroupBox* g : dialog.findChildren<QGroupBox*>()) texts.insert(g->title().toStdString());
  return texts;
}

TEST(SettingsLabels, EveryDialogLabelTheReferenceNamesIsInItsDialog) {
  test::DialogStation d;
  TForm3 devices(*d.st, {});
  TForm5 modems(*d.st);
  const std::set<std::string> devicesTexts = Texts(devices);
  const std::set<std::string> modemsTexts = Texts(modems);
  AprsDialog aprs(*d.st);
  const std::set<std::string> aprsTexts = Texts(aprs);
  int checked = 0;
  for (const SettingKey& key : SettingKeys()) {
    const std::string place = key.doc.place;
    const std::set<std::string>* texts =
        place == "Devices" ? &devicesTexts
        : place == "Modems" ? &modemsTexts
        : place == "APRS"   ? &aprsTexts
                            : nullptr;
    // A key with another place belongs to none of the three dialogs and is passed over without a
    // failure.
    if (!texts) continue;
    ++checked;
    EXPECT_TRUE(texts->contains(key.doc.label))
        << "[" << key.section << "] " << key.key << ": no \"" << key.doc.label << "\" in "
        << place;
  }
  // Without this the test would also pass when no place matched and nothing was compared.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tw
