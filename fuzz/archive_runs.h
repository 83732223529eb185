// What the extraction and test-mode targets share: one run of the archiver
// on an archive in an empty directory, and the checks of what it leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_input.h"

namespace kelzo::fuzz {

// Sets up the directories (once per process); the archiver's console output
// goes to /dev/null.
void prepare_archive_runs();

// Writes archive as a.kz into an empty working directory and runs
// "kelzo [option] a.kz" there in process, from a fresh run state; returns
// the exit status. Aborts when the run leaves a descriptor open or writes
// beside the working directory. option may be null.
int run_on_archive(const std::vector<uint8_t>& archive, const char* option);
// The same through the library (include/kelzo/kelzo.hpp), as a program
// using it would: extracting into the working directory, or testing (test).
// Returns 0 when the call was ok, 1 otherwise; the same checks as above.
int read_with_library(const std::vector<uint8_t>& archive, bool test);
// The archive run_on_archive wrote, as a path.
std::string working_archive();

// After run_on_archive: aborts unless every file in the working directory
// (anything but a directory) is a.kz, the dictionary file every run writes,
// or one of allowed, and, when required is not null, unless each of those
// (path, size) pairs is a regular file of that size.
void check_working_directory(const std::vector<std::string>& allowed,
                             const std::vector<StoredEntry>* required);

}  // namespace kelzo::fuzz
