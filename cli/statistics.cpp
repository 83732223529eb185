/*
 * Prints the closing line in pieces: the sizes, ordered by the run's direction, then the rates
 * when they can be computed.
 */
#include "cli/statistics.h"

#include <cstdio>

namespace kelzo {

void print_statistics(bool creating, int64_t total_size, int64_t archive_size, int64_t elapsed_ms) {
  // Fixed text: the format's own statistics line.
  if (creating)
    std::printf("%ld -> %ld", static_cast<long>(total_size), static_cast<long>(archive_size));
  else
    std::printf("%ld -> %ld", static_cast<long>(archive_size), static_cast<long>(total_size));
  // Keeps both divisors above zero. 1000 bytes stored in 250 over 500 ms give 2.0000 bpc and 2.000
  // KB/sec.
  if (archive_size > 0 && total_size > 0 && elapsed_ms > 0)
    std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                static_cast<double>(archive_size) * 8 / static_cast<double>(total_size), elapsed_ms * 0.001,
                static_cast<double>(total_size) / static_cast<double>(elapsed_ms));
  std::printf("\n");
}

}  // namespace kelzo
