// The archiver's main operation: parses the command line, writes the
// built-in dictionary file, then creates an archive from a list of files or
// goes through an existing archive, extracting, comparing or skipping each
// stored file, and prints the closing statistics.
//
// Archive layout: a magic line "kelzo -<level digit>\r\n", one header line
// "<size>\t<name>\r\n" per stored file in storage order, the byte 0x1A, then
// one continuous coded stream holding every file's filter kind byte and data.
#pragma once

#include <cstdint>
#include <string>

namespace kelzo {

// Runs the program; returns the exit status. Fatal errors exit directly.
int run_archiver(int argc, char** argv);

// The storage-order key of a file: files with lower keys come first.
// 32-bit two's-complement arithmetic, wrapping on overflow.
int32_t order_key(int main_dict_choice, int kind, int sh_dict_choice, uint32_t text_options);

// True when extracting name could write outside the working directory
// (an absolute name, or one with a ".." component).
bool is_unsafe_name(const std::string& name);

// The name with every terminal control shown as '?' (see platform/printable.h).
std::string printable_name(const std::string& name);

}  // namespace kelzo
