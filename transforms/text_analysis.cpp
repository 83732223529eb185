// The text analysis: samples a candidate text file, scores its words against
// the dictionary samples, and decides the option word and the dictionaries
// that the text encoder codes the file with.
#include <cstring>
#include <string>

#include "transforms/ascii_letters.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

constexpr int32_t sample_block_size = 10240;
constexpr int32_t sample_block_count = 5;
constexpr int32_t gap_table_size = 1024;
constexpr int32_t main_prefix_len = 14;  // "temp_ZOLB_dict"
constexpr int32_t sh_prefix_len = 17;    // "temp_ZOLB_dict_sh"
constexpr int32_t extension_len = 4;     // ".dic"

// Thresholds of the option choice. One character in this many may be a
// control byte or an angle bracket before the text counts as binary or as
// markup; markup lowers the hit thresholds by the factor it exceeds that.
constexpr int32_t share_divisor = 25;
// A dictionary keeps option 0x80 with at least one hit per this many sample
// characters (divided by the markup factor), and at least min_hits hits.
constexpr int32_t main_hit_divisor = 104;
constexpr int32_t min_hits = 25;
// An sh dictionary needs one hit per this many characters, at least
// min_sh_hits, and more hits than the main choice.
constexpr int32_t sh_hit_divisor = 82;
constexpr int32_t min_sh_hits = 10;
// The sh dictionary chosen for the previous file scores half as much again.
constexpr int32_t score_weight = 100;
constexpr int32_t favoured_score_weight = 150;
// A gap between equal bytes that frequent marks tabular binary data.
constexpr int32_t frequent_gap_score = 65536;

// Picks the file of scan.files of the given kind whose score
// hits * weight / total is highest (the first on a tie); a file must score
// above 0, so none is picked when total is 0.
int32_t best_dictionary(const WordTransform& wt, bool sh, int32_t total, int32_t favoured) {
  int32_t choice = -1;
  if (total == 0) return choice;
  float best = 0.0f;
  for (int32_t f = 0; f < static_cast<int32_t>(wt.scan.files.size()); ++f) {
    if (wt.is_sh_dictionary(f) != sh) continue;
    int32_t weight = (sh && f == favoured) ? favoured_score_weight : score_weight;
    float score = static_cast<float>(wt.scan.hits[f] * weight) / static_cast<float>(total);
    if (score > best) {
      best = score;
      choice = f;
    }
  }
  return choice;
}

}  // namespace

// What the sample shows, beside scan.byte_histogram and scan.hits.
struct WordTransform::SampleCounts {
  int32_t total = 0;         // characters the blocks could hold: a x b
  int32_t angles = 0;        // "<" and ">"
  int32_t controls = 0;      // bytes of neither text nor a charset
  int32_t after_letter = 0;  // characters above 32 right after an ASCII letter
  int32_t other_punct = 0;   // the other characters above 32 that end no word
  // The commonest gap between a byte and its previous occurrence, and its count.
  int32_t best_gap = 0;
  int32_t best_gap_count = 0;
};

void WordTransform::reset_text_options() {
  text_options = default_text_options;
  partial_min = default_partial_min;
}

