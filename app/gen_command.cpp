#include <iostream>

#include "app/commands.h"

namespace tw {

int RunGenCommand(int, char**) {
  std::cerr << "gen: not built yet\n";
  return 1;
}

}  // namespace tw
