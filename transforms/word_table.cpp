// The word table: dictionary words numbered from 1 behind a three-probe hash
// index, the charset choice of a load, and the code alphabet that gives
// every word number its code.
#include <cstdio>
#include <cstring>

#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

void skip_line(File& file, int c) {
  while (c >= 32) c = file.get();
  if (c == '\r') file.get();
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Line 1 holds a decimal number that is read and not used: white space
// (line ends included) is skipped, then a sign and digits. Returns the byte
// that ended the number, which the line skip then starts from.
int skip_count_line_number(File& file) {
  int c;
  do c = file.get();
  while (is_space(c));
  if (c == '+' || c == '-') c = file.get();
  while (c >= '0' && c <= '9') c = file.get();
  return c;
}

}  // namespace

void WordTransform::free_word_tables() {
  std::free(word_text);
  std::free(word_length);
  std::free(word_store);
  word_text = nullptr;
  word_length = nullptr;
  word_store = nullptr;
  word_store_size = word_store_used = 0;
}

bool WordTransform::words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const {
  return word_length[entry] == n && std::memcmp(word_text[entry], bytes, static_cast<std::size_t>(n)) == 0;
}

void WordTransform::insert_word(int32_t n) {
  const uint8_t* bytes = word_text[word_count];
  uint32_t h = dict_hash(bytes, n);
  uint32_t slots[3] = {h, (h + 37u * static_cast<uint32_t>(n)) & word_index_mask,
                       (h + 1369u * static_cast<uint32_t>(n)) & word_index_mask};
  for (int probe = 0; probe < 3; ++probe) {
    uint32_t& entry = word_index[slots[probe]];
    if (entry == 0) {
      entry = static_cast<uint32_t>(word_count);
      word_count += 1;
      return;
    }
    // A duplicate takes no number; a third taken slot drops the word
    // whatever it holds.
    if (probe == 2 || words_equal(entry, bytes, n)) return;
  }
}

int32_t WordTransform::find_word(const uint8_t* bytes, int32_t n) const {
  if (word_index == nullptr || word_text == nullptr) return -1;
  uint32_t h = dict_hash(bytes, n);
  uint32_t slots[3] = {h, (h + 37u * static_cast<uint32_t>(n)) & word_index_mask,
                       (h + 1369u * static_cast<uint32_t>(n)) & word_index_mask};
  for (uint32_t slot : slots) {
    uint32_t entry = word_index[slot];
    if (entry == 0) return -1;
    if (words_equal(entry, bytes, n)) return static_cast<int32_t>(entry) < max_words ? static_cast<int32_t>(entry) : -1;
  }
  return -1;
}

int32_t WordTransform::word_code(int32_t w, uint8_t* out) const {
  const int32_t* a = code_alphabet;
  int32_t i = w - 1;
  if (i < code_two_byte_base) {
    out[0] = static_cast<uint8_t>(a[i]);
    return 1;
  }
  if (i < code_three_byte_base) {
    i -= code_two_byte_base;
    out[0] = static_cast<uint8_t>(a[80 + i / 80]);
    out[1] = static_cast<uint8_t>(a[i % 80]);
    return 2;
  }
  if (i < code_four_byte_base) {
    int32_t j = i - code_three_byte_base;
    out[0] = static_cast<uint8_t>(a[112 + j / 2560]);
    out[1] = static_cast<uint8_t>(a[80 + (j % 2560) / 80]);
    out[2] = static_cast<uint8_t>(a[j % 80]);
    return 3;
  }
  int32_t j = i - code_four_byte_base;
  out[0] = static_cast<uint8_t>(a[128 + j / 40960]);
  out[1] = static_cast<uint8_t>(a[112 + (j % 40960) / 2560]);
  out[2] = static_cast<uint8_t>(a[80 + (j % 2560) / 80]);
  out[3] = static_cast<uint8_t>(a[j % 80]);
  return 4;
}

bool WordTransform::build_code_tables() {
  std::memset(escape_byte, 0, sizeof escape_byte);
  std::memset(code_byte, 0, sizeof code_byte);
  std::memset(code_alphabet, 0, sizeof code_alphabet);
  std::memset(code_rank, 0, sizeof code_rank);
  for (int b = 128; b < 256; ++b) code_byte[b] = 1;

  const bool dictionary = (text_options & option_dictionary) != 0;
  const int32_t k = charset_index;
  for (int b = 0; b < 256; ++b) {
    if (dictionary && code_byte[b] && charset_lower_pos[k][b] != 0) code_byte[b] = 0;
    if (dictionary && code_byte[b] && charset_upper_pos[k][b] != 0 && !(text_options & option_capitals))
      code_byte[b] = 0;
    escape_byte[b] = (dictionary && code_byte[b]) || b == 6 || b == 7 || b == 12 || b == 14 || b == 127 ||
                     (b == 8 && (text_options & option_punctuation));
  }

  code_byte_count = 0;
  if (!dictionary) return true;
  for (int b = 0; b < 256; ++b) {
    if (!code_byte[b]) continue;
    code_alphabet[code_byte_count] = b;
    code_rank[b] = code_byte_count++;
  }
  std::free(word_text);
  std::free(word_length);
  word_text = static_cast<uint8_t**>(std::calloc(max_word_count + 1, sizeof(uint8_t*)));
  word_length = static_cast<uint8_t*>(std::calloc(max_word_count + 1, 1));
  return word_text != nullptr && word_length != nullptr;
}

