// Which job a run does, decided from the archive's name before anything is
// touched (the dictionary file included).
//
//   - The name does not exist: a new archive is created (with -x or -C the
//     run only extracts, and stops).
//   - It is a regular file (or a symbolic link to one): the archive is
//     extracted or compared, but only when the command line gives nothing
//     else (or names that -x selects). With a level option or file names the
//     run was meant to create: it stops, the archive untouched.
//   - Anything else (a pipe, a terminal, a directory, /dev/stdout, a dangling
//     symbolic link) is refused: it is never read, waited on or written.
//   - --append: the archive must be a regular file; the job is to create
//     (new segments for its end, archive/append.h).
//   - "-": standard input when the run only reads an archive (-x, -C, -O,
//     --overwrite, -t), standard output when it creates one (archive_io.h).
// Refusals print a message on standard error and end the run with failure.
#pragma once

#include "archive/options.h"

namespace kelzo {

enum class Job {
  create,
  extract,
  test,  // decode and check every file, write nothing
};

Job choose_job(const Options& options);

}  // namespace kelzo
