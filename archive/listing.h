// Listing an archive (-l): the stored files in storage order with their
// sizes, then a total line, from the header and the trailer alone; no coded
// data is read.
//
//         Size  Modified          Mode        Name
//            6  2026-12-23 23:59  -rw-r--r--  d/a/b/x.txt
//           12  2 files, level 2, 92 bytes in the archive
//
// An archive that stores a tree adds an Owner column ("user/group", an id
// where no name was recorded), one row per tree entry after the files, with
// no size and a type letter for the mode (d directory, l symbolic link, h
// hard link, p FIFO, c and b character and block devices, which show
// "major, minor" as their size; a copy of a stored file is a file row of its
// size), and counts them in the total line:
//
//         Size  Modified          Mode        Owner              Name
//            6  2026-12-23 23:59  -rw-r--r--  root/root          d/x.txt
//               2026-12-23 23:59  drwxr-xr-x  root/root          d/
//               2026-12-23 23:59  lrwxrwxrwx  root/root          d/l -> x.txt
//            6  1 file, 1 directory, 1 link, level 2, 160 bytes in the archive
//
// Time (local, to the minute) and permissions come from the trailer; an
// archive without one lists sizes and names, and its total line ends in
// ", no checksums". What -t and extraction refuse or report before decoding
// is reported after the list (which then shows no times) and fails the run,
// in their words: a damaged trailer; one of a version, or with a section,
// this kelzo does not know, with its sections out of order or a body that
// does not parse to its length; a header, coded length or padding that is
// not what the trailer records. Names are printed with terminal controls
// masked. The header list ends, as when extracting, at 0x1A or at a
// negative size or a total past 2^31 - 1. -q leaves out all but the total;
// files and entries an --exclude pattern matches (and what lies below them)
// are left out of the list and its total.
// The archive "-" is read from standard input (archive_io.h).
// Fatal (status 1): the archive cannot be opened, is not a kelzo archive, or
// its header has no end (said as a damaged header where an intact trailer
// records another).
//
// An archive of several segments (segments.h) is listed as one list, with
// the same rows as one segment of the same files and tree (stored_entries.h):
// a file stored in pieces once, under its name with its whole size, a name
// stored again by an append once, as its last copy; the total line counts
// the files listed and adds the number of segments. Each segment is checked as an archive of one
// is, and a segment without a trailer, or with a damaged one, reported as
// one whose files cannot be trusted (a leading one without any trailer is
// another writer's archive); a problem is reported after the list (which
// then shows no times) and fails the run.
#pragma once

#include "archive/options.h"
#include "platform/stop.h"

namespace kelzo {

ExitStatus list_archive(const Options& options);

}  // namespace kelzo
