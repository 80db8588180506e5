/*
 * Opening and closing streams here leaves the station as it was.
 */
#include "core/sound_engine.h"

#include "core/station.h"

namespace tw {

void OpenInput(Station&) {}
void CloseInput(Station&) {}
void OpenOutput(Station&, int) {}
void CloseOutput(Station&, int) {}

}  // namespace tw
