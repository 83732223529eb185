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

#include "platform/printable.h"
#include "transforms/ascii_letters.h"
#include "transforms/big_endian.h"
#include "transforms/text_filter.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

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

bool WordTransform::dictionary_in_dir(const std::string& name, std::string& path) const {
  // A suffix that leaves dict_dir, or that no file name can hold, names no
  // dictionary of ours.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    // Fixed text: the format's own message.
    console->print("Can't open dictionary %s\n", printable(name).c_str());
    return false;
  }
  path = find_dict_path(name);
  return true;
}

int32_t WordTransform::next_body_byte() {
  if (decoder.data_read < decoder.data_len) {
    ++decoder.data_read;
    return current_filter->pull_byte();
  }
  return -1;
}

int WordTransform::decode_text_byte(File& stream) {
  if (decoder.stage == DecodeStage::not_started) {
    decoder.output_fill = decoder.output_read = 0;
    if (!start_decoding(stream)) {
      // Without its header or its dictionaries the stream means nothing:
      // nothing is returned that could pass for the file's bytes.
      decoder.body_byte = -1;
      decoder.stage = DecodeStage::ended;
      if (current_filter != nullptr) current_filter->unrestorable = true;
      return -1;
    }
    decoder.stage = DecodeStage::running;
  }
  if (decoder.stage == DecodeStage::running) {
    while (decoder.output_read == decoder.output_fill && decoder.body_byte != -1) {
      decoder.output_fill = decoder.output_read = 0;
      decode_step();
      if (corrupted) {
        // A word code that names no loaded word (or that the body cuts
        // short): what follows is not the file, and the decoder knows it.
        decoder.stage = DecodeStage::ended;
        if (current_filter != nullptr) current_filter->unrestorable = true;
        break;
      }
    }
    if (decoder.output_read == decoder.output_fill) {
      // The body is exhausted: a space still held is the text's last byte.
      decoder.output_fill = decoder.output_read = 0;
      emit_char(-1);
      decoder.stage = DecodeStage::ended;
    }
  }
  return decoder.output_read < decoder.output_fill ? decoder.output[decoder.output_read++] : -1;
}

bool WordTransform::start_decoding(File& stream) {
  charset_index = 0;
  uint32_t length = 0;
  if (!read_be32(stream, length)) return false;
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
    if (s >= 1 && !dictionary_in_dir(std::string(sh_dict_prefix) + sh_suffix + dict_extension, sh_path))
      return false;
    if (m >= 1 && !dictionary_in_dir(std::string(dict_prefix) + main_suffix + dict_extension, main_path))
      return false;
  }

  if (!load_dictionaries(main_path, sh_path, false)) return false;

  // The trailer is zero as written; whatever it holds shortens the body.
  stream.seek_end();
  const int64_t size = stream.tell();
  uint32_t trailer = 0;
  if (size >= 4) {
    stream.seek(size - 4);
    read_be32(stream, trailer);
  }
  stream.seek(6 + d);
  const uint32_t framing = static_cast<uint32_t>(stream_frame_bytes + d);
  current_filter->add_pulled_count(framing + trailer);
  decoder.data_len = static_cast<int32_t>(length - framing - trailer);
  decoder.data_read = 0;

  decoder.held_space = false;
  decoder.cap_next = false;
  decoder.all_caps = false;
  decoder.body_byte = decoder.data_len < 1 ? -1 : next_body_byte();
  return true;
}

