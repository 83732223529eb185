// Listing an archive (-l): the stored files in storage order with their
// sizes, then a total line, from the header alone; no coded data is read.
//
//         Size  Name
//            6  d/a/b/x.txt
//           12  2 files, level 2, 56 bytes in the archive
//
// Names are printed with terminal controls masked. The header list ends, as
// when extracting, at 0x1A or at a negative size or a total past 2^31 - 1.
// Fatal (status 1): the archive cannot be opened, is not a kelzo archive, or
// its header has no end.
#pragma once

#include "archive/command_line.h"
#include "platform/stop.h"

namespace kelzo {

ExitStatus list_archive(const Options& options);

}  // namespace kelzo
