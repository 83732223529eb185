// Dictionary files: where they are found, how their charset lines are read,
// and the discovery scan that samples each file's first words for the text
// analysis. Also the charset tables' own operations.
#include <sys/stat.h>

#include <cstring>

#include "data/builtin_dictionary.h"
#include "platform/printable.h"
#include "transforms/ascii_letters.h"
#include "transforms/dictionary_lines.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// Beside the executable; "./" alone when its directory is not known.
std::string default_dict_dir() {
  std::string dir = executable_directory();
  return dir == "./" ? dir : dir + "./";
}

// The file name a path ends in.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

File open_dictionary(const std::string& path, bool* builtin) {
  if (builtin != nullptr) *builtin = false;
  File file = File::open_read(path);
  if (file.is_open() || !equal_folding_ascii(file_name_of(path), builtin_dict_name)) return file;
  // Dictionary 1 without its file: the built-in list, read in place like a
  // file.
  if (builtin != nullptr) *builtin = true;
  return File::open_memory(builtin_dictionary, builtin_dictionary_size, "built-in word list");
}

std::string dictionary_label(std::string_view path) { return printable(file_name_of(path)); }

void CharsetTables::clear() {
  std::memset(upper_pos, 0, sizeof upper_pos);
  std::memset(upper_char, 0, sizeof upper_char);
  clear_lower();
}

void CharsetTables::clear_lower() {
  std::memset(lower_pos, 0, sizeof lower_pos);
  std::memset(lower_char, 0, sizeof lower_char);
}

uint8_t CharsetTables::lower_letter(uint8_t b) const {
  if (is_ascii_upper(b)) return ascii_lower(b);
  const int32_t p = upper_pos[0][b];
  return p > 0 ? static_cast<uint8_t>(lower_char[0][p]) : b;
}

uint8_t CharsetTables::upper_letter(uint8_t b) const {
  if (is_ascii_lower(b)) return ascii_upper(b);
  const int32_t p = lower_pos[0][b];
  return p > 0 ? static_cast<uint8_t>(upper_char[0][p]) : b;
}

int32_t CharsetTables::to_charset(int32_t k, int32_t b) const {
  if (const int32_t p = lower_pos[0][b]; p >= 1) return lower_char[k][p];
  if (const int32_t p = upper_pos[0][b]; p >= 1) return upper_char[k][p];
  return b;
}

int32_t CharsetTables::lower_from_charset(int32_t k, int32_t b) const {
  const int32_t p = lower_pos[k][b];
  return p > 0 ? lower_char[0][p] : b;
}

int32_t CharsetTables::upper_from_charset(int32_t k, int32_t b) const {
  const int32_t p = upper_pos[k][b];
  return p > 0 ? upper_char[0][p] : b;
}

int32_t CharsetTables::lower_to_charset(int32_t k, int32_t b) const {
  const int32_t p = lower_pos[0][b];
  return p > 0 ? lower_char[k][p] : b;
}

WordTransform::WordTransform() : dict_dir(default_dict_dir()) {
  charsets.clear();
  for (int32_t c = 0; c < charset_count; ++c) charsets.upper_len[c] = charsets.lower_len[c] = 1;
  std::memset(scan.hits, 0, sizeof scan.hits);
  std::memset(scan.charset_letter, 0, sizeof scan.charset_letter);
  std::memset(scan.byte_histogram, 0, sizeof scan.byte_histogram);
  std::memset(table.code_byte, 0, sizeof table.code_byte);
  std::memset(table.escape_byte, 0, sizeof table.escape_byte);
  std::memset(table.code_alphabet, 0, sizeof table.code_alphabet);
  std::memset(table.code_rank, 0, sizeof table.code_rank);
}

WordTransform::~WordTransform() = default;

int32_t WordTransform::read_charset_line(File& file, int32_t& counter, int32_t* position_table,
                                         int32_t* character_table, uint8_t* marks) {
  int32_t score = 0;
  int c;
  for (int32_t k = 0; (c = file.get()) > 32; ++k) {
    if (marks != nullptr) marks[c] = 1;
    // Positions index 256-entry tables; a longer line (which no sound
    // charset has, there being 223 bytes above 32) keeps counting but
    // records nothing beyond position 255.
    if (counter < 256) {
      character_table[counter] = c;
      position_table[c] = counter;
    }
    counter += 1;
    score += (100 - k) * scan.byte_histogram[c];
  }
  if (c == '\r') file.get();
  return score;
}

