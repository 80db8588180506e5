#include "core/settings.h"

#include "core/station.h"

namespace tw {

void LoadSettings(Station&) {}
std::optional<std::string> SaveSettings(Station&) { return std::nullopt; }

}  // namespace tw
