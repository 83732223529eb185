/*
 * Handles stored entries that are copies of another stored file, for which the archive holds a
 * name and attributes but takes the bytes from the source. The constructor picks the selected
 * copies; while the files are decoded, file_done and hold record which sources came out whole.
 * After that, make writes or compares the copies, or finish reports on them when no files are
 * made. Both rely on done_ being complete, so they must follow the last source file.
 */
#include "archive/copy_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "archive/archive_io.h"
#include "archive/extraction.h"
#include "archive/xattrs.h"
#include "archive/file_policy.h"
#include "archive/tree_extraction.h"
#include "platform/console_sink.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// The regular file under name inside root, opened for reading without
// following a link; not open when there is none.
File open_inside(ExtractionRoot& root, const std::string& name) {
  // The look and the open are separate steps, so the name may change in between. O_NOFOLLOW
  // refuses a link put there, O_NONBLOCK keeps a FIFO from blocking the open, and fstat then
  // checks the descriptor actually obtained.
  LookedAt found;
  if (!root.look(name, found) || found.kind != LookedAt::Kind::regular_file) return File();
  ParentDirectory parent = root.reach_parent(name, false);
  if (!parent.is_open()) return File();
  const int fd = ::openat(parent.fd, parent.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return File();
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return File();
  }
  return File::adopt_descriptor(fd, name, "rb");
}

// Compares existing with source to their ends, printing the line's end as
// a file's compare does; true when identical.
bool compare_with(File& existing, File& source) {
  // Reads one byte from each side per step. When existing ends first, a is negative while b is a
  // byte, so they are reported as differing: "ab" against a source "abc" differs at 2. Only a
  // source that ends first gives "file is longer".
  for (int64_t i = 0;; ++i) {
    const int b = source.get();
    const int a = existing.get();
    if (b < 0) {
      if (a < 0) {
        thread_console().print("identical  \n");
        return true;
      }
      thread_console().print("file is longer\n");
      return false;
    }
    if (a != b) {
      thread_console().print("differ at %lld: file=%d archive=%d\n", static_cast<long long>(i), a, b);
      return false;
    }
  }
}

}  // namespace

// Keeps indexes into records->tree and the pointer itself, so records must outlive this object.
// When nothing is selected records_ is not set; the loops over selected_ are then empty and do not
// touch it.
CopyExtraction::CopyExtraction(const Trailer* records, Selection* selection,
                               const std::set<std::string>* stored_after, const Options* xattrs)
    : xattrs_(xattrs) {
  if (records == nullptr) return;
  for (std::size_t i = 0; i < records->tree.size(); ++i) {
    const TreeEntry& e = records->tree[i];
    if (e.type != TreeEntryType::copy) continue;
    if (selection != nullptr && !selection->selects(e.name)) continue;
    selected_.push_back(i);
    // Such a source gets no entry in count_, so file_done and hold ignore it and it never enters
    // done_. The bytes found under its name at the end would be those of the later file, not the
    // ones copied.
    if (stored_after != nullptr && stored_after->count(e.target) != 0)
      stored_after_.insert(e.target);
    else
      ++count_[e.target];
  }
  if (!selected_.empty()) records_ = records;
}

// Counts selected copies only: two of them with the source "a" give 2, and a file that no selected
// copy needs gives 0.
int CopyExtraction::copies_of(const std::string& source) const {
  const auto it = count_.find(source);
  return it == count_.end() ? 0 : it->second;
}

void CopyExtraction::file_done(const std::string& name) {
  if (count_.count(name) != 0) done_.insert(name);
}

void CopyExtraction::hold(const std::string& name, File bytes) {
  // The first bytes held for a name stay; a second call for it changes nothing.
  if (count_.count(name) == 0 || held_.count(name) != 0) return;
  held_.emplace(name, std::move(bytes));
  // Holding the bytes also marks the source as done, so no file_done call is needed for it.
  done_.insert(name);
}

FileAttributes CopyExtraction::attributes_of(std::size_t index) const {
  const TreeEntry& entry = records_->tree[index];
  FileAttributes attributes;
  // Owners are numbered with the files first and the tree entries after them: with 10 files, tree
  // entry 2 has owner 12. The list may be shorter than that, hence the range check.
  const std::size_t owner = records_->files.size() + index;
  if (owner < records_->owners.size()) add_owner(attributes, &records_->owners[owner]);
  attributes.mode = entry.permissions;
  std::timespec t{};
  t.tv_sec = static_cast<std::time_t>(entry.mtime_seconds);
  t.tv_nsec = static_cast<long>(entry.mtime_nanoseconds);
  // A nanosecond part of a full second or more is no valid time, so modified is then left unset.
  if (entry.mtime_nanoseconds < 1000000000u) attributes.modified = t;
  attributes.xattrs = xattrs_to_restore(xattrs_, records_, owner);
  return attributes;
}

