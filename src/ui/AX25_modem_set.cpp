/*
 * Builds the modem settings dialog for both channels and moves values between its widgets and a
 * ModemForm. Opening runs from the station settings to a form and then to the widgets; "Ok" reads
 * the widgets into a form, hands it to ApplyModemForm and closes the dialog only if that succeeds.
 * While the dialog is open, a change to a box or list that governs other fields makes the same
 * round trip: ReadForm, a refresh function from the form logic, then the matching Show method. The
 * constructor has to create the widgets of both channels before any form is shown or read, because
 * the pointers in ch_ are used unchecked. filling_ stops the list changes made by ShowForm from
 * starting a round trip on half-filled controls.
 */
#include "ui/AX25_modem_set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "station/station.h"
#include "ui/dialog_messages.h"
#include "ui/dialog_widgets.h"
#include "ui/fixed_dialog.h"

namespace tw {
namespace {

std::string S(const QLineEdit* e) { return e->text().toStdString(); }

QString Name(const char* kind, int number) { return QString(kind) + QString::number(number); }

// The edit is created without a parent; the grid it is added to hands it to the group box, which
// then owns and deletes it.
QLineEdit* Edit(int number) {
  auto* e = new QLineEdit;
  e->setObjectName(Name("Edit", number));
  e->setFixedWidth(60);
  return e;
}

QCheckBox* Check(int number, const char* caption) {
  auto* c = new QCheckBox(caption);
  c->setObjectName(Name("CheckBox", number));
  return c;
}

template <std::size_t N>
QComboBox* List(int number, const std::array<const char*, N>& items) {
  auto* box = new QComboBox;
  box->setObjectName(Name("ComboBox", number));
  for (const char* item : items) box->addItem(item);
  return box;
}

// Expects 1 or 2: any number other than 1 gives "B".
const char* ChannelLetter(int ch) { return ch == 1 ? "A" : "B"; }

// A group's controls that take the Tab key, row by row and left to right in
// its grid.
std::vector<QWidget*> GroupControls(QGroupBox* group) {
  // The cast is unchecked, so the group must carry a QGridLayout, as those from FiltersGroup and
  // TypeGroup do.
  auto* grid = static_cast<QGridLayout*>(group->layout());
  std::vector<std::pair<std::pair<int, int>, QWidget*>> cells;
  for (int i = 0; i < grid->count(); ++i) {
    QWidget* w = grid->itemAt(i)->widget();
    // widget() is null for items that are not widgets, and labels do not take Tab focus, so both
    // drop out here.
    if (!w || !(w->focusPolicy() & Qt::TabFocus)) continue;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(i, &row, &column, &rows, &columns);
    cells.push_back({{row, column}, w});
  }
  // Pairs compare by row first and by column second, so (0, 2) comes before (1, 1) whatever the
  // order in which the controls were added.
  std::sort(cells.begin(), cells.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QWidget*> controls;
  for (const auto& c : cells) controls.push_back(c.second);
  return controls;
}

}  // namespace

TForm5::TForm5(Station& st, QWidget* parent) : QDialog(parent), st_(st), form4_(this) {
  setObjectName("Form5");
  setWindowFlags(kFixedDialogFlags);
  setWindowTitle(kModemSettingsCaption);
  // Lets the response view, a window of its own, still take over font and palette from this
  // dialog.
  form4_.setAttribute(Qt::WA_WindowPropagation);
  auto* channels = new QHBoxLayout;
  // Channels count from 1, so entry 0 stays null and three entries hold channels 1 and 2. A larger
  // kRadioChannels would need larger arrays.
  std::array<QGroupBox*, 3> filters{}, types{};
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    auto* column = new QVBoxLayout;
    column->addWidget(filters[ch] = FiltersGroup(ch));
    column->addWidget(types[ch] = TypeGroup(ch));
    channels->addLayout(column);
  }
  auto* ok = new QPushButton("Ok");
  ok->setObjectName("Button7");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("Button8");
  connect(ok, &QPushButton::clicked, this, &TForm5::Button7Click);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(channels);
  layout->addLayout(buttons);
  // Ties the dialog to the size its layout asks for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Tab goes through the groups as they read, left to right, then down: both
  // filter groups, then both type groups; inside a group row by row.
  std::vector<QWidget*> order;
  for (QGroupBox* group : {filters[1], filters[2], types[1], types[2]})
    for (QWidget* w : GroupControls(group)) order.push_back(w);
  order.push_back(ok);
  order.push_back(cancel);
  // Each call links one neighbour to the next, so the pairs must run from front to back. Qt links
  // only widgets of the same window, hence this comes after the layouts have made the groups
  // children of the dialog. Writing i + 1 < size() also avoids an unsigned wrap that size() - 1
  // would give on an empty list.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

// Creates the filter controls of one channel and stores them in ch_[ch]. Object names run on
// across the channels: channel 1 has Edit1 to Edit5 and Button1 to Button3, channel 2 has Edit6 to
// Edit10 and Button4 to Button6. "Ok" and "Cancel" follow as Button7 and Button8, so a further
// "Show" button would need new numbers.
QGroupBox* TForm5::FiltersGroup(int ch) {
  Channel& c = ch_[ch];
  auto* group = new QGroupBox(QString("Modem filters ch: ") + ChannelLetter(ch));
  group->setObjectName(Name("GroupBoxFilters", ch));
  auto* grid = new QGridLayout(group);
  const int firstEdit = ch == 1 ? 1 : 6;
  const int firstShow = ch == 1 ? 1 : 4;
  static constexpr std::array<const char*, kModemFilterEdits> kLabels{
      "BPF Width", "TXBPF Width", "LPF Width", "BPF Taps", "LPF Taps"};
  // Same order as the first three labels, since the row number k picks the filter its "Show"
  // button opens.
  static constexpr std::array<ModemFilter, 3> kShown{ModemFilter::RxBandPass,
                                                     ModemFilter::TxBandPass,
                                                     ModemFilter::RxLowPass};
  for (int k = 0; k < kModemFilterEdits; ++k) {
    c.filter[k] = Edit(firstEdit + k);
    grid->addWidget(new QLabel(kLabels[k]), k, 0);
    grid->addWidget(c.filter[k], k, 1);
    // The three width rows get a button; the two rows for taps have no entry in kShown.
    if (k < 3) {
      auto* show = new QPushButton("Show");
      show->setObjectName(Name("Button", firstShow + k));
      const ModemFilter filter = kShown[k];
      // The lambda runs long after this loop has ended, so ch and filter are captured by value.
      connect(show, &QPushButton::clicked, this, [this, ch, filter] { ShowFilter(ch, filter); });
      grid->addWidget(show, k, 2);
    }
  }
  c.defaultSettings = Check(ch, "Default settings");
  // Rows 5 and 6 are fixed numbers that rely on the five edits taking rows 0 to 4.
  grid->addWidget(c.defaultSettings, 5, 0, 1, 3);
  c.preEmphasis = List(ch == 1 ? 5 : 6, kPreEmphasisNames);
  grid->addWidget(new QLabel("PreEmphasis filter"), 6, 0);
  grid->addWidget(c.preEmphasis, 6, 1);
  c.all = Check(ch == 1 ? 3 : 4, "All");
  grid->addWidget(c.all, 6, 2);
  // clicked comes only from the user, not from setChecked, so ShowForm can set these boxes without
  // starting a refresh and they need no test of filling_.
  connect(c.defaultSettings, &QCheckBox::clicked, this, &TForm5::RefreshFilters);
  connect(c.all, &QCheckBox::clicked, this, &TForm5::RefreshEmphasis);
  return group;
}

// Creates the remaining controls of one channel and stores them in ch_[ch]. The mode takes grid
// row 0, the table below rows 1 to 4, and from there row counts on to 13 for PACLEN.
QGroupBox* TForm5::TypeGroup(int ch) {
  Channel& c = ch_[ch];
  auto* group = new QGroupBox(QString("Modem type ch: ") + ChannelLetter(ch));
  group->setObjectName(Name("GroupBoxType", ch));
  auto* grid = new QGridLayout(group);
  c.mode = List(ch, kModemTypeNames);
  grid->addWidget(new QLabel("Mode"), 0, 0);
  grid->addWidget(c.mode, 0, 1, 1, 2);
  struct Row {
    // Points at the member of Channel, so the loop can store the new edit there.
    QLineEdit** edit;
    int number;
    const char* label;
    const char* unit;
  };
  const Row rows[] = {{&c.txDelay, ch == 1 ? 11 : 13, "TXDelay", "msec"},
                      {&c.txTail, ch == 1 ? 12 : 14, "TXTail", "msec"},
                      {&c.addRx, ch == 1 ? 15 : 17, "Add. RX", "pairs"},
                      {&c.addRxShift, ch == 1 ? 16 : 18, "Add. RX shift", "hz"}};
  int row = 1;
  for (const Row& r : rows) {
    *r.edit = Edit(r.number);
    grid->addWidget(new QLabel(r.label), row, 0);
    grid->addWidget(*r.edit, row, 1);
    grid->addWidget(new QLabel(r.unit), row, 2);
    ++row;
  }
  // From here on, row++ stands in the last addWidget of a grid row; a control added to a row must
  // go in before it.
  c.bitRecovery = List(ch == 1 ? 3 : 4, kBitRecoveryNames);
  grid->addWidget(new QLabel("Bits Recovery"), row, 0);
  grid->addWidget(c.bitRecovery, row++, 1, 1, 2);
  c.fx25Check = List(ch == 1 ? 7 : 8, kFx25CheckNames);
  grid->addWidget(new QLabel("FX.25 check bytes"), row, 0);
  grid->addWidget(c.fx25Check, row++, 1, 1, 2);
  c.il2p = List(ch == 1 ? 11 : 12, kIl2pNames);
  grid->addWidget(new QLabel("IL2P"), row, 0);
  grid->addWidget(c.il2p, row++, 1, 1, 2);
  // Either one on the air: IL2P when both are chosen.
  constexpr const char* kEitherOr =
      "Frames go out as IL2P or as FX.25, not both: with both set, IL2P is sent. "
      "Both are always received.";
  c.fx25Check->setToolTip(kEitherOr);
  c.il2p->setToolTip(kEitherOr);
  c.kissOptimization = Check(ch == 1 ? 5 : 6, "KISS Optimization");
  grid->addWidget(c.kissOptimization, row++, 0, 1, 3);
  c.nonAx25Filter = Check(ch == 1 ? 7 : 8, "non-AX25 filter");
  grid->addWidget(c.nonAx25Filter, row++, 0, 1, 3);
  // Connected mode: the version offered and accepted, and its window and length.
  c.ax25Version = List(ch == 1 ? 9 : 10, kAx25VersionNames);
  grid->addWidget(new QLabel("AX.25 version"), row, 0);
  grid->addWidget(c.ax25Version, row++, 1, 1, 2);
  c.window128 = Edit(ch == 1 ? 19 : 21);
  grid->addWidget(new QLabel("Window 2.2"), row, 0);
  grid->addWidget(c.window128, row, 1);
  grid->addWidget(new QLabel("frames"), row++, 2);
  c.srej = Check(ch == 1 ? 9 : 10, "SREJ");
  grid->addWidget(c.srej, row++, 0, 1, 3);
  c.paclen = Edit(ch == 1 ? 20 : 22);
  grid->addWidget(new QLabel("PACLEN"), row, 0);
  grid->addWidget(c.paclen, row, 1);
  grid->addWidget(new QLabel("bytes"), row++, 2);
  connect(c.nonAx25Filter, &QCheckBox::clicked, this, &TForm5::RefreshFilters);
  // Connected only after List has filled the boxes: the first item added to an empty box selects
  // itself and signals a change. While channel 1 is being built, that would send ReadForm to the
  // null pointers of channel 2.
  for (QComboBox* box : {c.mode, c.bitRecovery}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      if (!filling_) RefreshFilters();
    });
  }
  // What applies to the type chosen stays editable.
  connect(c.mode, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) RefreshEmphasis();
  });
  return group;
}

