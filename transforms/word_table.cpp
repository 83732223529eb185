// The word table: dictionary words numbered from 1 behind a three-probe hash
// index, the charset choice of a load, and the code alphabet that gives
// every word number its code.
#include <cstdio>
#include <cstring>

#include "platform/stop.h"
#include "transforms/dictionary_lines.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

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

void WordTable::show(std::shared_ptr<const WordSet> set) {
  words_ = std::move(set);
  const WordSet* w = words_.get();
  text = w != nullptr ? w->text : nullptr;
  length = w != nullptr ? w->length : nullptr;
  store = w != nullptr ? w->store : nullptr;
  store_size = w != nullptr ? w->store_size : 0;
  store_used = w != nullptr ? w->store_used : 0;
  index = w != nullptr ? w->index : nullptr;
  word_count = w != nullptr ? w->word_count : 0;
  full = w != nullptr && w->full;
}

void WordTable::free_words() {
  // The numbering of the last load stays, as when the words were freed in place.
  const int32_t count = word_count;
  const bool was_full = full;
  show(nullptr);
  word_count = count;
  full = was_full;
}

bool WordTable::words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const {
  return length[entry] == n && std::memcmp(text[entry], bytes, static_cast<std::size_t>(n)) == 0;
}

int32_t WordTable::find_word(const uint8_t* bytes, int32_t n) const {
  if (index == nullptr || text == nullptr) return -1;
  uint32_t s[3];
  slots(dict_hash(bytes, n), n, s);
  for (uint32_t slot : s) {
    uint32_t entry = index[slot];
    if (entry == 0) return -1;
    if (words_equal(entry, bytes, n))
      return static_cast<int32_t>(entry) < max_word_count ? static_cast<int32_t>(entry) : -1;
  }
  return -1;
}

bool WordTable::holds(int32_t number) const {
  if (text == nullptr) return false;
  if (number >= 1 && number < word_count) return true;
  // A load stopped at max_word_count leaves word_count on the last word taken.
  return full && number == word_count;
}

int32_t WordTable::word_code(int32_t w, uint8_t* out) const {
  const int32_t* a = code_alphabet;
  const int32_t i = w - 1;
  if (i < code_two_byte_base) {
    out[0] = static_cast<uint8_t>(a[i]);
    return 1;
  }
  if (i < code_three_byte_base) {
    const int32_t j = i - code_two_byte_base;
    out[0] = static_cast<uint8_t>(a[end_ranks + j / end_ranks]);
    out[1] = static_cast<uint8_t>(a[j % end_ranks]);
    return 2;
  }
  if (i < code_four_byte_base) {
    const int32_t j = i - code_three_byte_base;
    out[0] = static_cast<uint8_t>(a[three_byte_lead_rank + j / middle_rank_span]);
    out[1] = static_cast<uint8_t>(a[end_ranks + (j % middle_rank_span) / end_ranks]);
    out[2] = static_cast<uint8_t>(a[j % end_ranks]);
    return 3;
  }
  const int32_t j = i - code_four_byte_base;
  out[0] = static_cast<uint8_t>(a[four_byte_lead_rank + j / lead_rank_span]);
  out[1] = static_cast<uint8_t>(a[three_byte_lead_rank + (j % lead_rank_span) / middle_rank_span]);
  out[2] = static_cast<uint8_t>(a[end_ranks + (j % middle_rank_span) / end_ranks]);
  out[3] = static_cast<uint8_t>(a[j % end_ranks]);
  return 4;
}

void WordTransform::build_code_tables() {
  std::memset(table.escape_byte, 0, sizeof table.escape_byte);
  std::memset(table.code_byte, 0, sizeof table.code_byte);
  std::memset(table.code_alphabet, 0, sizeof table.code_alphabet);
  std::memset(table.code_rank, 0, sizeof table.code_rank);
  for (int b = 128; b < 256; ++b) table.code_byte[b] = 1;

  const bool dictionary = (text_options & option_dictionary) != 0;
  const int32_t k = charset_index;
  for (int b = 0; b < 256; ++b) {
    if (dictionary && table.code_byte[b] && charsets.lower_pos[k][b] != 0) table.code_byte[b] = 0;
    if (dictionary && table.code_byte[b] && charsets.upper_pos[k][b] != 0 && !(text_options & option_capitals))
      table.code_byte[b] = 0;
    table.escape_byte[b] = (dictionary && table.code_byte[b]) || b == body_escape || b == body_reserved ||
                           b == body_end_caps || b == body_all_caps || b == body_capital ||
                           (b == body_unspace && (text_options & option_punctuation));
  }

  table.code_byte_count = 0;
  if (!dictionary) return;
  for (int b = 0; b < 256; ++b) {
    if (!table.code_byte[b]) continue;
    table.code_alphabet[table.code_byte_count] = b;
    table.code_rank[b] = table.code_byte_count++;
  }
}

WordLines WordTransform::read_word_lines(File& file) {
  const bool replace = charset_index == replacement_charset;
  WordLines lines;
  for (;;) {
    const std::size_t start = lines.image.size();
    int c;
    while ((c = file.get()) > 32) {
      if (replace) c = charsets.lower_to_charset(replacement_charset, c);
      lines.image.push_back(static_cast<uint8_t>(c));
    }
    if (c < 0) {
      lines.tail = static_cast<int64_t>(lines.image.size() - start);  // an unfinished last line is not taken
      return lines;
    }
    if (c == '\r') file.get();
    WordLines::Line line;
    line.length = static_cast<int64_t>(lines.image.size() - start);
    const int32_t n = static_cast<int32_t>(line.length);
    line.hash = WordTable::dict_hash(lines.image.data() + start, n);
    lines.image.push_back(0);
    lines.lines.push_back(line);
  }
}

