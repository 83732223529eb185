// Listing an archive (-l): the stored files in storage order with their
// sizes, then a total line, from the header and the trailer alone; no coded
// data is read.
//
//         Size  Modified          Mode        Name
//            6  2026-12-23 23:59  -rw-r--r--  d/a/b/x.txt
//           12  2 files, level 2, 92 bytes in the archive
//
// Time (local, to the minute) and permissions come from the trailer; an
// archive without one lists sizes and names, and its total line ends in
// ", no checksums". A damaged trailer, or a header or coded length that
// differs from what the trailer records, is reported after the list (which
// then shows no times) and fails the run. Names are printed with terminal
// controls masked. The header list ends, as when extracting, at 0x1A or at a
// negative size or a total past 2^31 - 1. -q leaves out all but the total.
// Fatal (status 1): the archive cannot be opened, is not a kelzo archive, or
// its header has no end.
//
// An archive of several segments (segments.h) is listed as one list: a file
// stored in pieces once, under its name with its whole size; the total line
// adds the number of segments. A segment without an intact trailer, or whose
// header is not what its trailer records, is reported after the list (which
// then shows no times) and fails the run.
#pragma once

#include "archive/command_line.h"
#include "platform/stop.h"

namespace kelzo {

ExitStatus list_archive(const Options& options);

}  // namespace kelzo
