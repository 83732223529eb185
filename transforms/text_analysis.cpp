// The text analysis: samples a candidate text file, scores its words against
// the dictionary samples, and decides the option word and the dictionaries
// that the text encoder codes the file with.
#include <cstring>
#include <string>

#include "transforms/word_transform.h"

namespace kelzo {

namespace {

constexpr int32_t sample_block_size = 10240;
constexpr int32_t sample_block_count = 5;
constexpr int32_t gap_table_size = 1024;
constexpr int32_t main_prefix_len = 14;  // "temp_ZOLB_dict"
constexpr int32_t sh_prefix_len = 17;    // "temp_ZOLB_dict_sh"
constexpr int32_t extension_len = 4;     // ".dic"

bool is_ascii_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Picks the file of dict_files of the given kind whose score
// hits * weight / total is highest (the first on a tie); a file must score
// above 0, so none is picked when total is 0.
int32_t best_dictionary(const WordTransform& wt, bool sh, int32_t total, int32_t favoured) {
  int32_t choice = -1;
  if (total == 0) return choice;
  float best = 0.0f;
  for (int32_t f = 0; f < static_cast<int32_t>(wt.dict_files.size()); ++f) {
    if (wt.is_sh_dictionary(f) != sh) continue;
    int32_t weight = (sh && f == favoured) ? 150 : 100;
    float score = static_cast<float>(wt.dict_hits[f] * weight) / static_cast<float>(total);
    if (score > best) {
      best = score;
      choice = f;
    }
  }
  return choice;
}

}  // namespace

void WordTransform::reset_text_options() {
  text_options = default_text_options;
  partial_min = 5;
}

int32_t WordTransform::analyse_text(File& file) {
  if (dict_sample.empty()) find_dictionaries();

  std::memset(dict_hits, 0, sizeof dict_hits);
  std::memset(byte_histogram, 0, sizeof byte_histogram);
  int64_t last[256] = {};  // positions are file offsets + 1
  int32_t gaps[gap_table_size] = {};
  int32_t angles = 0, controls = 0, after_letter = 0, other_punct = 0;
  int32_t best_gap = 0;
  total_hits = 0;
  int32_t prev = 0;
  bool seen_high = false;
  int32_t markup_factor = 1;
  std::string word;
  word.reserve(word_buffer_size);

  auto look_up = [&] {
    auto range = dict_sample.equal_range(word);
    for (auto it = range.first; it != range.second; ++it) {
      dict_hits[it->second / sample_ordinals_per_file] += 1;
      total_hits += 1;
    }
    word.clear();
  };

  file.seek_end();
  const int64_t size = file.tell();
  int32_t a = sample_block_size;
  int32_t b = sample_block_count;
  if (static_cast<int64_t>(a) * b > size) {
    a = static_cast<int32_t>(size);
    b = 1;
  }

  if (a > 0 && b > 0) {
    const int64_t step = size / b;
    for (int32_t j = 0; j < b; ++j) {
      file.seek(j * step);
      int64_t pos = j * step + 1;
      for (int32_t left = a; left > 0; --left) {
        int32_t n = file.get();
        if (n < 0) break;
        if (n > 127) {
          seen_high = true;
          if (text_options & option_utf8_pairs) {
            if (n == 0xC2 || n == 0xC3) {
              int32_t m = file.get();
              if (m >= 0x80 && m <= 0xBF)
                n = (n - 0xC2) * 64 + m;
              else
                text_options &= ~option_utf8_pairs;
            } else {
              text_options &= ~option_utf8_pairs;
            }
          }
        }
        byte_histogram[n] += 1;
        if (n != prev) {
          // Blocks may overlap by the bytes skipped beyond their length,
          // which can put a byte's last position ahead of this one.
          int64_t gap = pos - last[n];
          last[n] = pos;
          if (gap >= 0 && gap < gap_table_size) {
            gaps[gap] += 1;
            if (gaps[gap] > gaps[best_gap]) best_gap = static_cast<int32_t>(gap);
          }
        }
        if ((n < 32 && n != 9 && n != 10 && n != 13) || (n > 127 && charset_letter[n] == 0)) controls += 1;
        if (n == '<' || n == '>') angles += 1;

        if (charset_letter[n] || is_ascii_letter(n)) {
          int32_t lower = lower_letter(static_cast<uint8_t>(n));
          word.push_back(static_cast<char>(lower));
          if (static_cast<int32_t>(word.size()) == word_buffer_size - 1) look_up();
          prev = lower;
          pos += 1;
          continue;
        }

        if (!word.empty()) look_up();
        if (n == '\r') {
          n = file.get();
          pos += 1;
        }
        if (n == '\n') {
          // The bytes after a line end, and one space after them, are
          // passed over unexamined.
          int32_t next = file.get();
          pos += 1;
          if (next == ' ') {
            file.get();
            pos += 1;
          }
          prev = '\n';
        } else {
          // Only a character right after a letter is a candidate for the
          // encoder's "word." form, so a space or control byte in between
          // becomes the previous character too.
          if (n > 32) {
            if (is_ascii_letter(prev))
              after_letter += 1;
            else
              other_punct += 1;
          }
          prev = n;
        }
        pos += 1;
      }
    }
  }

  file.rewind();
  if (!seen_high) text_options &= ~option_utf8_pairs;

  int32_t total = a * b;
  const int32_t e = total / 25;
  if (angles > e && e > 0) markup_factor = angles / e + 1;

  int32_t sh_hits = 0;
  for (int32_t f = 0; f < static_cast<int32_t>(dict_files.size()); ++f)
    if (is_sh_dictionary(f)) sh_hits += dict_hits[f];
  total_hits -= sh_hits;

  main_dict_choice = best_dictionary(*this, false, total_hits, -1);
  sh_dict_choice = best_dictionary(*this, true, sh_hits, prev_sh_choice);

  if (sh_dict_choice >= 0) {
    int32_t hits = dict_hits[sh_dict_choice];
    if (hits < total / (markup_factor * 82) || hits < 10 ||
        (main_dict_choice >= 0 && hits <= dict_hits[main_dict_choice]))
      sh_dict_choice = -1;
  }

  prev_sh_choice = sh_dict_choice;
  total_hits = (main_dict_choice >= 0 ? dict_hits[main_dict_choice] : 0) +
               (sh_dict_choice >= 0 ? dict_hits[sh_dict_choice] : 0);
  main_suffix_len = main_dict_choice >= 0
                        ? static_cast<int32_t>(dict_files[main_dict_choice].size()) - main_prefix_len - extension_len
                        : 0;
  sh_suffix_len = sh_dict_choice >= 0
                      ? static_cast<int32_t>(dict_files[sh_dict_choice].size()) - sh_prefix_len - extension_len
                      : 0;

  if (controls > e) {
    text_options &= ~(option_text_mode | option_punctuation);
    total *= 2;
  }
  if ((main_suffix_len <= 0 && sh_suffix_len <= 0) || total_hits < total / (markup_factor * 104) || total_hits < 25)
    text_options &= ~option_dictionary;
  if (after_letter < 2 * other_punct) text_options &= ~option_punctuation;
  if (!(text_options & option_dictionary)) text_options = 0;

  bool dictionary = (text_options & option_dictionary) != 0;
  if (best_gap * gaps[best_gap] > 65536 && !(text_options & option_text_mode)) dictionary = false;
  if (!(text_options & option_text_mode) && !dictionary) text_options = 0;
  text_options |= option_text_mode | option_dictionary;
  return static_cast<int32_t>(text_options);
}

}  // namespace kelzo