void TForm5::Fill() { ShowForm(FillModemForm(st_.settings)); }

// Refilling at each opening drops whatever an earlier "Cancel" left in the controls.
int TForm5::Open() {
  Fill();
  return exec();
}

void TForm5::ShowForm(const ModemForm& form) {
  // setCurrentIndex signals a change at once. Without the flag, the first changed list would read
  // a mix of new and old values and write filter fields from it.
  filling_ = true;
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    const ModemChannelForm& f = form.ch[ch];
    Channel& c = ch_[ch];
    c.txDelay->setText(Q(f.txDelay));
    c.txTail->setText(Q(f.txTail));
    // The list position differs from the stored type, so ModemTypeEntry converts here and
    // ModemTypeOfEntry converts back in ReadForm. The other lists use the stored value as their
    // index.
    c.mode->setCurrentIndex(ModemTypeEntry(f.modemType));
    c.bitRecovery->setCurrentIndex(f.bitRecovery);
    c.fx25Check->setCurrentIndex(f.fx25Check);
    c.il2p->setCurrentIndex(f.il2p);
    c.preEmphasis->setCurrentIndex(f.preEmphasis);
    c.defaultSettings->setChecked(f.defaultSettings);
    c.all->setChecked(f.preEmphasisAll);
    c.kissOptimization->setChecked(f.kissOptimization);
    c.nonAx25Filter->setChecked(f.nonAx25Filter);
    c.addRx->setText(Q(f.addRx));
    c.addRxShift->setText(Q(f.addRxShift));
    c.ax25Version->setCurrentIndex(f.ax25Version);
    c.window128->setText(Q(f.window128));
    c.srej->setChecked(f.srej);
    c.paclen->setText(Q(f.paclen));
  }
  ShowFilterFields(form);
  ShowEmphasisFields(form);
  filling_ = false;
}

