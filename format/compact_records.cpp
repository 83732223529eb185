/*
 * Lays records out column by column through a CompactWriter and rebuilds them through a
 * CompactReader. A put_ function loops over the records once per field, and its get_ partner has
 * to loop in the same order with the same field numbers, since nothing in the bytes marks where a
 * column begins. A failed read sticks in the reader and yields 0 or nothing, so loops over plain
 * numbers run on and a later ok() answers for them, while a value used as a length, count or index
 * is checked before use.
 */
#include "format/compact_records.h"

#include <map>
#include <string>
#include <tuple>

namespace kelzo {

namespace {


constexpr std::size_t max_name = 0xFFFF;
constexpr std::size_t max_owner_name = 255;
constexpr uint64_t max_uint32 = 0xFFFFFFFFu;

// Times go as the difference from the one before, wrapping as two's
// complement does, so that every value has a difference.
int64_t difference(int64_t value, int64_t previous) {
  // The subtraction is done unsigned because signed overflow is undefined. INT64_MAX less -1
  // becomes INT64_MIN, and sum adds that to -1 and wraps back to INT64_MAX.
  return static_cast<int64_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(previous));
}
int64_t sum(int64_t previous, int64_t difference) {
  return static_cast<int64_t>(static_cast<uint64_t>(previous) + static_cast<uint64_t>(difference));
}

// Runs once for the column of lengths and again for the column of bytes, so it must give the same
// answer both times. The cap at max_name matches what get_tree_columns accepts.
std::size_t shared_prefix(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && n < max_name && a[n] == b[n]) ++n;
  return n;
}

// A number too big for 32 bits is cut to its low half and returned, so the result means nothing
// until in.ok() has been seen.
uint32_t small_number(CompactReader& in, int field) {
  const uint64_t v = in.number(field);
  if (v > max_uint32) in.fail();
  return static_cast<uint32_t>(v);
}

}  // namespace

void put_file_columns(const std::vector<StoredFileRecord>& files, CompactWriter& out,
                      std::vector<uint64_t>& distinct) {
  std::map<uint64_t, std::size_t> met;  // checksum: its place in distinct
  for (const StoredFileRecord& f : files) {
    auto [it, added] = met.try_emplace(f.checksum, distinct.size());
    if (added) distinct.push_back(f.checksum);
    // Checksums A, B, A, A go out as 0, 0, 2, 2 and leave A, B in distinct. A repeat never gives
    // 0, as its place is below distinct.size(). distinct has to start empty, because the reader
    // counts from its front.
    out.number(file_checksum, added ? 0 : distinct.size() - it->second);
  }
  for (const StoredFileRecord& f : files) out.number(file_permissions, f.permissions);
  // Starting from 0 makes the first difference the value itself: seconds 100, 103, 101 go out as
  // 100, 3, -2.
  int64_t previous = 0;
  for (const StoredFileRecord& f : files) {
    out.signed_number(file_seconds, difference(f.mtime_seconds, previous));
    previous = f.mtime_seconds;
  }
  for (const StoredFileRecord& f : files) out.number(file_nanoseconds, f.mtime_nanoseconds);
}

bool get_file_columns(CompactReader& in, uint64_t count, const std::vector<uint64_t>& distinct,
                      std::vector<StoredFileRecord>& files) {
  // Four numbers of at least a byte each per file.
  if (count > in.left() / 4) return false;
  files.assign(static_cast<std::size_t>(count), StoredFileRecord{});
  std::size_t used = 0;
  for (StoredFileRecord& f : files) {
    const uint64_t back = in.number(file_checksum);
    // used counts the distinct checksums handed out so far: with 2 used, a back of 2 gives
    // distinct[0] and 3 is refused. A failed read also arrives as 0 and may take a checksum here;
    // the final in.ok() turns that into false.
    if (back == 0 && used < distinct.size()) f.checksum = distinct[used++];
    else if (back != 0 && back <= used) f.checksum = distinct[used - static_cast<std::size_t>(back)];
    else return false;
  }
  if (used != distinct.size()) return false;
  for (StoredFileRecord& f : files) f.permissions = small_number(in, file_permissions);
  int64_t previous = 0;
  for (StoredFileRecord& f : files) previous = f.mtime_seconds = sum(previous, in.signed_number(file_seconds));
  for (StoredFileRecord& f : files) f.mtime_nanoseconds = small_number(in, file_nanoseconds);
  return in.ok();
}

