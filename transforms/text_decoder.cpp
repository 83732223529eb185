// The text decoder: the transformed stream in, the original text out, one
// byte per call.
//
// The stream header (length, option bytes, charset and dictionary suffixes)
// and the four-byte trailer are read straight from the stream file; the body
// bytes come through the current TextFilter's pull_byte(), which counts
// them. Each decode step turns one token of the body (a word code, a plain
// byte, an escape or a case or spacing marker) into at most 2 x 255 + 1
// output bytes, so the output buffer never overflows whatever the stream or
// the dictionary holds.

#include <cstdio>
#include <cstring>
#include <string>

#include "transforms/text_filter.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// Four bytes, most significant first; false when the file ends first.
bool read_u32(File& file, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = file.get();
    if (c < 0) return false;
    value = (value << 8) | static_cast<uint32_t>(c);
  }
  return true;
}

bool read_suffix(File& file, int32_t length, std::string& suffix) {
  suffix.clear();
  for (int32_t i = 0; i < length; ++i) {
    const int c = file.get();
    if (c < 0) return false;
    suffix.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

int32_t WordTransform::next_body_byte() {
  if (data_read < data_len) {
    ++data_read;
    return current_filter->pull_byte();
  }
  return -1;
}

bool WordTransform::word_number_loaded(int32_t number) const {
  if (word_text == nullptr) return false;
  if (number >= 1 && number < word_count) return true;
  // A load stopped at max_words leaves word_count on the last word taken.
  return word_table_full && number == word_count;
}

int WordTransform::decode_text_byte(File& stream) {
  if (decoder_state == 0) {
    output_fill = output_read = 0;
    if (!start_decoding(stream)) {
      // Without its header or its dictionaries the stream means nothing:
      // nothing is returned that could pass for the file's bytes.
      body_byte = -1;
      decoder_state = 2;
      if (current_filter != nullptr) current_filter->unrestorable = true;
      return -1;
    }
    decoder_state = 1;
  }
  if (decoder_state == 1) {
    while (output_read == output_fill && body_byte != -1) {
      output_fill = output_read = 0;
      decode_step();
      if (corrupted) {
        // A word code that names no loaded word (or that the body cuts
        // short): what follows is not the file, and the decoder knows it.
        decoder_state = 2;
        if (current_filter != nullptr) current_filter->unrestorable = true;
        break;
      }
    }
    if (output_read == output_fill) {
      // The body is exhausted: a space still held is the text's last byte.
      output_fill = output_read = 0;
      emit_char(-1);
      decoder_state = 2;
    }
  }
  return output_read < output_fill ? output_buffer[output_read++] : -1;
}

bool WordTransform::start_decoding(File& stream) {
  charset_index = 0;
  uint32_t length = 0;
  if (!read_u32(stream, length)) return false;
  const int b1 = stream.get();
  const int b2 = stream.get();
  if (b1 < 0 || b2 < 0) return false;

  format_value = b1 & 3;
  reset_text_options();
  auto set_option = [&](uint32_t option, bool on) {
    if (on)
      text_options |= option;
    else
      text_options &= ~option;
  };
  set_option(option_unused_2, b1 & 0x80);
  set_option(option_dictionary, b1 & 0x40);
  set_option(option_punctuation, b1 & 0x10);
  set_option(option_text_mode, b1 & 0x08);
  set_option(option_unused_10, b1 & 0x04);
  set_option(option_capitals, b2 & 0x20);
  set_option(option_utf8_pairs, b2 & 0x10);

  std::string main_path, sh_path;
  int32_t d = 0;
  if (text_options & option_dictionary) {
    charset_index = stream.get();
    const int s = stream.get();
    std::string sh_suffix, main_suffix;
    if (charset_index < 0 || s < 0 || !read_suffix(stream, s, sh_suffix)) return false;
    const int m = stream.get();
    if (m < 0 || !read_suffix(stream, m, main_suffix)) return false;
    d = 3 + s + m;
    if (s >= 1) sh_path = find_dict_path(std::string(sh_dict_prefix) + sh_suffix + dict_extension);
    if (m >= 1) main_path = find_dict_path(std::string(dict_prefix) + main_suffix + dict_extension);
  }

  free_word_tables();
  if (!load_dictionaries(main_path, sh_path, false)) return false;

  // The trailer is zero as written; whatever it holds shortens the body.
  stream.seek_end();
  const int64_t size = stream.tell();
  uint32_t trailer = 0;
  if (size >= 4) {
    stream.seek(size - 4);
    read_u32(stream, trailer);
  }
  stream.seek(6 + d);
  const uint32_t framing = static_cast<uint32_t>(stream_frame_bytes + d);
  current_filter->add_pulled_count(framing + trailer);
  data_len = static_cast<int32_t>(length - framing - trailer);
  data_read = 0;

  held_space = false;
  cap_next = false;
  all_caps = false;
  body_byte = data_len < 1 ? -1 : next_body_byte();
  return true;
}

void WordTransform::decode_word() {
  // Each missing byte (the body ended inside the code) makes the word invalid.
  auto next_rank = [&](int32_t& rank) {
    body_byte = next_body_byte();
    if (body_byte < 0) return false;
    rank = code_rank[body_byte];
    return true;
  };
  int32_t number = -1;
  const int32_t r0 = code_rank[body_byte];
  if (r0 < 80) {
    number = r0 + 1;
  } else {
    int32_t base = r0 < 112 ? (r0 - 80) * 80 : r0 < 128 ? (r0 - 112) * 2560 : (r0 - 128) * 40960;
    int32_t r1 = 0, r2 = 0, r3 = 0;
    if (next_rank(r1)) {
      if (r1 < 80) {
        number = base + r1 + code_two_byte_base + 1;
      } else {
        base += r1 < 112 ? (r1 - 80) * 80 : (r1 - 112) * 2560;
        if (next_rank(r2)) {
          if (r2 < 80) {
            number = base + r2 + code_three_byte_base + 1;
          } else {
            if (r2 < 112) base += (r2 - 80) * 80;
            if (next_rank(r3)) {
              if (r3 < 80)
                base += r3;
              else
                std::printf("error\n");
              number = base + code_four_byte_base + 1;
            }
          }
        }
      }
    }
  }
  if (!word_number_loaded(number)) {
    std::printf("File is corrupted!\n");
    corrupted = true;
    decoded_word_len = 0;
    return;
  }
  decoded_word_len = word_length[number];
  std::memcpy(decoded_word, word_text[number], static_cast<std::size_t>(decoded_word_len));
}

void WordTransform::decode_step() {
  const int32_t c = body_byte;
  if (code_byte[c] && (text_options & option_dictionary)) {
    decode_word();
    // A dictionary letter in upper case: a..z, or charset 0's upper-case
    // letter at the same position.
    auto capital = [&](uint8_t b) -> uint8_t {
      if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 32);
      const int32_t p = charset_lower_pos[0][b];
      return p > 0 ? static_cast<uint8_t>(charset_upper_char[0][p]) : b;
    };
    if (cap_next) {
      cap_next = false;
      if (decoded_word_len > 0) decoded_word[0] = capital(decoded_word[0]);
    }
    if (all_caps)
      for (int32_t i = 0; i < decoded_word_len; ++i) decoded_word[i] = capital(decoded_word[i]);
    const int32_t k = charset_index;
    for (int32_t i = 0; i < decoded_word_len; ++i) {
      int32_t b = decoded_word[i];
      if (k > 0) {
        if (const int32_t p = charset_lower_pos[0][b]; p >= 1)
          b = charset_lower_char[k][p];
        else if (const int32_t q = charset_upper_pos[0][b]; q >= 1)
          b = charset_upper_char[k][q];
      }
      emit_char(b);
    }
  } else if (!escape_byte[c]) {
    const int32_t k = charset_index;
    int32_t b = c;
    auto capitalise = [&] {
      if (b >= 'a' && b <= 'z')
        b -= 32;
      else if (const int32_t p = charset_lower_pos[k][b]; p > 0)
        b = charset_upper_char[k][p];
    };
    if (all_caps) {
      if ((b >= 'a' && b <= 'z') || charset_lower_pos[k][b] > 0)
        capitalise();
      else
        all_caps = false;
    } else if (cap_next) {
      cap_next = false;
      capitalise();
    }
    emit_char(b);
  } else {
    switch (c) {
      case body_escape:
        cap_next = all_caps = false;
        body_byte = next_body_byte();
        emit_char(body_byte);
        break;
      case body_unspace:
        held_space = false;
        break;
      case body_capital:
        cap_next = true;
        all_caps = false;
        break;
      case body_all_caps:
        all_caps = true;
        break;
      case body_end_caps:
        cap_next = all_caps = false;
        body_byte = next_body_byte();
        if (body_byte != ' ') return;  // handled by the next step
        break;                         // the inserted space is dropped
      default:
        // 7 and other escapes our encoder never writes bare: ignored.
        break;
    }
  }
  body_byte = next_body_byte();
}

void WordTransform::emit_char(int32_t ch) {
  if (!held_space && ch == ' ') {
    held_space = true;
    return;
  }
  if (held_space) {
    output_buffer[output_fill++] = ' ';
    if (ch == ' ') return;
    held_space = false;
  }
  if (ch < 0) return;
  if ((text_options & option_utf8_pairs) && ch >= 0x80 && ch <= 0xFF) {
    output_buffer[output_fill++] = static_cast<uint8_t>(0xC0 | (ch >> 6));
    output_buffer[output_fill++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
  } else {
    output_buffer[output_fill++] = static_cast<uint8_t>(ch);
  }
}

}  // namespace kelzo