void WordTransform::sample_text(File& file, SampleCounts& counts, uint32_t& options) {
  std::memset(scan.hits, 0, sizeof scan.hits);
  std::memset(scan.byte_histogram, 0, sizeof scan.byte_histogram);
  int64_t last[256] = {};  // positions are file offsets + 1
  int32_t gaps[gap_table_size] = {};
  scan.total_hits = 0;
  int32_t prev = 0;
  bool seen_high = false;
  std::string word;
  word.reserve(word_buffer_size);

  auto look_up = [&] {
    auto range = scan.sample.equal_range(word);
    for (auto it = range.first; it != range.second; ++it) {
      scan.hits[it->second / sample_ordinals_per_file] += 1;
      scan.total_hits += 1;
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
  counts.total = a * b;

  const int64_t step = b > 0 ? size / b : 0;
  for (int32_t j = 0; a > 0 && j < b; ++j) {
    file.seek(j * step);
    int64_t pos = j * step + 1;
    for (int32_t left = a; left > 0; --left) {
      int32_t n = file.get();
      if (n < 0) break;
      if (n > 127) {
        seen_high = true;
        if (options & option_utf8_pairs) {
          if (n == 0xC2 || n == 0xC3) {
            int32_t m = file.get();
            if (m >= 0x80 && m <= 0xBF)
              n = (n - 0xC2) * 64 + m;
            else
              options &= ~option_utf8_pairs;
          } else {
            options &= ~option_utf8_pairs;
          }
        }
      }
      scan.byte_histogram[n] += 1;
      if (n != prev) {
        // Blocks may overlap by the bytes skipped beyond their length,
        // which can put a byte's last position ahead of this one.
        int64_t gap = pos - last[n];
        last[n] = pos;
        if (gap >= 0 && gap < gap_table_size) {
          gaps[gap] += 1;
          if (gaps[gap] > gaps[counts.best_gap]) counts.best_gap = static_cast<int32_t>(gap);
        }
      }
      if ((n < 32 && n != '\t' && n != '\n' && n != '\r') || (n > 127 && scan.charset_letter[n] == 0))
        counts.controls += 1;
      if (n == '<' || n == '>') counts.angles += 1;

      if (scan.charset_letter[n] || is_ascii_letter(n)) {
        int32_t lower = charsets.lower_letter(static_cast<uint8_t>(n));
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
            counts.after_letter += 1;
          else
            counts.other_punct += 1;
        }
        prev = n;
      }
      pos += 1;
    }
  }
  counts.best_gap_count = gaps[counts.best_gap];

  file.rewind();
  if (!seen_high) options &= ~option_utf8_pairs;
}

void WordTransform::choose_dictionaries(int32_t total, int32_t markup_factor, TextAnalysis& result) {
  int32_t& main_dict_choice = result.main_dict_choice;
  int32_t& sh_dict_choice = result.sh_dict_choice;
  int32_t sh_hits = 0;
  for (int32_t f = 0; f < static_cast<int32_t>(scan.files.size()); ++f)
    if (is_sh_dictionary(f)) sh_hits += scan.hits[f];
  scan.total_hits -= sh_hits;

  main_dict_choice = best_dictionary(*this, false, scan.total_hits, -1);
  sh_dict_choice = best_dictionary(*this, true, sh_hits, prev_sh_choice);

  if (sh_dict_choice >= 0) {
    int32_t hits = scan.hits[sh_dict_choice];
    if (hits < total / (markup_factor * sh_hit_divisor) || hits < min_sh_hits ||
        (main_dict_choice >= 0 && hits <= scan.hits[main_dict_choice]))
      sh_dict_choice = -1;
  }

  prev_sh_choice = sh_dict_choice;
  scan.total_hits = (main_dict_choice >= 0 ? scan.hits[main_dict_choice] : 0) +
                    (sh_dict_choice >= 0 ? scan.hits[sh_dict_choice] : 0);
  result.main_suffix_len =
      main_dict_choice >= 0
          ? static_cast<int32_t>(scan.files[main_dict_choice].size()) - main_prefix_len - extension_len
          : 0;
  result.sh_suffix_len =
      sh_dict_choice >= 0
          ? static_cast<int32_t>(scan.files[sh_dict_choice].size()) - sh_prefix_len - extension_len
          : 0;
}

void WordTransform::choose_options(const SampleCounts& counts, TextAnalysis& result) {
  uint32_t& options = result.options;
  int32_t total = counts.total;
  const int32_t share = total / share_divisor;
  const int32_t markup_factor = counts.angles > share && share > 0 ? counts.angles / share + 1 : 1;

  choose_dictionaries(total, markup_factor, result);

  if (counts.controls > share) {
    options &= ~(option_text_mode | option_punctuation);
    total *= 2;
  }
  if ((result.main_suffix_len <= 0 && result.sh_suffix_len <= 0) ||
      scan.total_hits < total / (markup_factor * main_hit_divisor) || scan.total_hits < min_hits)
    options &= ~option_dictionary;
  if (counts.after_letter < 2 * counts.other_punct) options &= ~option_punctuation;
  if (!(options & option_dictionary)) options = 0;

  // Without text mode, data with a frequent gap keeps nothing but the two
  // bits every result has.
  bool dictionary = (options & option_dictionary) != 0;
  if (counts.best_gap * counts.best_gap_count > frequent_gap_score && !(options & option_text_mode))
    dictionary = false;
  if (!(options & option_text_mode) && !dictionary) options = 0;
  options |= option_text_mode | option_dictionary;
}

TextAnalysis WordTransform::analyse_text(File& file) {
  if (scan.sample.empty()) find_dictionaries();
  TextAnalysis result;
  result.options = default_text_options;
  SampleCounts counts;
  sample_text(file, counts, result.options);
  choose_options(counts, result);
  return result;
}

}  // namespace kelzo
