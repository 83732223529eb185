// Creating an archive's header: the names to store, their storage order, and
// the header lines with each file's size.
//
// Call order: create_archive_header once, before any data is coded. It
// writes the magic line, one header line per file that can be opened, and
// 0x1A, closes the file and reopens it for reading and writing; the driver
// then reads the header back like any archive's and codes the files after it.
// Each file's size is measured here, once; the coded data holds exactly that
// many bytes of it.
#pragma once

#include <string>
#include <vector>

#include "archive/command_line.h"
#include "platform/file.h"

namespace kelzo {

// The names to store: the file names of the command line, or, without any,
// the lines of standard input up to a blank line or its end (after a prompt
// on standard output).
std::vector<std::string> collect_names(const Options& options);

// Writes the header of a new archive for options. A file that cannot be
// opened is reported and left out. Fatal (status 1): the archive cannot be
// created or reopened, or the sizes pass 2 GB (the archive then ends with
// "-1\tError: over 2 GB\r\n" and no 0x1A). Returns the reopened archive.
File create_archive_header(const Options& options);

}  // namespace kelzo
