// Versions of the libraries the program runs with, as they report themselves.
#pragma once

#include <string>

namespace tw {

// One line each for Qt, PortAudio and libsndfile: the versions loaded at run
// time, which may differ from those the program was built with.
std::string LibraryVersionsText();

}  // namespace tw
