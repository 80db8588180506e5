// Small helpers the dialogs build their widgets with.
#pragma once

#include <QString>

#include <string>

namespace tw {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// The widget, given the object name that tests and saved layouts find it by.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace tw
