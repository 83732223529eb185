// The archive layout: the text header in front of the coded stream.
//
//   "kelzo -" and the level digit, CR LF      magic line
//   "<size>\t<name>\r\n"                      one header line per stored file,
//                                             in storage order
//   0x1A                                      end of the header
//   coded stream                              to the end of the file
//
// An archive is one or more such segments (segments.h); the whole format is
// written down in doc/format.md.
//
// Sizes are signed decimal numbers; names are stored exactly as given. The
// header is read line by line with read_line, between seeks to the coded
// data, so the archive is never read into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace kelzo {

inline constexpr std::string_view program_name = "kelzo";
// Between the program name and the level digit in the magic line.
inline constexpr std::string_view magic_separator = " -";
inline constexpr int header_end = 0x1A;
// read_line keeps at most this many characters of a line.
inline constexpr std::size_t max_line_length = 511;
// The level of a magic line whose last character is not a digit.
inline constexpr int fallback_level = 4;

// Reads one line from get() (a source of bytes, EOF at its end). End of file,
// 0x1A and LF end a line; a CR is dropped; after max_line_length characters
// the line ends and the character just read is lost (the rest comes back as
// the next line). Returns false for a line ended by 0x1A or end of file,
// whatever it held.
template <typename Get>
bool read_line_from(Get get, std::string& line) {
  line.clear();
  for (;;) {
    int c = get();
    if (c == EOF || c == header_end) return false;
    if (c == '\n') return true;
    if (line.size() >= max_line_length) return true;  // the character just read is lost
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

inline bool read_line(File& file, std::string& line) {
  return read_line_from([&] { return file.get(); }, line);
}

// "kelzo -<digit>\r\n".
std::string magic_line(char level_digit);

// Whether line (without its CR LF) begins with the program name and " -".
bool is_magic_line(const std::string& line);
// The level a magic line states: its last character as a digit, or
// fallback_level when that is not one. Requires is_magic_line(line).
int level_of_magic_line(const std::string& line);

// "<size>\t<name>\r\n".
std::string header_line(int64_t size, const std::string& name);

struct HeaderEntry {
  int32_t size = 0;   // the line's leading decimal number, clamped to 32 bits
  std::string name;   // everything after the first TAB, empty without one
};
HeaderEntry parse_header_line(const std::string& line);

// Reads from the current position up to and including the 0x1A that ends the
// header; false when the end of the file comes first.
bool skip_header(File& archive);

// 32-bit two's-complement sum, wrapping on overflow (the running total of the
// header's sizes).
int32_t add_wrapping(int32_t a, int32_t b);

// Whether a header line ends the list of stored files: its size is negative,
// or the running total of the sizes up to and including it (add_wrapping)
// has passed 2^31 - 1. Every reader of the list stops there.
inline bool ends_file_list(int32_t size, int32_t running_total) {
  return size < 0 || running_total < 0;
}

// What a reader says of a line that ends the list before the 0x1A: the
// line's name, that the header is damaged there and why, and that the
// remaining files are not <not_done> ("extracted", "tested", "listed").
std::string list_cut_text(const HeaderEntry& entry, const char* not_done);

// The header lines from the archive's position to the end of the list: the
// 0x1A, or the line that ends_file_list stops at (not included; it is put in
// *cut when cut is not null, and *cut_found set).
std::vector<HeaderEntry> read_file_list(File& archive, HeaderEntry* cut = nullptr,
                                        bool* cut_found = nullptr);

// The storage-order key of a file: files with lower keys come first. From
// the filter kind and the text analysis' results for the file:
//   ((order_key_base - 16 main - 128 kind - sh) << 11) - text_options
// in 32-bit two's-complement arithmetic that wraps on overflow. A higher kind
// sorts earlier (text, then executables, then the rest), then a higher main
// dictionary choice, a higher sh choice and a larger option word.
inline constexpr uint32_t order_key_base = 0x7FFEF;  // 524,271
inline constexpr uint32_t order_key_main_dict_weight = 16;
inline constexpr uint32_t order_key_kind_weight = 128;
inline constexpr int order_key_shift = 11;  // room for the option word below the rest
int32_t order_key(int main_dict_choice, int kind, int sh_dict_choice, uint32_t text_options);

}  // namespace kelzo
