// The frame of the program's fixed-size dialogs: a title and a close button,
// nothing to minimise or maximise.
#pragma once

#include <Qt>

namespace tw {

inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
    Qt::MSWindowsFixedSizeDialogHint;

}  // namespace tw
