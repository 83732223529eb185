/*
 * Turns attribute records into one byte string and back. The encoder writes what it is given
 * unchecked, so order and limits are its caller's to keep. The decoder tests each rule itself and
 * stops at the first breach, by which time records may already be partly filled.
 */
#include "format/xattr_records.h"

#include <tuple>

#include "format/byte_fields.h"

namespace kelzo {

bool valid_xattr_name(std::string_view name) {
  if (name.empty() || name.size() > max_xattr_name) return false;
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the test below 0x20,
    // refusing UTF-8 names.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::string encode_xattr_section(const std::vector<XattrRecord>& records) {
  std::string out;
  put_number(out, records.size(), 4);
  for (const XattrRecord& r : records) {
    put_number(out, r.entry, 4);
    put_number(out, r.name.size(), 1);
    out += r.name;
    put_number(out, r.value.size(), 4);
    out += r.value;
  }
  return out;
}

bool decode_xattr_section(std::string_view body, std::size_t entry_count, std::vector<XattrRecord>& records) {
  if (body.size() > max_xattr_section_size) return false;
  FieldReader in(body);
  const uint64_t count = in.number(4);
  // Each record takes its fixed fields and a name of at least one byte.
  if (!in.ok() || count > in.left() / (xattr_record_overhead + 1)) return false;
  // Grown as the records parse, never to a count the body only claims.
  records.clear();
  for (uint64_t i = 0; i < count; ++i) {
    XattrRecord r;
    const uint64_t entry = in.number(4);
    r.name = in.counted_text(1);
    const uint64_t size = in.number(4);
    // Bounds size before text() is asked for that many bytes.
    if (!in.ok() || entry >= entry_count || size > max_xattr_value || !valid_xattr_name(r.name)) return false;
    r.entry = static_cast<uint32_t>(entry);
    r.value = std::string(in.text(static_cast<std::size_t>(size)));
    if (!in.ok()) return false;
    // After (3, "user.b"), both (3, "user.b") again and (2, "user.z") are refused, while (3,
    // "user.c") passes.
    if (i > 0 && std::tie(records.back().entry, records.back().name) >= std::tie(r.entry, r.name)) return false;
    records.push_back(std::move(r));
  }
  return in.done();
}

}  // namespace kelzo