// Names have to be 1..255 bytes and the dictionaries no more than 0xFFFF: nothing here checks it,
// and get_dictionaries refuses the body otherwise.
void put_dictionaries(const std::vector<DictionaryRecord>& dictionaries, CompactWriter& out) {
  out.number(compact_count_field, dictionaries.size());
  for (const DictionaryRecord& d : dictionaries) {
    out.counted_text(compact_tables, compact_tables, d.name);
    for (int i = 7; i >= 0; --i) out.byte(compact_tables, static_cast<uint8_t>(d.checksum >> (8 * i)));
  }
}

bool get_dictionaries(CompactReader& in, std::vector<DictionaryRecord>& dictionaries) {
  const uint64_t count = in.number(compact_count_field);
  // A name of a byte at least, its length and the checksum.
  if (!in.ok() || count > 0xFFFF || count > in.left() / 10) return false;
  // Adds to the end of the caller's vector without clearing it, and on false leaves the
  // dictionaries read so far in place.
  for (uint64_t i = 0; i < count; ++i) {
    DictionaryRecord d;
    d.name = in.counted_text(compact_tables, compact_tables, 255);
    for (int k = 0; k < 8; ++k) d.checksum = (d.checksum << 8) | in.byte(compact_tables);
    if (!in.ok() || d.name.empty()) return false;
    dictionaries.push_back(std::move(d));
  }
  return true;
}

void put_tree_columns(const std::vector<TreeEntry>& entries, CompactWriter& out) {
  out.number(compact_count_field, entries.size());
  for (const TreeEntry& e : entries) out.byte(entry_type, static_cast<uint8_t>(e.type));
  for (const TreeEntry& e : entries) out.number(entry_permissions, e.permissions);
  int64_t previous = 0;
  for (const TreeEntry& e : entries) {
    out.signed_number(entry_seconds, difference(e.mtime_seconds, previous));
    previous = e.mtime_seconds;
  }
  for (const TreeEntry& e : entries) out.number(entry_nanoseconds, e.mtime_nanoseconds);
  const std::string none;
  const std::string* before = &none;
  // For the names lib/a.c and lib/b.c this column holds 0, 7, 4, 3, and the next one the bytes of
  // lib/a.c and b.c run together.
  for (const TreeEntry& e : entries) {
    const std::size_t shared = shared_prefix(*before, e.name);
    out.number(name_lengths, shared);
    out.number(name_lengths, e.name.size() - shared);
    before = &e.name;
  }
  before = &none;
  for (const TreeEntry& e : entries) {
    out.text(name_bytes, std::string_view(e.name).substr(shared_prefix(*before, e.name)));
    before = &e.name;
  }
  before = &none;
  // Entries without a target leave before as it is, so a target is compared with the last one
  // written. The reader skips by the same test, which it can do because the types come first.
  for (const TreeEntry& e : entries) {
    if (!has_target(e.type)) continue;
    const std::size_t shared = shared_prefix(*before, e.target);
    out.number(target_lengths, shared);
    out.number(target_lengths, e.target.size() - shared);
    before = &e.target;
  }
  before = &none;
  for (const TreeEntry& e : entries) {
    if (!has_target(e.type)) continue;
    out.text(target_bytes, std::string_view(e.target).substr(shared_prefix(*before, e.target)));
    before = &e.target;
  }
  for (const TreeEntry& e : entries)
    if (is_device(e.type)) out.number(compact_tables, e.device);
}