bool WordTransform::grow_word_store() {
  int64_t size = word_store_size * 2 + 1024;
  auto* grown = static_cast<uint8_t*>(std::realloc(word_store, static_cast<std::size_t>(size)));
  if (grown == nullptr) return false;
  std::memset(grown + word_store_size, 0, static_cast<std::size_t>(size - word_store_size));
  for (int32_t w = 1; w <= word_count && w <= max_word_count; ++w)
    if (word_text[w] != nullptr) word_text[w] = grown + (word_text[w] - word_store);
  word_store = grown;
  word_store_size = size;
  return true;
}

void WordTransform::read_word_lines(File& file) {
  const bool replace = charset_index == 5;
  for (;;) {
    int64_t start = word_store_used;
    int c;
    while ((c = file.get()) > 32) {
      // Room for this byte and the terminating NUL; when the store cannot
      // grow, the words read so far stay and the rest are refused.
      if (word_store_used + 2 > word_store_size && !grow_word_store()) return;
      if (replace) {
        int32_t p = charset_lower_pos[0][c];
        if (p > 0) c = charset_lower_char[5][p];
      }
      word_store[word_store_used++] = static_cast<uint8_t>(c);
    }
    if (c < 0) return;  // an unfinished last line is not taken
    if (c == '\r') file.get();
    if (word_store_used + 1 > word_store_size && !grow_word_store()) return;
    word_store[word_store_used++] = 0;
    int64_t length = word_store_used - 1 - start;
    word_text[word_count] = word_store + start;
    word_length[word_count] = static_cast<uint8_t>(length);
    insert_word(static_cast<int32_t>(length));
    if (word_count > max_words) {
      word_count -= 1;
      word_table_full = true;
      return;
    }
  }
}

void WordTransform::read_dictionary_charsets(File& file, int32_t* scores) {
  for (int32_t c = 0; c < charset_count; ++c) {
    charset_upper_len[c] = 1;
    int32_t score = read_charset_line(file, charset_upper_len[c], charset_upper_pos[c], charset_upper_char[c], nullptr);
    charset_lower_len[c] = 1;
    score += read_charset_line(file, charset_lower_len[c], charset_lower_pos[c], charset_lower_char[c], nullptr);
    if (scores != nullptr) scores[c] = score;
  }
}

bool WordTransform::check_charsets(const std::string& path) {
  if (charset_upper_len[0] != charset_lower_len[0]) {
    std::printf("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n", path.c_str());
    return false;
  }
  const int32_t k = charset_index;
  if (charset_upper_len[k] != charset_lower_len[k] || charset_lower_len[k] != charset_lower_len[0]) {
    std::printf("Bad the second charset in %s (the %dth and the %dth line length are different)\n", path.c_str(),
                2 * k - 2, 2 * k - 1);
    return false;
  }
  return true;
}

bool WordTransform::load_dictionaries(const std::string& main_path, const std::string& sh_path, bool choose) {
  free_word_tables();
  word_count = 0;
  word_table_full = false;
  if (word_index == nullptr) {
    word_index = static_cast<uint32_t*>(std::calloc(word_index_size, sizeof(uint32_t)));
    if (word_index == nullptr) fatal_error("Out of memory");
  } else {
    std::memset(word_index, 0, word_index_size * sizeof(uint32_t));
  }
  clear_charset_tables();
  if (charset_index < 0 || charset_index >= charset_count) return false;

  std::string main = main_path;
  std::string sh = sh_path;
  if (main.empty()) {
    main = sh;
    sh.clear();
  }
  if (main.empty() || !(text_options & option_dictionary)) {
    build_code_tables();
    return true;
  }

  File main_file = File::open_read(main);
  if (!main_file.is_open()) {
    std::printf("Can't open dictionary %s\n", main.c_str());
    return false;
  }
  main_file.seek_end();
  int64_t size = main_file.tell();
  main_file.rewind();
  skip_line(main_file, skip_count_line_number(main_file));

  int32_t scores[charset_count];
  read_dictionary_charsets(main_file, scores);
  if (choose) {
    charset_index = 0;
    for (int32_t c = 1; c < 5; ++c)
      if (scores[c] > scores[charset_index]) charset_index = c;
    if (scores[charset_index] == 0 && charset_lower_len[5] > 1) charset_index = 5;
  }
  if (!check_charsets(main)) return false;

  word_store_size = 2 * size;
  word_store = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(word_store_size > 0 ? word_store_size : 1), 1));
  if (word_store == nullptr) {
    word_store_size = 0;
    build_code_tables();
    return true;
  }
  word_count = 1;

  if (!sh.empty()) {
    File sh_file = File::open_read(sh);
    if (!sh_file.is_open()) {
      std::printf("Can't open dictionary %s\n", sh.c_str());
      free_word_tables();
      word_count = 0;
      return false;
    }
    skip_line(sh_file, sh_file.get());
    read_dictionary_charsets(sh_file, nullptr);
    if (!check_charsets(sh) || !build_code_tables()) {
      free_word_tables();
      word_count = 0;
      return false;
    }
    read_word_lines(sh_file);
  } else if (!build_code_tables()) {
    free_word_tables();
    word_count = 0;
    return false;
  }
  read_word_lines(main_file);
  if (choose && charset_index == 5) clear_charset_tables();
  return true;
}

}  // namespace kelzo
