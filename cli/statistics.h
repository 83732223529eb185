// The closing statistics line of a run.
#pragma once

#include <cstdint>

namespace kelzo {

// Prints "<in> -> <out>" (creating: total file size, archive size;
// extracting: the reverse), then, when both sizes and the elapsed time are
// positive, " (<bits per character> bpc) in <seconds> sec (<KB/sec> KB/sec)",
// and a newline, on standard output.
void print_statistics(bool creating, int64_t total_size, int64_t archive_size, int64_t elapsed_ms);

}  // namespace kelzo
