/*
 * Filters extended attributes by the run's patterns on their way into the trailer and back out. In
 * creation, both capture methods read one entry's attributes and hand them to a shared step, which
 * applies the patterns and limits and keeps a byte total across the whole run. In extraction, an
 * entry's records are looked up in the trailer and pass the same patterns before they are given
 * back.
 */
#include "archive/xattrs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns)
    if (::fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
  return false;
}

}  // namespace

bool keeps_xattr(const Options& options, const std::string& name) {
  // An exclude match wins over an include match: with include user.* and exclude user.tmp,
  // user.note is kept and user.tmp is dropped.
  if (!options.xattrs_include.empty() && !matches_any(options.xattrs_include, name)) return false;
  return !matches_any(options.xattrs_exclude, name);
}

std::vector<ExtendedAttribute> XattrCapture::of_file(const std::string& source) {
  if (!options_.xattrs) return {};
  struct stat st{};
  const int fd = open_to_look_at(source, st);
  // The errno of the failed open travels as a failed read, so kept() reports and notes this file
  // like one whose attributes could not be read.
  if (fd < 0) return kept(source, AttributeRead{{}, errno});
  AttributeRead read = read_attributes_of_descriptor(fd);
  ::close(fd);
  return kept(source, std::move(read));
}

std::vector<ExtendedAttribute> XattrCapture::of_entry(const std::string& source) {
  if (!options_.xattrs) return {};
  return kept(source, read_attributes_of_name(source));
}

std::vector<ExtendedAttribute> XattrCapture::kept(const std::string& source, AttributeRead read) {
  auto not_stored = [&](const std::string& what) {
    report_error(message_name(source) + ": " + what);
    status_.note(Shortfall::input_not_stored);
  };
  // An error does not end the work here: whatever attributes came with it still go through the
  // checks below.
  if (read.error != 0) not_stored(std::string("extended attributes not read: ") + std::strerror(read.error));
  std::vector<ExtendedAttribute> kept;
  std::size_t size = 0;
  for (ExtendedAttribute& a : read.attributes) {
    // The patterns come before the checks on name and value, so an attribute the user left out is
    // never reported as not stored.
    if (!keeps_xattr(options_, a.name)) continue;
    if (!valid_xattr_name(a.name)) {
      not_stored("extended attribute " + printable(a.name) + " not stored (" +
                 (a.name.size() > max_xattr_name ? "its name is longer than 255 bytes"
                                                 : "its name holds a control character") +
                 ")");
      continue;
    }
    if (a.value.size() > max_xattr_value) {
      not_stored("extended attribute " + printable(a.name) + " not stored (its value is larger than 64 KiB)");
      continue;
    }
    size += xattr_record_overhead + a.name.size() + a.value.size();
    kept.push_back(std::move(a));
  }
  // The count and the records of every entry so far, in one section.
  if (!kept.empty() && 4 + recorded_ + size > max_xattr_section_size) {
    not_stored("extended attributes not stored (the archive's would pass 64 MiB)");
    return {};
  }
  // Only an entry that fits is charged, so a smaller one after a refused one can still be stored.
  recorded_ += size;
  return kept;
}

void add_xattr_records(std::vector<XattrRecord>& records, std::size_t entry,
                       const std::vector<ExtendedAttribute>& attributes) {
  for (const ExtendedAttribute& a : attributes) records.push_back({static_cast<uint32_t>(entry), a.name, a.value});
}

std::vector<ExtendedAttribute> xattrs_to_restore(const Options* options, const Trailer* records, std::size_t entry) {
  std::vector<ExtendedAttribute> result;
  if (options == nullptr || !options->xattrs || records == nullptr) return result;
  const std::vector<XattrRecord>& all = records->xattrs;
  // Sorted by entry (the decoding checks it).
  auto it = std::lower_bound(all.begin(), all.end(), entry,
                             [](const XattrRecord& r, std::size_t e) { return r.entry < e; });
  // The search stops at the first record not below entry, so an entry without records ends this
  // loop at once.
  for (; it != all.end() && it->entry == entry; ++it)
    if (keeps_xattr(*options, it->name)) result.push_back({it->name, it->value});
  return result;
}

bool report_xattr_failures(const std::string& name, const std::vector<AttributeFailure>& failures) {
  for (const AttributeFailure& f : failures)
    report_error(message_name(name) + ": extended attribute " + printable(f.name) +
                 " could not be set: " + std::strerror(f.error));
  return !failures.empty();
}

}  // namespace kelzo