// Finds the source's bytes first and places the copy second, so a copy without a source leaves its
// name untouched. Each refusal ends the console line begun by make and notes a shortfall, and the
// run goes on.
void CopyExtraction::make_one(ExtractionRoot& root, std::size_t index, RunStatus& status) {
  const TreeEntry& entry = records_->tree[index];
  auto refuse = [&](const std::string& why) {
    thread_console().print("skipped\n");
    report_error(printable(entry.name) + ": " + why);
    status.note(Shortfall::file_not_extracted);
  };
  if (stored_after_.count(entry.target) != 0) {
    refuse("not made, for " + printable(entry.target) + " was stored again after it");
    return;
  }
  File source;
  if (auto it = held_.find(entry.target); it != held_.end()) {
    // The entry stays in held_, because several copies may share one source.
    source = it->second.range(0, -1);
  } else if (done_.count(entry.target) != 0) {
    // Bytes that were not held are read back from the extracted file, which open_inside finds
    // again under root.
    source = open_inside(root, entry.target);
  }
  if (!source.is_open()) {
    refuse("not made, for " + printable(entry.target) + " was not extracted");
    return;
  }
  ExtractionTarget target = root.place(entry.name);
  switch (target.placement) {
    case Placement::extract:
      copy_to_end(source, target.pending.output());
      // The bytes must be complete before commit, which gives the file its name and attributes.
      if (!target.pending.commit(attributes_of(index))) {
        thread_console().print("skipped\n");
        report_name_error(entry.name);
        status.note(Shortfall::file_not_extracted);
        return;
      }
      thread_console().print("extracted  \n");
      // From here on the copy exists, so a failure to restore extended attributes or the owner is
      // noted but does not undo it.
      if (report_xattr_failures(entry.name, target.pending.attribute_failures()))
        status.note(Shortfall::file_not_extracted);
      if (target.pending.owner_error() != 0) {
        report_error(printable(entry.name) + ": extracted, but its owner could not be given: " +
                     std::strerror(target.pending.owner_error()));
        status.note(Shortfall::file_not_extracted);
      }
      return;
    case Placement::compare:
      if (!compare_with(target.existing, source)) status.note(Shortfall::file_not_extracted);
      return;
    default:
      thread_console().print("skipped\n");
      report_unplaced(entry.name, target);
      status.note(Shortfall::file_not_extracted);
      return;
  }
}

// Tests both names against stored links before make_one, since a link on either path could lead to
// a file other than the one the archive means.
void CopyExtraction::make(ExtractionRoot& root, const std::function<bool(const std::string&)>& below_stored_link,
                          RunStatus& status) {
  for (const std::size_t i : selected_) {
    const TreeEntry& entry = records_->tree[i];
    thread_console().print("%s: ", tree_entry_text(entry).c_str());
    if (below_stored_link(entry.name)) {
      thread_console().print("skipped\n");
      report_error(printable(entry.name) + ": name leads through a symbolic link stored in the archive, not extracted");
      status.note(Shortfall::file_not_extracted);
    } else if (below_stored_link(entry.target)) {
      thread_console().print("skipped\n");
      report_error(printable(entry.name) + ": not made, for " + printable(entry.target) + " was not extracted");
      status.note(Shortfall::file_not_extracted);
    } else {
      make_one(root, i, status);
    }
    thread_console().flush();
  }
  // Drops the held bytes, so copies relying on them cannot be made by a second call.
  held_.clear();
}

void CopyExtraction::finish(Job job, bool to_output, RunStatus& status) {
  for (const std::size_t i : selected_) {
    const TreeEntry& entry = records_->tree[i];
    // A copy has no data of its own to decode, so its result is that of its source.
    const bool whole = done_.count(entry.target) != 0;
    if (job == Job::test) {
      thread_console().print("%s: %s\n", tree_entry_text(entry).c_str(), whole ? "ok" : "damaged");
      // A source stored again is never in done_, so the line above has said "damaged"; this gives
      // the real reason and must come before the general case.
      if (stored_after_.count(entry.target) != 0) {
        report_error(printable(entry.name) + ": not checked, for " + printable(entry.target) +
                     " was stored again after it");
        status.note(Shortfall::file_damaged);
      } else if (!whole) {
        report_error(printable(entry.name) + ": damaged, for " + printable(entry.target) + " is damaged or missing");
        status.note(Shortfall::file_damaged);
      }
    } else if (to_output && !whole) {
      report_error(printable(entry.name) + ": not written, for " + printable(entry.target) +
                   (stored_after_.count(entry.target) != 0 ? " was stored again after it" : " was not extracted"));
      status.note(Shortfall::file_not_extracted);
    }
  }
  thread_console().flush();
  held_.clear();
}

}  // namespace kelzo