void WordTransform::read_dictionary_charsets(File& file, int32_t* scores) {
  CharsetTables& t = charsets;
  for (int32_t c = 0; c < charset_count; ++c) {
    t.upper_len[c] = 1;
    int32_t score = read_charset_line(file, t.upper_len[c], t.upper_pos[c], t.upper_char[c], nullptr);
    t.lower_len[c] = 1;
    score += read_charset_line(file, t.lower_len[c], t.lower_pos[c], t.lower_char[c], nullptr);
    if (scores != nullptr) scores[c] = score;
  }
}

bool WordTransform::check_charsets(const std::string& path) {
  const CharsetTables& t = charsets;
  if (t.upper_len[0] != t.lower_len[0]) {
    // Fixed text: the format's own message.
    console->print("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                dictionary_label(path).c_str());
    return false;
  }
  const int32_t k = charset_index;
  if (t.upper_len[k] != t.lower_len[k] || t.lower_len[k] != t.lower_len[0]) {
    // Fixed text: the format's own message.
    console->print("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                dictionary_label(path).c_str(), 2 * k - 2, 2 * k - 1);
    return false;
  }
  return true;
}

namespace {

// The bytes of the dictionary at path, the built-in list for a missing
// dictionary 1; null when neither can be had.
std::shared_ptr<const DictionaryBytes> dictionary_bytes(const std::string& path, DictionaryCache& cache) {
  bool builtin = false;
  File file = open_dictionary(path, &builtin);
  if (!file.is_open()) return nullptr;
  return builtin ? builtin_dictionary_bytes() : cache.bytes_of(file);
}

File open_bytes(const DictionaryBytes& bytes, const std::string& path) {
  return File::open_memory(bytes.data, bytes.size, path);
}

}  // namespace

bool WordTransform::load_dictionaries(const std::string& main_path, const std::string& sh_path, bool choose) {
  table.clear();
  charsets.clear();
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

  WordSetKey key;
  key.main = dictionary_bytes(main, *dictionaries);
  if (key.main == nullptr) {
    // Fixed text: the format's own message.
    console->print("Can't open dictionary %s\n", dictionary_label(main).c_str());
    return false;
  }
  // The words are read from the same bytes as the key, whatever happens to
  // the file meanwhile.
  File main_file = open_bytes(*key.main, main);
  if (!main_file.is_open()) fatal_error("Out of memory");
  skip_line_from(main_file, skip_count_line_number(main_file));

  int32_t scores[charset_count];
  read_dictionary_charsets(main_file, scores);
  if (choose) {
    // The best of charsets 0..4, the lowest on a tie; charset 5 when none
    // scores and it has letters.
    charset_index = 0;
    for (int32_t c = 1; c < replacement_charset; ++c)
      if (scores[c] > scores[charset_index]) charset_index = c;
    if (scores[charset_index] == 0 && charsets.lower_len[replacement_charset] > 1)
      charset_index = replacement_charset;
  }
  if (!check_charsets(main)) return false;

  // An sh dictionary's words come first; its charset lines, read last, are
  // the ones in force.
  File sh_file;
  if (!sh.empty()) {
    key.sh = dictionary_bytes(sh, *dictionaries);
    if (key.sh == nullptr) {
      // Fixed text: the format's own message.
      console->print("Can't open dictionary %s\n", dictionary_label(sh).c_str());
      return false;
    }
    sh_file = open_bytes(*key.sh, sh);
    if (!sh_file.is_open()) fatal_error("Out of memory");
    skip_dictionary_line(sh_file);
    read_dictionary_charsets(sh_file, nullptr);
    if (!check_charsets(sh)) return false;
  }
  build_code_tables();
  key.replaced = charset_index == replacement_charset;

  std::shared_ptr<const WordSet> kept = dictionaries->find(key);
  if (kept == nullptr) {
    auto words = std::make_shared<WordSet>();
    if (!words->allocate(2 * static_cast<int64_t>(key.main->size))) {
      // Without a store the load goes on with no word; without the word
      // tables it fails.
      return words->store == nullptr;
    }
    words->word_count = 1;
    table.word_reads += 1;
    bool whole = sh.empty() || words->append(read_word_lines(sh_file));
    // The main file's lines are the same whatever sh dictionary goes before
    // them, unless charset 5 replaces their letters.
    std::shared_ptr<const WordLines> main_lines;
    const int64_t start = main_file.tell();
    if (!key.replaced) main_lines = dictionaries->find_lines(*key.main, start);
    if (main_lines == nullptr) {
      main_lines = std::make_shared<const WordLines>(read_word_lines(main_file));
      if (!key.replaced) dictionaries->insert_lines(key.main, start, main_lines);
    }
    whole = words->append(*main_lines) && whole;
    kept = std::move(words);
    if (whole) dictionaries->insert(key, kept);
  }
  table.show(std::move(kept));
  // The encoder then treats only a..z and A..Z as letters; the decoder keeps
  // the tables to map the words back.
  if (choose && charset_index == replacement_charset) charsets.clear();
  return true;
}

}  // namespace kelzo
