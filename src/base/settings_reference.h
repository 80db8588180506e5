// The settings reference (doc/settings.md): every key of the settings file
// with its section, default, unit, range, where it is set and what it does,
// made from the table of keys so that it follows the code.
#pragma once

#include <string>

namespace tw {

// The reference as Markdown.
std::string SettingsReferenceText();

}  // namespace tw
