// What a run of the program sets up before any archive is touched.
//
// - The standard descriptors are reserved first, so that no file opened later
//   can take descriptor 0, 1 or 2 and receive console output.
// - Every run that creates, extracts or compares writes the built-in word
//   list to ./temp_ZOLB_dict1.dic (listing, testing and -O write nothing); a
//   failure is a warning, never fatal.
#pragma once

#include <optional>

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

}  // namespace kelzo
