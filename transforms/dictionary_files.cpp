// Dictionary files: where they are found, how their charset lines are read,
// and the discovery scan that samples each file's first words for the text
// analysis.
#include <cstring>

#include "transforms/word_transform.h"

namespace kelzo {

WordTransform word_transform;

namespace {

// Consumes the bytes up to and including the first byte below 32, and one
// more after a CR.
void skip_line(File& file) {
  int c;
  do c = file.get();
  while (c >= 32);
  if (c == '\r') file.get();
}

uint8_t fold_ascii(uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

bool equal_folding_ascii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(static_cast<uint8_t>(a[i])) != fold_ascii(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// Beside the executable; "./" alone when its directory is not known.
std::string default_dict_dir() {
  std::string dir = executable_directory();
  return dir == "./" ? dir : dir + "./";
}

}  // namespace

WordTransform::WordTransform() : dict_dir(default_dict_dir()) {
  clear_charset_tables();
  for (int32_t c = 0; c < charset_count; ++c) charset_upper_len[c] = charset_lower_len[c] = 1;
  std::memset(dict_hits, 0, sizeof dict_hits);
  std::memset(charset_letter, 0, sizeof charset_letter);
  std::memset(byte_histogram, 0, sizeof byte_histogram);
  std::memset(code_byte, 0, sizeof code_byte);
  std::memset(escape_byte, 0, sizeof escape_byte);
  std::memset(code_alphabet, 0, sizeof code_alphabet);
  std::memset(code_rank, 0, sizeof code_rank);
}

WordTransform::~WordTransform() {
  free_word_tables();
  std::free(word_index);
}

void WordTransform::clear_charset_tables() {
  std::memset(charset_upper_pos, 0, sizeof charset_upper_pos);
  std::memset(charset_lower_pos, 0, sizeof charset_lower_pos);
  std::memset(charset_upper_char, 0, sizeof charset_upper_char);
  std::memset(charset_lower_char, 0, sizeof charset_lower_char);
}

uint8_t WordTransform::lower_letter(uint8_t b) const {
  if (b >= 'A' && b <= 'Z') return b + 32;
  int32_t p = charset_upper_pos[0][b];
  return p > 0 ? static_cast<uint8_t>(charset_lower_char[0][p]) : b;
}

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
    score += (100 - k) * byte_histogram[c];
  }
  if (c == '\r') file.get();
  return score;
}

bool WordTransform::is_sh_dictionary(int32_t index) const {
  // dict_files holds lower-cased names, so the prefix compares in lower case.
  static const std::size_t n = std::strlen(sh_dict_prefix);
  const std::string& name = dict_files[index];
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(name[i]) != fold_ascii(static_cast<uint8_t>(sh_dict_prefix[i]))) return false;
  return true;
}

std::string WordTransform::dict_path(int32_t index) const { return dict_dir + dict_file_names[index]; }

std::string WordTransform::find_dict_path(const std::string& name) const {
  std::vector<std::string> found = find_files(dict_dir, dict_pattern);
  for (const std::string& f : found)
    if (f == name) return dict_dir + f;
  for (const std::string& f : found)
    if (equal_folding_ascii(f, name)) return dict_dir + f;
  return dict_dir + name;
}

void WordTransform::find_dictionaries() {
  std::memset(charset_letter, 0, sizeof charset_letter);
  dict_sample.clear();
  total_hits = 0;
  dict_files.clear();
  dict_file_names.clear();
  int32_t count = 0;

  for (const std::string& found : find_files(dict_dir, dict_pattern)) {
    // The list holds 255 files; any further ones are not used.
    if (static_cast<int32_t>(dict_files.size()) == max_dict_files) break;
    File file = File::open_read(dict_dir + found);
    if (!file.is_open()) continue;
    std::string lowered = found;
    for (char& ch : lowered) ch = static_cast<char>(lower_letter(static_cast<uint8_t>(ch)));
    dict_files.push_back(lowered);
    dict_file_names.push_back(found);

    std::memset(charset_lower_pos, 0, sizeof charset_lower_pos);
    std::memset(charset_lower_char, 0, sizeof charset_lower_char);
    skip_line(file);
    for (int32_t c = 0; c < charset_count; ++c) {
      skip_line(file);
      charset_lower_len[c] = 1;
      read_charset_line(file, charset_lower_len[c], charset_lower_pos[c], charset_lower_char[c],
                        charset_letter);
    }

    int32_t ordinal = count;
    std::string word;
    for (;;) {
      word.clear();
      int c;
      while ((c = file.get()) >= 32) word.push_back(static_cast<char>(c));
      if (c < 0) break;  // an unfinished last word is not taken
      if (c == '\r') file.get();
      dict_sample.emplace(word, ordinal++);
      if (++count % sample_words_per_file == 0) break;
      bool has_charset_letter = false;
      for (char ch : word) has_charset_letter |= charset_lower_pos[0][static_cast<uint8_t>(ch)] > 0;
      if (!has_charset_letter) continue;
      for (int32_t k = 1; k <= 4; ++k) {
        if (charset_lower_len[k] <= 1) continue;
        std::string variant = word;
        for (char& ch : variant) {
          int32_t p = charset_lower_pos[0][static_cast<uint8_t>(ch)];
          if (p > 0) ch = static_cast<char>(charset_lower_char[k][p]);
        }
        dict_sample.emplace(std::move(variant), ordinal++);
      }
    }
    count = (count + sample_ordinals_per_file - 1) / sample_ordinals_per_file * sample_ordinals_per_file;
  }
}

}  // namespace kelzo