bool WordTransform::is_sh_dictionary(int32_t index) const {
  // scan.files holds lower-cased names, so the prefix compares folded.
  static const std::size_t n = std::strlen(sh_dict_prefix);
  const std::string& name = scan.files[index];
  return name.size() >= n && equal_folding_ascii(std::string_view(name).substr(0, n), sh_dict_prefix);
}

std::string WordTransform::dict_path(int32_t index) const { return dict_dir + scan.file_names[index]; }

std::string WordTransform::find_dict_path(const std::string& name) const {
  // A file of exactly that name is what the search below finds first: the
  // name a stream gives always fits the pattern.
  struct stat st;
  if (::stat((dict_dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return dict_dir + name;
  std::vector<std::string> found = find_files(dict_dir, dict_pattern);
  for (const std::string& f : found)
    if (f == name) return dict_dir + f;
  for (const std::string& f : found)
    if (equal_folding_ascii(f, name)) return dict_dir + f;
  return dict_dir + name;
}

void WordTransform::find_dictionaries() {
  std::memset(scan.charset_letter, 0, sizeof scan.charset_letter);
  scan.sample.clear();
  scan.total_hits = 0;
  scan.files.clear();
  scan.file_names.clear();
  int32_t count = 0;

  for (const std::string& found : find_files(dict_dir, dict_pattern)) {
    // The list holds 255 files; any further ones are not used.
    if (static_cast<int32_t>(scan.files.size()) == max_dict_files) break;
    File file = File::open_read(dict_dir + found);
    if (file.is_open()) scan_dictionary(file, found, count);
  }
  // With no dictionary file to take, the built-in list is dictionary 1, as
  // if its file lay in dict_dir: a copied executable then makes the same
  // archives as one installed beside the file. Any dictionary file present
  // keeps the scan to the files, so that the choice among them stays as it
  // was without the list.
  if (scan.files.empty()) {
    File file = open_dictionary(dict_dir + builtin_dict_name);
    if (file.is_open()) scan_dictionary(file, builtin_dict_name, count);
  }
}

void WordTransform::scan_dictionary(File& file, const std::string& name, int32_t& count) {
  std::string lowered = name;
  for (char& ch : lowered) ch = static_cast<char>(charsets.lower_letter(static_cast<uint8_t>(ch)));
  scan.files.push_back(lowered);
  scan.file_names.push_back(name);

  charsets.clear_lower();
  skip_dictionary_line(file);
  for (int32_t c = 0; c < charset_count; ++c) {
    skip_dictionary_line(file);  // the upper-case line
    charsets.lower_len[c] = 1;
    read_charset_line(file, charsets.lower_len[c], charsets.lower_pos[c], charsets.lower_char[c],
                      scan.charset_letter);
  }

  int32_t ordinal = count;
  std::string word;
  for (;;) {
    word.clear();
    int c;
    while ((c = file.get()) >= 32) word.push_back(static_cast<char>(c));
    if (c < 0) break;  // an unfinished last word is not taken
    if (c == '\r') file.get();
    scan.sample.emplace(word, ordinal++);
    if (++count % sample_words_per_file == 0) break;
    bool has_charset_letter = false;
    for (char ch : word) has_charset_letter |= charsets.lower_pos[0][static_cast<uint8_t>(ch)] > 0;
    if (!has_charset_letter) continue;
    // The variants in charsets 1..4; charset 5 replaces the words instead.
    for (int32_t k = 1; k < replacement_charset; ++k) {
      if (charsets.lower_len[k] <= 1) continue;
      std::string variant = word;
      for (char& ch : variant) ch = static_cast<char>(charsets.lower_to_charset(k, static_cast<uint8_t>(ch)));
      scan.sample.emplace(std::move(variant), ordinal++);
    }
  }
  count = (count + sample_ordinals_per_file - 1) / sample_ordinals_per_file * sample_ordinals_per_file;
}

}  // namespace kelzo