// Changes only what is enabled, not the values, unlike ShowFilterFields, which also rewrites the
// texts.
void TForm5::ShowEmphasisFields(const ModemForm& form) {
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    const ModemChannelForm& f = form.ch[ch];
    ch_[ch].preEmphasis->setEnabled(f.preEmphasisEnabled);
    ch_[ch].all->setEnabled(f.preEmphasisAllEnabled);
    ch_[ch].addRxShift->setEnabled(f.addRxShiftEnabled);
  }
}

void TForm5::ShowFilterFields(const ModemForm& form) {
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    for (int k = 0; k < kModemFilterEdits; ++k) {
      ch_[ch].filter[k]->setText(Q(form.ch[ch].filter[k]));
      ch_[ch].filter[k]->setEnabled(form.ch[ch].filterEnabled);
    }
  }
}

// Takes the texts as typed, without checking them. Some enabled states are read along with the
// values, but preEmphasisAllEnabled and addRxShiftEnabled are not and keep the initial values of a
// new ModemForm.
ModemForm TForm5::ReadForm() const {
  ModemForm form;
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    ModemChannelForm& f = form.ch[ch];
    const Channel& c = ch_[ch];
    for (int k = 0; k < kModemFilterEdits; ++k) f.filter[k] = S(c.filter[k]);
    // ShowFilterFields enables or disables all filter edits of a channel together, so the first
    // one speaks for the rest.
    f.filterEnabled = c.filter[0]->isEnabled();
    f.defaultSettings = c.defaultSettings->isChecked();
    f.preEmphasis = c.preEmphasis->currentIndex();
    f.preEmphasisEnabled = c.preEmphasis->isEnabled();
    f.preEmphasisAll = c.all->isChecked();
    f.kissOptimization = c.kissOptimization->isChecked();
    f.nonAx25Filter = c.nonAx25Filter->isChecked();
    f.modemType = ModemTypeOfEntry(c.mode->currentIndex());
    f.bitRecovery = c.bitRecovery->currentIndex();
    f.fx25Check = c.fx25Check->currentIndex();
    f.il2p = c.il2p->currentIndex();
    f.txDelay = S(c.txDelay);
    f.txTail = S(c.txTail);
    f.addRx = S(c.addRx);
    f.addRxShift = S(c.addRxShift);
    f.ax25Version = c.ax25Version->currentIndex();
    f.window128 = S(c.window128);
    f.srej = c.srej->isChecked();
    f.paclen = S(c.paclen);
  }
  return form;
}

