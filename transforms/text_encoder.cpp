// The text encoder: a text file in, its transformed stream out.
//
// Stream layout (most significant byte first): L (4 bytes, the whole stream
// including these and the trailer), option byte 1, option byte 2, and under
// option 0x80 the charset index, the sh dictionary's suffix (length byte and
// bytes) and the main dictionary's suffix; then the body; then four zero
// bytes. The body replaces dictionary words by their codes, capitals by the
// markers 127 and 14, escapes control and code bytes with 6, and spaces
// punctuation away from words with the pairs 32 8 and 12 32.

#include <cstdint>
#include <string>

#include "transforms/ascii_letters.h"
#include "transforms/big_endian.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// The stream records the options in two bytes; 0x400 is not among them.
int option_byte_1(uint32_t options, int32_t format_value) {
  return (options & option_unused_2 ? 0x80 : 0) | (options & option_dictionary ? 0x40 : 0) |
         (options & option_punctuation ? 0x10 : 0) | (options & option_text_mode ? 0x08 : 0) |
         (options & option_unused_10 ? 0x04 : 0) | (format_value & 3);
}

int option_byte_2(uint32_t options) {
  return (options & option_capitals ? 0x20 : 0) | (options & option_utf8_pairs ? 0x10 : 0);
}

// Reads characters for encode_body: a byte, or under option 0x1 a pair
// 0xC2/0xC3 + 0x80..0xBF as one character 0x80..0xFF. Any other byte above
// 127 clears option 0x1 and asks for a restart; the caller then returns at
// once. Every read, the one that meets the end included, counts one.
struct CharReader {
  WordTransform& engine;
  File& input;
  bool ended = false;

  int32_t next() {
    int b = input.get();
    ++engine.encoder.char_count;
    if (b < 0) {
      ended = true;
      return -1;
    }
    if (b > 127 && (engine.text_options & option_utf8_pairs)) {
      if (b == 0xC2 || b == 0xC3) {
        int m = input.get();
        if (m >= 0x80 && m <= 0xBF) return (b - 0xC2) * 64 + m;
      }
      engine.text_options &= ~option_utf8_pairs;
      engine.encoder.restart_pending = true;
    }
    return b;
  }
};

}  // namespace

void WordTransform::encode_text(File& input, File& out, int32_t n, const TextAnalysis& analysis) {
  encoder.restart_pending = false;
  charset_index = 0;
  text_options = analysis.options;
  const int32_t main_dict_choice = analysis.main_dict_choice;
  const int32_t sh_dict_choice = analysis.sh_dict_choice;

  const auto n_files = static_cast<int32_t>(scan.files.size());
  std::string main_path, sh_path;
  int32_t main_suffix_len = 0;
  int32_t sh_suffix_len = 0;
  if ((text_options & option_dictionary) && analysis.main_suffix_len >= 1 && main_dict_choice >= 0 &&
      main_dict_choice < n_files) {
    main_path = dict_path(main_dict_choice);
    main_suffix_len = analysis.main_suffix_len;
  }
  if ((text_options & option_dictionary) && analysis.sh_suffix_len >= 1 && sh_dict_choice >= 0 &&
      sh_dict_choice < n_files) {
    sh_path = dict_path(sh_dict_choice);
    sh_suffix_len = analysis.sh_suffix_len;
  }

  const int64_t pos0 = out.tell();
  for (;;) {
    put_be32(out, 0);  // L, filled in at the end
    out.put(option_byte_1(text_options, format_value));
    out.put(option_byte_2(text_options));

    // A failed load leaves the stream without a body or trailer, which the
    // verification rejects.
    if (!load_dictionaries(main_path, sh_path, true)) return;

    if (text_options & option_dictionary) {
      out.put(charset_index);
      out.put(sh_suffix_len & 255);
      if (sh_suffix_len > 0)
        out.write(scan.files[sh_dict_choice].data() + std::char_traits<char>::length(sh_dict_prefix),
                  static_cast<std::size_t>(sh_suffix_len));
      out.put(main_suffix_len & 255);
      if (main_suffix_len > 0)
        out.write(scan.files[main_dict_choice].data() + std::char_traits<char>::length(dict_prefix),
                  static_cast<std::size_t>(main_suffix_len));
    }

    encode_body(input, out, n);
    if (!encoder.restart_pending) break;
    // Option 0x1 is clear now, so this happens at most once. What the
    // abandoned pass wrote beyond the new stream's end stays in the file but
    // lies past L.
    encoder.restart_pending = false;
    out.seek(pos0);
    input.rewind();
  }

  put_be32(out, 0);
  const int64_t end = out.tell();
  out.seek(pos0);
  put_be32(out, static_cast<uint32_t>(end));
  out.seek(end);
}

void WordTransform::code_pending_word(File& out) {
  encode_word(out, encoder.word, encoder.word_len, encoder.case_state);
  encoder.word_len = 0;
}

void WordTransform::append_letter(File& out, int32_t c) {
  encoder.word[encoder.word_len++] = static_cast<uint8_t>(c);
  if (encoder.word_len == word_buffer_size - 1) code_pending_word(out);
}

void WordTransform::start_word(int32_t c, CaseState state) {
  encoder.word[0] = static_cast<uint8_t>(c);
  encoder.word_len = 1;
  encoder.case_state = state;
}

