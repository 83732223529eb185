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

#include "transforms/word_transform.h"

namespace kelzo {

namespace {

void write_u32(File& out, uint32_t v) {
  out.put(static_cast<int>(v >> 24) & 255);
  out.put(static_cast<int>(v >> 16) & 255);
  out.put(static_cast<int>(v >> 8) & 255);
  out.put(static_cast<int>(v) & 255);
}

// The stream records the options in two bytes; 0x400 is not among them.
int option_byte_1(uint32_t options, int32_t format_value) {
  return (options & option_unused_2 ? 0x80 : 0) | (options & option_dictionary ? 0x40 : 0) |
         (options & option_punctuation ? 0x10 : 0) | (options & option_text_mode ? 0x08 : 0) |
         (options & option_unused_10 ? 0x04 : 0) | (format_value & 3);
}

int option_byte_2(uint32_t options) {
  return (options & option_capitals ? 0x20 : 0) | (options & option_utf8_pairs ? 0x10 : 0);
}

bool is_ascii_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
    ++engine.char_count;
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
      engine.restart_pending = true;
    }
    return b;
  }
};

}  // namespace

void WordTransform::encode_text(File& input, File& out, int32_t n) {
  restart_pending = false;
  charset_index = 0;

  const auto n_files = static_cast<int32_t>(dict_files.size());
  std::string main_path, sh_path;
  if ((text_options & option_dictionary) && main_suffix_len >= 1 && main_dict_choice >= 0 &&
      main_dict_choice < n_files)
    main_path = dict_path(main_dict_choice);
  else
    main_suffix_len = 0;
  if ((text_options & option_dictionary) && sh_suffix_len >= 1 && sh_dict_choice >= 0 &&
      sh_dict_choice < n_files)
    sh_path = dict_path(sh_dict_choice);
  else
    sh_suffix_len = 0;

  const int64_t pos0 = out.tell();
  for (;;) {
    write_u32(out, 0);  // L, filled in at the end
    out.put(option_byte_1(text_options, format_value));
    out.put(option_byte_2(text_options));

    free_word_tables();
    // A failed load leaves the stream without a body or trailer, which the
    // verification rejects.
    if (!load_dictionaries(main_path, sh_path, true)) return;

    if (text_options & option_dictionary) {
      out.put(charset_index);
      out.put(sh_suffix_len & 255);
      if (sh_suffix_len > 0)
        out.write(dict_files[sh_dict_choice].data() + std::char_traits<char>::length(sh_dict_prefix),
                  static_cast<std::size_t>(sh_suffix_len));
      out.put(main_suffix_len & 255);
      if (main_suffix_len > 0)
        out.write(dict_files[main_dict_choice].data() + std::char_traits<char>::length(dict_prefix),
                  static_cast<std::size_t>(main_suffix_len));
    }

    encode_body(input, out, n);
    if (!restart_pending) break;
    // Option 0x1 is clear now, so this happens at most once. What the
    // abandoned pass wrote beyond the new stream's end stays in the file but
    // lies past L.
    restart_pending = false;
    out.seek(pos0);
    input.rewind();
  }

  write_u32(out, 0);
  const int64_t end = out.tell();
  out.seek(pos0);
  write_u32(out, static_cast<uint32_t>(end));
  out.seek(end);
}

void WordTransform::encode_body(File& input, File& out, int32_t n) {
  word_buffer_len = 0;
  case_state = 0;
  prev_char = 0;

  const int32_t k = charset_index;
  auto is_lower = [&](int32_t ch) { return (ch >= 'a' && ch <= 'z') || charset_lower_pos[k][ch] > 0; };
  auto is_upper = [&](int32_t ch) { return (ch >= 'A' && ch <= 'Z') || charset_upper_pos[k][ch] > 0; };
  auto code_pending = [&] {
    encode_word(out, word_buffer, word_buffer_len, case_state);
    word_buffer_len = 0;
  };
  auto append = [&](int32_t ch) {
    word_buffer[word_buffer_len++] = static_cast<uint8_t>(ch);
    if (word_buffer_len == word_buffer_size - 1) code_pending();
  };
  auto start_word = [&](int32_t ch, int32_t state) {
    word_buffer[0] = static_cast<uint8_t>(ch);
    word_buffer_len = 1;
    case_state = state;
  };

  CharReader reader{*this, input};
  int32_t c = reader.next();
  if (restart_pending) return;
  char_count = 0;

  while (!reader.ended) {
    if (restart_pending || corrupted) return;

    if (escape_byte[c]) {
      code_pending();
      out.put(body_escape);
      out.put(c);
    } else if (is_lower(c)) {
      if (k > 0 && charset_lower_pos[k][c] > 0) c = charset_lower_char[0][charset_lower_pos[k][c]];
      if (word_buffer_len == 0) {
        case_state = 0;
        append(c);
      } else if (case_state == 2) {
        code_pending();
        if (text_options & option_capitals) out.put(body_end_caps);
        start_word(c, 0);
      } else {
        append(c);
      }
    } else if (is_upper(c)) {
      if (k > 0 && charset_upper_pos[k][c] > 0) c = charset_upper_char[0][charset_upper_pos[k][c]];
      if (word_buffer_len == 0) {
        case_state = 1;
        append(c);
      } else if (case_state == 1) {
        if (word_buffer_len == 1) {
          case_state = 2;
          append(c);
        } else {
          code_pending();
          start_word(c, 1);
        }
      } else if (case_state == 0) {
        code_pending();
        start_word(c, 1);
      } else {
        append(c);
      }
    } else {
      // A plain character ends the word. Under option 0x8 punctuation is
      // kept apart from the words around it by a space the decoder drops:
      // "word." gives word 32 8 "." and "(word" gives "(" 12 32 word, so the
      // word reads as if it stood between spaces.
      code_pending();
      const int32_t x = reader.next();
      if (restart_pending) return;
      if ((text_options & option_punctuation) && c > 32) {
        if (is_ascii_letter(prev_char)) {
          if (char_count < n) {
            out.put(' ');
            out.put(body_unspace);
          }
          out.put(c);
        } else if (x >= 'a' && x <= 'z') {
          out.put(c);
          out.put(body_end_caps);
          out.put(' ');
        } else {
          out.put(c);
        }
      } else {
        out.put(c);
      }
      prev_char = c;
      c = x;
      continue;
    }
    prev_char = c;
    c = reader.next();
    if (restart_pending) return;
  }
  code_pending();
}

void WordTransform::encode_word(File& out, uint8_t* word, int32_t length, int32_t state) {
  if (length == 0) return;
  int marker = -1;
  if (state != 0 && (text_options & option_capitals)) {
    if (state == 1) {
      marker = body_capital;
      word[0] = lower_letter(word[0]);
    } else {
      marker = body_all_caps;
      for (int32_t i = 0; i < length; ++i) word[i] = lower_letter(word[i]);
    }
  }
  auto put_marker = [&] {
    if (marker >= 0) out.put(marker);
  };
  auto put_code = [&](int32_t number) {
    uint8_t code[4];
    out.write(code, static_cast<std::size_t>(word_code(number, code)));
  };

  const int32_t whole = find_word(word, length);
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
      const int32_t number = find_word(word, i);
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
      const int32_t number = find_word(word + length - i, i);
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
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (int32_t p = charset_lower_pos[0][b]; p >= 1)
      out.put(charset_lower_char[k][p]);
    else if (p = charset_upper_pos[0][b]; p >= 1)
      out.put(charset_upper_char[k][p]);
    else
      out.put(b);
  }
}

}  // namespace kelzo
