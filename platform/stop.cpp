#include "platform/stop.h"

#include <cstdio>
#include <cstdlib>

namespace kelzo {

void fatal_error(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  std::_Exit(1);
}

void exit_with_status(int status) {
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace kelzo
