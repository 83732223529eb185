/*
 * Turns tree entries and owner records into section bodies and back. Each encoder builds its
 * string from the given vector, and each decoder reads the same fields in the same order through a
 * FieldReader, refusing a body as soon as a rule fails. Names in the tree body depend on the entry
 * before, so entries can only be decoded front to back. Owner records go through a table of
 * distinct pairs, which precedes the indices into it.
 */
#include "format/tree_records.h"

#include "format/byte_fields.h"

#include <map>
#include <tuple>

namespace kelzo {

namespace {

// An entry's fixed fields with empty name and target and no device number: 23 bytes.
constexpr std::size_t tree_entry_min_size = 1 + 4 + 8 + 4 + 2 + 2 + 2;
constexpr std::size_t max_owner_name = 255;

}  // namespace

std::string encode_tree_section(const std::vector<TreeEntry>& entries) {
  std::string out;
  const std::string none;
  const std::string* previous = &none;
  put_number(out, entries.size(), 4);
  for (const TreeEntry& e : entries) {
    put_number(out, static_cast<uint64_t>(e.type), 1);
    put_number(out, e.permissions, 4);
    put_number(out, static_cast<uint64_t>(e.mtime_seconds), 8);
    put_number(out, e.mtime_nanoseconds, 4);
    // Sorted names share long prefixes: each is stored as the length it
    // shares with the previous entry's name, then the rest.
    std::size_t shared = 0;
    // The cap keeps the shared length within its two-byte field. After "src/a.c", the name
    // "src/b.c" is stored as shared 4, rest length 3 and "b.c".
    while (shared < previous->size() && shared < e.name.size() && shared < 0xFFFF &&
           (*previous)[shared] == e.name[shared])
      ++shared;
    put_number(out, shared, 2);
    put_number(out, e.name.size() - shared, 2);
    out.append(e.name, shared, std::string::npos);
    previous = &e.name;
    put_number(out, e.target.size(), 2);
    out += e.target;
    if (is_device(e.type)) put_number(out, e.device, 8);
  }
  return out;
}

bool decode_tree_section(std::string_view body, std::vector<TreeEntry>& entries) {
  FieldReader in(body);
  const uint64_t count = in.number(4);
  // Bounds the count before assign allocates: with 50 bytes left, at most 2 entries are accepted.
  if (!in.ok() || count > in.left() / tree_entry_min_size) return false;
  entries.assign(static_cast<std::size_t>(count), TreeEntry{});
  std::string previous;
  for (TreeEntry& e : entries) {
    const uint64_t type = in.number(1);
    e.permissions = static_cast<uint32_t>(in.number(4));
    e.mtime_seconds = static_cast<int64_t>(in.number(8));
    e.mtime_nanoseconds = static_cast<uint32_t>(in.number(4));
    const std::size_t shared = static_cast<std::size_t>(in.number(2));
    // substr would quietly shorten an overlong prefix and yield a wrong name, so it is refused
    // first.
    if (shared > previous.size()) return false;
    e.name = previous.substr(0, shared) + in.counted_text(2);
    e.target = in.counted_text(2);
    previous = e.name;
    if (!in.ok() || e.name.empty()) return false;
    if (type < static_cast<uint64_t>(TreeEntryType::directory) || type > static_cast<uint64_t>(TreeEntryType::copy))
      return false;
    e.type = static_cast<TreeEntryType>(type);
    // Refuses both mismatches: a link or copy without a target, and any other type with one.
    if (has_target(e.type) == e.target.empty()) return false;
    if (is_device(e.type)) e.device = in.number(8);
  }
  return in.done();
}

std::string encode_owner_section(const std::vector<OwnerRecord>& owners) {
  // Each distinct pair once, numbered in the order first met.
  std::map<std::tuple<uint32_t, uint32_t, std::string, std::string>, uint16_t> index;
  std::vector<const OwnerRecord*> pairs;
  std::vector<uint16_t> indices;
  for (const OwnerRecord& o : owners) {
    // The size is taken before the push, so a new pair's number is its position in pairs. Owners
    // A, B, A give pairs A, B and indices 0, 1, 0.
    auto [it, added] = index.try_emplace(std::make_tuple(o.uid, o.gid, o.user, o.group),
                                         static_cast<uint16_t>(pairs.size()));
    if (added) pairs.push_back(&o);
    indices.push_back(it->second);
  }
  std::string out;
  put_number(out, pairs.size(), 2);
  for (const OwnerRecord* o : pairs) {
    put_number(out, o->uid, 4);
    put_number(out, o->gid, 4);
    const std::string user = o->user.substr(0, max_owner_name);
    const std::string group = o->group.substr(0, max_owner_name);
    put_number(out, user.size(), 1);
    out += user;
    put_number(out, group.size(), 1);
    out += group;
  }
  put_number(out, indices.size(), 4);
  for (uint16_t i : indices) put_number(out, i, 2);
  return out;
}

bool decode_owner_section(std::string_view body, std::vector<OwnerRecord>& owners) {
  FieldReader in(body);
  const uint64_t pair_count = in.number(2);
  std::vector<OwnerRecord> pairs;
  // Checking ok() on each turn stops a short body from filling pairs up to its claimed count.
  for (uint64_t i = 0; in.ok() && i < pair_count; ++i) {
    OwnerRecord o;
    o.uid = static_cast<uint32_t>(in.number(4));
    o.gid = static_cast<uint32_t>(in.number(4));
    o.user = in.counted_text(1);
    o.group = in.counted_text(1);
    pairs.push_back(std::move(o));
  }
  const uint64_t count = in.number(4);
  // Each index takes two bytes, which bounds the reserve below.
  if (!in.ok() || count > in.left() / 2) return false;
  owners.clear();
  owners.reserve(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t k = in.number(2);
    if (!in.ok() || k >= pairs.size()) return false;
    owners.push_back(pairs[static_cast<std::size_t>(k)]);
  }
  return in.done();
}

// Neither decoder calls this, since a body alone does not tell the file count. With 3 files and 2
// tree entries, 0 or 5 owners agree.
bool owners_agree(std::size_t file_count, std::size_t tree_count, const std::vector<OwnerRecord>& owners) {
  return owners.empty() || owners.size() == file_count + tree_count;
}

}  // namespace kelzo
