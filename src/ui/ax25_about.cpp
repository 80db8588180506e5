/*
 * Builds the About box: a sunken picture panel on the left, title, version and "OK" on the right.
 * The two labels are kept as members so that their texts can be read back.
 */
#include "ui/ax25_about.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/fixed_dialog.h"
#include "ui/tw_images.h"

namespace tw {

namespace {

// The font is sized in pixels, in keeping with the fixed pixel size of the dialog, and long text
// wraps.
QLabel* CentredLabel(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font("Arial");
  font.setPixelSize(16);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(kFixedDialogFlags);
  setWindowTitle("About");
  setModal(true);
  auto* picturePanel = new QFrame(this);
  picturePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* picture = new QLabel(picturePanel);
  // The screen's pixel ratio is passed along so the picture can be made for its resolution.
  picture->setPixmap(ProductPicture(160, devicePixelRatioF()));
  auto* pictureLayout = new QVBoxLayout(picturePanel);
  pictureLayout->setContentsMargins(2, 2, 2, 2);
  pictureLayout->addWidget(picture);

  title_ = CentredLabel(kProductTitle, true, this);
  version_ = CentredLabel(kVersionLine, false, this);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* right = new QVBoxLayout;
  right->addStretch(1);
  right->addWidget(title_);
  right->addWidget(version_);
  right->addStretch(1);
  right->addWidget(ok, 0, Qt::AlignHCenter);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 8, 4);
  layout->addWidget(picturePanel, 0, Qt::AlignTop);
  layout->addLayout(right, 1);
  setFixedSize(376, 170);
  if (parent) {
    const QRect p = parent->frameGeometry();
    // Needs the final size, so it follows setFixedSize. A parent centred on (500, 400) puts the
    // corner at (500 - 188, 400 - 85) = (312, 315).
    move(p.center() - QPoint(width() / 2, height() / 2));
  }
}

QString AboutDialog::TitleText() const { return title_->text(); }
QString AboutDialog::VersionText() const { return version_->text(); }

}  // namespace tw
