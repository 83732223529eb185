// Archives on the standard streams, and standard output as a stream of data.
//
// An archive named "-" is read from standard input (-l, -t, -x, -C, -O) and
// written to standard output (when one is created), as tar, xz and zstd do.
//   - Read: standard input is copied whole into an anonymous temporary file
//     first, which is then read like any archive, with every check (the
//     trailer is found from its end, each file's checksum holds before the
//     file takes its name). A named archive that is a pipe stays refused
//     (job_choice.h).
//   - Written: the archive is made in an anonymous temporary file, as a named
//     one is made under a temporary name, and copied to standard output only
//     when it is complete, so a run that fails writes nothing there.
//   - Refused before anything is touched: reading an archive from a
//     terminal, writing one to a terminal, and taking a new archive's names
//     from standard input when the archive goes to standard output (data
//     piped in is never read as names).
//
// While standard output carries data (such an archive, or the files -O
// writes), the console lines that would go there go to standard error:
// claim_standard_output moves descriptor 1 onto standard error and keeps the
// real standard output, which standard_output_data() writes to, until
// release_standard_output closes it (a failure there is fatal, like any
// write's).
#pragma once

#include <string>

#include "platform/file.h"

namespace kelzo {

// Ends the run with failure when the archive "-" cannot be used as asked.
// reading: the run reads an archive; names_given: file names to store are on
// the command line.
void check_standard_stream_archive(bool reading, bool names_given);

// The archive to read, at its start: the named file, or for "-" a copy of
// standard input. An unopened File (errno set) when the file cannot be
// opened; a failure to read standard input or make the copy is fatal.
File open_archive_to_read(const std::string& name);

void claim_standard_output();
File& standard_output_data();
void release_standard_output();

// Copies from's bytes from its current position to its end onto to.
void copy_to_end(File& from, File& to);

}  // namespace kelzo
