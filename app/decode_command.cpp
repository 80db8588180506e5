#include <iostream>

#include "app/commands.h"

namespace tw {

int RunDecodeCommand(int, char**) {
  std::cerr << "decode: not built yet\n";
  return 1;
}

}  // namespace tw
