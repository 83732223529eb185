// File policy: what the archiver does to the file system around the files it
// stores and extracts, apart from the archive itself.
//
// - The standard descriptors are reserved first, so that no file opened later
//   can take descriptor 0, 1 or 2 and receive console output.
// - Every run that creates, extracts or compares writes the built-in word
//   list to ./temp_ZOLB_dict1.dic (listing, testing and -O write nothing); a
//   failure is a warning, never fatal.
// - Where extraction puts files is platform/extraction_target.h.
// - Names the archive controls are printed with control bytes masked.
#pragma once

#include <optional>
#include <string>

#include "platform/new_file.h"

namespace kelzo {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
void reserve_standard_descriptors();

// Writes the built-in dictionary under a temporary name and renames it to
// ./temp_ZOLB_dict1.dic, so a symbolic link planted under that name is
// replaced, never followed. On failure prints a warning with the system's
// reason on standard error and carries on.
// Returns the identity of the file written, so that it is never stored.
std::optional<FileIdentity> write_dictionary_file();

// A name at the start of a message of its own: masked (platform/printable.h),
// and "" when empty.
std::string message_name(const std::string& name);

// Prints "name: system text" for errno on standard error, with the name made
// printable; the fatal form then ends the run with failure.
void report_name_error(const std::string& name);
[[noreturn]] void fatal_name_error(const std::string& name);

}  // namespace kelzo
