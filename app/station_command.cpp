#include <iostream>

#include "app/commands.h"

namespace tw {

int RunStationCommand(int, char**) {
  std::cerr << "station: not built yet\n";
  return 1;
}

}  // namespace tw