bool get_tree_columns(CompactReader& in, std::vector<TreeEntry>& entries) {
  const uint64_t count = in.number(compact_count_field);
  // A type, permissions, seconds, nanoseconds, shared and rest length.
  if (!in.ok() || count > in.left() / 6) return false;
  entries.assign(static_cast<std::size_t>(count), TreeEntry{});
  for (TreeEntry& e : entries) {
    const uint8_t type = in.byte(entry_type);
    if (type < static_cast<uint8_t>(TreeEntryType::directory) || type > static_cast<uint8_t>(TreeEntryType::copy))
      return false;
    e.type = static_cast<TreeEntryType>(type);
  }
  for (TreeEntry& e : entries) e.permissions = small_number(in, entry_permissions);
  int64_t previous = 0;
  for (TreeEntry& e : entries) previous = e.mtime_seconds = sum(previous, in.signed_number(entry_seconds));
  for (TreeEntry& e : entries) e.mtime_nanoseconds = small_number(in, entry_nanoseconds);
  // The names' lengths first, their rests after: a name's length is checked
  // against what its rest may take before it is read.
  std::vector<std::pair<std::size_t, std::size_t>> parts(entries.size());
  std::size_t before = 0;
  for (auto& [shared, rest] : parts) {
    shared = static_cast<std::size_t>(in.number(name_lengths));
    // The rest is cut to 65,536, which fails the test below by itself, so adding shared cannot
    // wrap round to a small length. shared may not exceed the previous name's full length, hence
    // it is 0 for the first entry.
    rest = static_cast<std::size_t>(std::min<uint64_t>(in.number(name_lengths), max_name + 1));
    if (!in.ok() || shared > before || shared + rest == 0 || shared + rest > max_name) return false;
    before = shared + rest;
  }
  const std::string none;
  // Points into entries, which got its full size above and must not grow while the names are
  // built.
  const std::string* previous_name = &none;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = previous_name->substr(0, parts[i].first) + in.text(name_bytes, parts[i].second);
    if (!in.ok()) return false;
    previous_name = &entries[i].name;
  }
  before = 0;
  std::vector<std::pair<std::size_t, std::size_t>> targets;
  for (const TreeEntry& e : entries) {
    if (!has_target(e.type)) continue;
    const std::size_t shared = static_cast<std::size_t>(in.number(target_lengths));
    const std::size_t rest = static_cast<std::size_t>(std::min<uint64_t>(in.number(target_lengths), max_name + 1));
    if (!in.ok() || shared > before || shared + rest == 0 || shared + rest > max_name) return false;
    targets.emplace_back(shared, rest);
    before = shared + rest;
  }
  const std::string* previous_target = &none;
  std::size_t k = 0;
  for (TreeEntry& e : entries) {
    if (!has_target(e.type)) continue;
    e.target = previous_target->substr(0, targets[k].first) + in.text(target_bytes, targets[k].second);
    ++k;
    if (!in.ok()) return false;
    previous_target = &e.target;
  }
  for (TreeEntry& e : entries)
    if (is_device(e.type)) e.device = in.number(compact_tables);
  return in.ok();
}

void put_owner_columns(const std::vector<OwnerRecord>& owners, CompactWriter& out) {
  // Each distinct pair once, numbered in the order first met.
  std::map<std::tuple<uint32_t, uint32_t, std::string, std::string>, uint64_t> index;
  std::vector<const OwnerRecord*> pairs;
  std::vector<uint64_t> indices;
  for (const OwnerRecord& o : owners) {
    // The names are cut in the key just as they are when written below, so owners that differ only
    // after byte 255 share a pair. Owners X, Y, X give two pairs and the indices 0, 1, 0.
    auto [it, added] = index.try_emplace(
        std::make_tuple(o.uid, o.gid, o.user.substr(0, max_owner_name), o.group.substr(0, max_owner_name)),
        pairs.size());
    if (added) pairs.push_back(&o);
    indices.push_back(it->second);
  }
  out.number(compact_count_field, pairs.size());
  for (const OwnerRecord* o : pairs) {
    out.number(compact_tables, o->uid);
    out.number(compact_tables, o->gid);
    out.counted_text(compact_tables, compact_tables, std::string_view(o->user).substr(0, max_owner_name));
    out.counted_text(compact_tables, compact_tables, std::string_view(o->group).substr(0, max_owner_name));
  }
  out.number(compact_count_field, indices.size());
  for (uint64_t i : indices) out.number(owner_index, i);
}

bool get_owner_columns(CompactReader& in, std::vector<OwnerRecord>& owners) {
  const uint64_t pair_count = in.number(compact_count_field);
  // Two ids and two name lengths per pair.
  if (!in.ok() || pair_count > max_owner_pairs || pair_count > in.left() / 4) return false;
  std::vector<OwnerRecord> pairs(static_cast<std::size_t>(pair_count));
  for (OwnerRecord& o : pairs) {
    o.uid = small_number(in, compact_tables);
    o.gid = small_number(in, compact_tables);
    o.user = in.counted_text(compact_tables, compact_tables, max_owner_name);
    o.group = in.counted_text(compact_tables, compact_tables, max_owner_name);
  }
  const uint64_t count = in.number(compact_count_field);
  // Failures in the pair table show up here, before a pair is used. An index takes at least one
  // byte, so the bytes left bound count and the reserve below.
  if (!in.ok() || count > in.left()) return false;
  owners.clear();
  owners.reserve(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t k = in.number(owner_index);
    // With an empty pair table the first index is already refused, so such a body can only state a
    // count of 0.
    if (!in.ok() || k >= pairs.size()) return false;
    owners.push_back(pairs[static_cast<std::size_t>(k)]);
  }
  return true;
}

}  // namespace kelzo