// A lower-case letter, already in charset 0: continues the word, or ends a
// word in capitals (with body_end_caps) and starts a lower-case one.
void WordTransform::encode_lower(File& out, int32_t c) {
  if (encoder.word_len == 0) {
    encoder.case_state = CaseState::lower;
    append_letter(out, c);
  } else if (encoder.case_state == CaseState::capitals) {
    code_pending_word(out);
    if (text_options & option_capitals) out.put(body_end_caps);
    start_word(c, CaseState::lower);
  } else {
    append_letter(out, c);
  }
}

// An upper-case letter, already in charset 0: a second capital turns a
// capitalised word of one letter into a word in capitals; after lower-case
// letters, or after a capitalised word's later letters, it starts a new
// capitalised word.
void WordTransform::encode_upper(File& out, int32_t c) {
  if (encoder.word_len == 0) {
    encoder.case_state = CaseState::capitalised;
    append_letter(out, c);
  } else if (encoder.case_state == CaseState::capitalised) {
    if (encoder.word_len == 1) {
      encoder.case_state = CaseState::capitals;
      append_letter(out, c);
    } else {
      code_pending_word(out);
      start_word(c, CaseState::capitalised);
    }
  } else if (encoder.case_state == CaseState::lower) {
    code_pending_word(out);
    start_word(c, CaseState::capitalised);
  } else {
    append_letter(out, c);
  }
}

// A plain character c, with next the character after it. Under option 0x8
// punctuation is kept apart from the words around it by a space the decoder
// drops: "word." gives word 32 8 "." and "(word" gives "(" 12 32 word, so
// the word reads as if it stood between spaces.
void WordTransform::encode_plain(File& out, int32_t c, int32_t next, int32_t n) {
  if ((text_options & option_punctuation) && c > 32) {
    if (is_ascii_letter(encoder.prev_char)) {
      // Not for the input's last character: nothing follows to read it.
      if (encoder.char_count < n) {
        out.put(' ');
        out.put(body_unspace);
      }
      out.put(c);
    } else if (is_ascii_lower(next)) {
      out.put(c);
      out.put(body_end_caps);
      out.put(' ');
    } else {
      out.put(c);
    }
  } else {
    out.put(c);
  }
}

void WordTransform::encode_body(File& input, File& out, int32_t n) {
  encoder.word_len = 0;
  encoder.case_state = CaseState::lower;
  encoder.prev_char = 0;

  const int32_t k = charset_index;
  CharReader reader{*this, input};
  int32_t c = reader.next();
  if (encoder.restart_pending) return;
  encoder.char_count = 0;

  while (!reader.ended) {
    if (encoder.restart_pending || corrupted) return;
    if (table.escape_byte[c]) {
      code_pending_word(out);
      out.put(body_escape);
      out.put(c);
    } else if (is_ascii_lower(c) || charsets.lower_pos[k][c] > 0) {
      if (k > 0) c = charsets.lower_from_charset(k, c);
      encode_lower(out, c);
    } else if (is_ascii_upper(c) || charsets.upper_pos[k][c] > 0) {
      if (k > 0) c = charsets.upper_from_charset(k, c);
      encode_upper(out, c);
    } else {
      // A plain character ends the word; the one after it decides its form.
      code_pending_word(out);
      const int32_t next = reader.next();
      if (encoder.restart_pending) return;
      encode_plain(out, c, next, n);
      encoder.prev_char = c;
      c = next;
      continue;
    }
    encoder.prev_char = c;
    c = reader.next();
    if (encoder.restart_pending) return;
  }
  code_pending_word(out);
}

void WordTransform::encode_word(File& out, uint8_t* word, int32_t length, CaseState state) {
  if (length == 0) return;
  int marker = -1;
  if (state != CaseState::lower && (text_options & option_capitals)) {
    if (state == CaseState::capitalised) {
      marker = body_capital;
      word[0] = charsets.lower_letter(word[0]);
    } else {
      marker = body_all_caps;
      for (int32_t i = 0; i < length; ++i) word[i] = charsets.lower_letter(word[i]);
    }
  }
  auto put_marker = [&] {
    if (marker >= 0) out.put(marker);
  };
  auto put_code = [&](int32_t number) {
    uint8_t code[4];
    out.write(code, static_cast<std::size_t>(table.word_code(number, code)));
  };

  const int32_t whole = table.find_word(word, length);
  if (whole >= 0) {
    put_marker();
    put_code(whole);
    return;
  }
  if (text_options & option_partial) {
    // The longest dictionary word that starts the word, else the longest
    // that ends it; both longer than partial_min letters.
    int32_t prefix = -1, prefix_len = 0;
    for (int32_t i = partial_min + 1; i < length; ++i) {
      const int32_t number = table.find_word(word, i);
      if (number >= 0) {
        prefix = number;
        prefix_len = i;
      }
    }
    if (prefix >= 0) {
      put_marker();
      put_code(prefix);
      write_literal(out, word + prefix_len, length - prefix_len);
      return;
    }
    for (int32_t i = length - 1; i >= partial_min + 1; --i) {
      const int32_t number = table.find_word(word + length - i, i);
      if (number >= 0) {
        put_marker();
        write_literal(out, word, length - i);
        put_code(number);
        return;
      }
    }
  }
  put_marker();
  write_literal(out, word, length);
}

void WordTransform::write_literal(File& out, const uint8_t* bytes, int32_t count) {
  const int32_t k = charset_index;
  if (k == 0) {
    out.write(bytes, static_cast<std::size_t>(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i) out.put(charsets.to_charset(k, bytes[i]));
}

}  // namespace kelzo
