/*
 * Ends the process through _Exit, skipping static destructors and exit handlers.
 */
#include "modelling/fatal_error.h"

#include <cstdio>
#include <cstdlib>

namespace kelzo {

void fatal_error(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  std::_Exit(1);
}

}  // namespace kelzo