void WordTransform::decode_word() {
  // Each missing byte (the body ended inside the code) makes the word invalid.
  auto next_rank = [&](int32_t& rank) {
    decoder.body_byte = next_body_byte();
    if (decoder.body_byte < 0) return false;
    rank = table.code_rank[decoder.body_byte];
    return true;
  };
  // The code index of the ranks before the last: what a lead rank, and a
  // middle rank after it, stand for.
  auto lead_base = [](int32_t r) {
    return r < three_byte_lead_rank  ? (r - end_ranks) * end_ranks
           : r < four_byte_lead_rank ? (r - three_byte_lead_rank) * middle_rank_span
                                     : (r - four_byte_lead_rank) * lead_rank_span;
  };
  auto middle_base = [](int32_t r) {
    return r < three_byte_lead_rank ? (r - end_ranks) * end_ranks : (r - three_byte_lead_rank) * middle_rank_span;
  };
  const int32_t number = [&] {
    const int32_t r0 = table.code_rank[decoder.body_byte];
    if (r0 < end_ranks) return r0 + 1;
    int32_t base = lead_base(r0);
    int32_t r1 = 0, r2 = 0, r3 = 0;
    if (!next_rank(r1)) return -1;
    if (r1 < end_ranks) return base + r1 + code_two_byte_base + 1;
    base += middle_base(r1);
    if (!next_rank(r2)) return -1;
    if (r2 < end_ranks) return base + r2 + code_three_byte_base + 1;
    if (r2 < three_byte_lead_rank) base += (r2 - end_ranks) * end_ranks;
    if (!next_rank(r3)) return -1;
    // Fixed text: "error", the format's own message.
    if (r3 < end_ranks)
      base += r3;
    else
      console->print("error\n");
    return base + code_four_byte_base + 1;
  }();
  if (!table.holds(number)) {
    // Fixed text: the format's own message.
    console->print("File is corrupted!\n");
    corrupted = true;
    decoder.word_len = 0;
    return;
  }
  decoder.word_len = table.length[number];
  std::memcpy(decoder.word, table.text[number], static_cast<std::size_t>(decoder.word_len));
}

void WordTransform::decode_step() {
  const int32_t c = decoder.body_byte;
  const int32_t k = charset_index;
  if (table.code_byte[c] && (text_options & option_dictionary)) {
    // A word: its letters are charset 0's, capitalised as the markers say,
    // then written in the text's charset.
    decode_word();
    if (decoder.cap_next) {
      decoder.cap_next = false;
      if (decoder.word_len > 0) decoder.word[0] = charsets.upper_letter(decoder.word[0]);
    }
    if (decoder.all_caps)
      for (int32_t i = 0; i < decoder.word_len; ++i) decoder.word[i] = charsets.upper_letter(decoder.word[i]);
    for (int32_t i = 0; i < decoder.word_len; ++i)
      emit_char(k > 0 ? charsets.to_charset(k, decoder.word[i]) : decoder.word[i]);
  } else if (!table.escape_byte[c]) {
    // A plain byte, a letter of the text's own charset when it is one.
    int32_t b = c;
    auto capitalise = [&] {
      if (is_ascii_lower(b))
        b = ascii_upper(static_cast<uint8_t>(b));
      else if (const int32_t p = charsets.lower_pos[k][b]; p > 0)
        b = charsets.upper_char[k][p];
    };
    if (decoder.all_caps) {
      if (is_ascii_lower(b) || charsets.lower_pos[k][b] > 0)
        capitalise();
      else
        decoder.all_caps = false;
    } else if (decoder.cap_next) {
      decoder.cap_next = false;
      capitalise();
    }
    emit_char(b);
  } else {
    switch (c) {
      case body_escape:
        decoder.cap_next = decoder.all_caps = false;
        decoder.body_byte = next_body_byte();
        emit_char(decoder.body_byte);
        break;
      case body_unspace:
        decoder.held_space = false;
        break;
      case body_capital:
        decoder.cap_next = true;
        decoder.all_caps = false;
        break;
      case body_all_caps:
        decoder.all_caps = true;
        break;
      case body_end_caps:
        decoder.cap_next = decoder.all_caps = false;
        decoder.body_byte = next_body_byte();
        if (decoder.body_byte != ' ') return;  // handled by the next step
        break;                                 // the inserted space is dropped
      default:
        // body_reserved and other escapes our encoder never writes bare:
        // ignored.
        break;
    }
  }
  decoder.body_byte = next_body_byte();
}

void WordTransform::emit_char(int32_t ch) {
  if (!decoder.held_space && ch == ' ') {
    decoder.held_space = true;
    return;
  }
  if (decoder.held_space) {
    decoder.output[decoder.output_fill++] = ' ';
    if (ch == ' ') return;
    decoder.held_space = false;
  }
  if (ch < 0) return;
  if ((text_options & option_utf8_pairs) && ch >= 0x80 && ch <= 0xFF) {
    decoder.output[decoder.output_fill++] = static_cast<uint8_t>(0xC0 | (ch >> 6));
    decoder.output[decoder.output_fill++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
  } else {
    decoder.output[decoder.output_fill++] = static_cast<uint8_t>(ch);
  }
}

}  // namespace kelzo
