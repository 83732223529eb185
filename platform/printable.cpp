#include "platform/printable.h"

namespace kelzo {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence of two or more bytes that starts
// at text[i], or 0 if none does there (overlong forms, surrogates and code
// points past U+10FFFF are not well formed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) -> int {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
  };
  int lead = at(0);
  // Allowed range of the second byte for each lead byte; the later ones are
  // plain continuation bytes.
  int low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  int second = at(1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    int c = at(k);
    if (c < 0 || !is_continuation(static_cast<unsigned char>(c))) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out.push_back(c <= 0x9F ? '?' : static_cast<char>(c));
      ++i;
      continue;
    }
    bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1)
      out.push_back('?');
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string message_name(const std::string& name) {
  return name.empty() ? std::string("\"\"") : printable(name);
}

}  // namespace kelzo
