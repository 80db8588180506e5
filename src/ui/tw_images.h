// The program's own pictures, drawn in code: the product picture of the About
// dialog, the three tray images (idle, frame received, transmitting) and the
// window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tw {

// Drawn for a screen of `ratio` device pixels per pixel, so it stays sharp there.
QPixmap ProductPicture(int size = 160, qreal ratio = 1);
// 0 idle, 1 frame received, 2 transmitting.
QIcon TrayImage(int image);
QIcon WindowIcon();

}  // namespace tw