// Starts from what is on the screen, so choices not yet confirmed count. The form covers both
// channels, and both have their filter edits rewritten whichever one was clicked.
void TForm5::RefreshFilters() {
  ModemForm form = ReadForm();
  RefreshFilterFields(form, st_.settings);
  ShowFilterFields(form);
}

void TForm5::RefreshEmphasis() {
  ModemForm form = ReadForm();
  RefreshEmphasisFields(form);
  ShowEmphasisFields(form);
}

void TForm5::ShowFilter(int ch, ModemFilter filter) {
  // The design gets the station and not the form, so widths typed but not yet confirmed with "Ok"
  // do not show in the curve.
  const FilterToShow f = DesignedFilter(st_, ch, filter);
  form4_.ShowFilterResponse(f.coefs, f.taps, f.sampleRate);
}

void TForm5::Button7Click() {
  ModemForm form = ReadForm();
  // Created before the form is applied and shown after the edits are rewritten, so a message
  // appears over the texts it is about.
  DialogMessages messages(this);
  const bool applied = ApplyModemForm(st_, form);
  // The trimmed texts go back into the edits, also when a check failed.
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    const ModemChannelForm& f = form.ch[ch];
    Channel& c = ch_[ch];
    for (int k = 0; k < kModemFilterEdits; ++k) c.filter[k]->setText(Q(f.filter[k]));
    c.txDelay->setText(Q(f.txDelay));
    c.txTail->setText(Q(f.txTail));
    c.addRx->setText(Q(f.addRx));
    c.addRxShift->setText(Q(f.addRxShift));
  }
  messages.ShowOver(this);
  // After a failed check the dialog stays open with the entries in place, ready to be corrected.
  if (applied) accept();
}

}  // namespace tw
