/*
 * Writes and parses the lines of the text header and computes the key that orders files.
 * read_file_list takes lines from the archive, parses them and keeps a running sum of their sizes
 * until the header ends or ends_file_list stops it; list_cut_text words such a stop for the user.
 */
#include "format/layout.h"

#include <climits>
#include <cstdlib>

#include "platform/printable.h"

namespace kelzo {

std::string magic_line(char level_digit) {
  return std::string(program_name) + std::string(magic_separator) + level_digit + "\r\n";
}

bool is_magic_line(const std::string& line) {
  const std::size_t name_length = program_name.size();
  return line.size() >= name_length + magic_separator.size() &&
         line.compare(0, name_length, program_name) == 0 &&
         line.compare(name_length, magic_separator.size(), magic_separator) == 0;
}

int level_of_magic_line(const std::string& line) {
  int level = line.back() - '0';
  return level >= 0 && level <= 9 ? level : fallback_level;
}

std::string header_line(int64_t size, const std::string& name) {
  return std::to_string(size) + "\t" + name + "\r\n";
}

HeaderEntry parse_header_line(const std::string& line) {
  HeaderEntry entry;
  // strtoll gives 0 for a line without a leading number and saturates at the limits of long long,
  // so the clamp holds for longer numbers too: 3000000000 becomes 2147483647.
  long long v = std::strtoll(line.c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  entry.size = static_cast<int32_t>(v);
  std::size_t tab = line.find('\t');
  if (tab != std::string::npos) entry.name = line.substr(tab + 1);
  return entry;
}

bool skip_header(File& archive) {
  for (;;) {
    int c = archive.get();
    if (c == header_end) return true;
    if (c == EOF) return false;
  }
}

int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

std::string list_cut_text(const HeaderEntry& entry, const char* not_done) {
  const char* reason = entry.size < 0 ? "a negative size" : "the sizes sum past 2,147,483,647";
  return message_name(entry.name) + ": header damaged at this line (" + reason +
         "); the remaining files are not " + not_done;
}

std::vector<HeaderEntry> read_file_list(File& archive, HeaderEntry* cut, bool* cut_found) {
  std::vector<HeaderEntry> entries;
  std::string line;
  int32_t running = 0;
  if (cut_found != nullptr) *cut_found = false;
  while (read_line(archive, line)) {
    HeaderEntry entry = parse_header_line(line);
    // running is not negative before this, or the loop would have ended. Adding a size of 0 or
    // more gives at most 4,294,967,294, which wraps to -2, so a sum past 2,147,483,647 always
    // shows as negative.
    running = add_wrapping(running, entry.size);
    if (ends_file_list(entry.size, running)) {
      if (cut != nullptr) *cut = entry;
      if (cut_found != nullptr) *cut_found = true;
      break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

int32_t order_key(int main_dict_choice, int kind, int sh_dict_choice, uint32_t text_options) {
  // Main choice 1, kind 0, sh choice 2 and options 5 give 524,253 here and 1,073,670,139 as the
  // key. Options below 2,048 cannot outweigh a step of 1 in k.
  const uint32_t k = order_key_base -
                     order_key_main_dict_weight * static_cast<uint32_t>(main_dict_choice) -
                     order_key_kind_weight * static_cast<uint32_t>(kind) -
                     static_cast<uint32_t>(sh_dict_choice);
  return static_cast<int32_t>((k << order_key_shift) - text_options);
}

}  // namespace kelzo
