/*
 * Puts the tree entries of a trailer on disk: directories, hard links, copies, special files and
 * symbolic links. The constructor notes what is selected, which directories already exist and
 * where symbolic links are stored. file_done and file_differs then collect the outcome of the
 * stored files, which decides whether a hard link to one may be made. finish makes the entries in
 * passes, symbolic links last, and only then gives the directories it made their attributes. An
 * entry that fails is reported and noted in the run's status, and the work goes on with the next.
 */
#include "archive/tree_extraction.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "archive/file_policy.h"
#include "archive/xattrs.h"
#include "platform/owners.h"
#include "platform/printable.h"
#include "platform/console_sink.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// The name's components without empty and "." ones, joined by '/': the
// same place on disk gives the same string.
std::string normalised(const std::string& name) {
  // For example "./a//b/" and "/a/b" both give "a/b". A ".." component is kept, so this is a key
  // for comparing names and no check of where they lead.
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

void report(const TreeEntry& entry, const std::string& what) {
  report_error(printable(entry.name) + ": " + what);
}

// Why a step was not taken, in the words extraction uses for files.
std::string step_text(const TreeStep& step) {
  switch (step.placement) {
    case Placement::refused_name:
      return step.refusal == NameRefusal::absolute || step.refusal == NameRefusal::parent_component
                 ? "name leads outside the working directory"
                 : "name refused";
    case Placement::through_symlink:
      return "name leads through a symbolic link";
    case Placement::symlink_in_the_way:
      return "a symbolic link is in the way";
    case Placement::not_regular:
      return "something else is in the way";
    case Placement::extract:
    case Placement::compare:
      break;
    case Placement::failed:
      // An error of EEXIST means the name was taken, so it reads the same as the not_regular case.
      if (step.error == EEXIST) return "something else is in the way";
      return std::strerror(step.error);
  }
  return "not made";
}

// An entry not made: the line closed, the message, the run's status noted.
void refuse_with(const TreeEntry& entry, const std::string& message, RunStatus& status) {
  thread_console().print("skipped\n");
  report(entry, message);
  status.note(Shortfall::file_not_extracted);
}

void refuse(const TreeEntry& entry, const std::string& why, RunStatus& status) {
  refuse_with(entry, why + ", not extracted", status);
}

bool is_special(TreeEntryType type) { return type == TreeEntryType::fifo || is_device(type); }

// "character device 1,3": what a special file is, for messages.
std::string special_text(LookedAt::Kind kind, uint64_t number) {
  const dev_t d = static_cast<dev_t>(number);
  std::string text;
  switch (kind) {
    case LookedAt::Kind::fifo: return "FIFO";
    case LookedAt::Kind::character_device: text = "character device "; break;
    case LookedAt::Kind::block_device: text = "block device "; break;
    default: return "file";
  }
  text += std::to_string(major(d));
  text += ',';
  text += std::to_string(minor(d));
  return text;
}

// Types that are not special files give other, which matches no special file found on disk.
LookedAt::Kind looked_kind(TreeEntryType type) {
  switch (type) {
    case TreeEntryType::fifo: return LookedAt::Kind::fifo;
    case TreeEntryType::character_device: return LookedAt::Kind::character_device;
    case TreeEntryType::block_device: return LookedAt::Kind::block_device;
    default: break;
  }
  return LookedAt::Kind::other;
}

// Anything that is not a device comes out as a FIFO, so this may be called only for types
// is_special accepts.
SpecialFile special_kind(TreeEntryType type) {
  return type == TreeEntryType::character_device ? SpecialFile::character_device
         : type == TreeEntryType::block_device   ? SpecialFile::block_device
                                                 : SpecialFile::fifo;
}

}  // namespace

std::string tree_entry_text(const TreeEntry& entry) {
  switch (entry.type) {
    case TreeEntryType::directory:
      return printable(entry.name) + "/";
    case TreeEntryType::symbolic_link:
      return printable(entry.name) + " -> " + printable(entry.target);
    case TreeEntryType::hard_link:
      return printable(entry.name) + " link to " + printable(entry.target);
    case TreeEntryType::copy:
      return printable(entry.name) + " copy of " + printable(entry.target);
    case TreeEntryType::fifo:
    case TreeEntryType::character_device:
    case TreeEntryType::block_device:
      break;
  }
  return printable(entry.name);
}

void print_stored_tree(const std::vector<TreeEntry>& tree) {
  // The text is an argument and not the format itself, so a "%" in a stored name is printed as it
  // is.
  for (const TreeEntry& entry : tree) thread_console().print("%s: stored\n", tree_entry_text(entry).c_str());
}

void add_owner(FileAttributes& attributes, const OwnerRecord* owner) {
  // Without superuser rights uid and gid stay unset, because an ordinary user cannot give files to
  // others.
  if (owner == nullptr || !is_superuser()) return;
  attributes.uid = restored_user_id(owner->user, owner->uid);
  attributes.gid = restored_group_id(owner->group, owner->gid);
}

// records_ stays null when there are no tree entries, and file_done, file_differs and finish then
// do nothing. The trailer is kept by pointer, so it must outlive this object.
TreeExtraction::TreeExtraction(const Trailer* records, ExtractionRoot& root, Selection* selection,
                               const Options* xattrs)
    : records_(records != nullptr && !records->tree.empty() ? records : nullptr), root_(root), xattrs_(xattrs) {
  if (records_ == nullptr) return;
  const std::vector<TreeEntry>& tree = records_->tree;
  selected_.resize(tree.size());
  existed_.resize(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const TreeEntry& e = tree[i];
    // Every entry is put to the selection, so a name that matches only a tree entry still counts
    // as found.
    selected_[i] = selection == nullptr || selection->selects(e.name);
    // Links are collected whether selected or not: an entry stored below a link is refused even if
    // the link itself is not extracted.
    if (e.type == TreeEntryType::symbolic_link) links_.insert(normalised(e.name));
    LookedAt found;
    // This has to be seen before anything is extracted, since a directory may come into being
    // between now and finish. Later finish_directory can no longer tell such a directory from one
    // that was there before.
    if (selected_[i] && e.type == TreeEntryType::directory)
      existed_[i] = root_.look(e.name, found) && found.kind == LookedAt::Kind::directory;
  }
}

bool TreeExtraction::below_stored_link(const std::string& name) const {
  if (links_.empty()) return false;
  const std::string n = normalised(name);
  // Only the leading directories are tested: for "a/b/c" these are "a" and "a/b". The full name is
  // left out, or each stored link would refuse itself.
  for (std::size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
    if (links_.count(n.substr(0, slash)) != 0) return true;
  return false;
}

void TreeExtraction::file_done(const std::string& name) {
  // Names are kept in normalised form, so that a hard link's target finds its file even if the two
  // are spelled differently.
  if (records_ != nullptr) done_.insert(normalised(name));
}

void TreeExtraction::file_differs(const std::string& name) {
  if (records_ != nullptr) differing_.insert(normalised(name));
}

FileAttributes TreeExtraction::attributes_of(const TreeEntry& entry, std::size_t index) const {
  FileAttributes attributes;
  // Only directories and special files get a mode here. A hard link shares the mode of its file,
  // and a symbolic link is left without one.
  if (entry.type == TreeEntryType::directory || is_special(entry.type)) attributes.mode = entry.permissions;
  std::timespec t{};
  t.tv_sec = static_cast<std::time_t>(entry.mtime_seconds);
  t.tv_nsec = static_cast<long>(entry.mtime_nanoseconds);
  // A nanosecond count of a full second or more is not a valid time, and some such values have a
  // special meaning to the system calls that set times. The time is then left unset.
  if (entry.mtime_nanoseconds < 1000000000u) attributes.modified = t;
  // Owners and extended attributes are numbered with the files first: with 3 files, tree entry 2
  // has record 5.
  const std::size_t owner = records_->files.size() + index;
  if (owner < records_->owners.size()) add_owner(attributes, &records_->owners[owner]);
  // A hard link is its file's other name: the file has them.
  if (entry.type != TreeEntryType::hard_link) attributes.xattrs = xattrs_to_restore(xattrs_, records_, owner);
  return attributes;
}

void TreeExtraction::finish_directory(const TreeEntry& entry, std::size_t index, RunStatus& status) {
  LookedAt found;
  if (!root_.look(entry.name, found)) {
    // A parent is a link or no directory: make_directory says which.
    found.kind = LookedAt::Kind::nothing;
  }
  if (found.kind == LookedAt::Kind::directory) {
    thread_console().print(existed_[index] ? "exists\n" : "made\n");
    // A directory that appeared since the constructor looked belongs to this run and gets its
    // stored attributes at the end of finish. One that existed before keeps its own.
    if (!existed_[index]) made_.push_back(index);
    return;
  }
  if (found.kind != LookedAt::Kind::nothing) {
    TreeStep step;
    step.placement = found.kind == LookedAt::Kind::symbolic_link ? Placement::symlink_in_the_way
                                                                  : Placement::not_regular;
    refuse(entry, step_text(step), status);
    return;
  }
  const TreeStep step = root_.make_directory(entry.name);
  if (!step.ok) {
    refuse(entry, step_text(step), status);
    return;
  }
  thread_console().print("made\n");
  // Attributes wait for the end of finish, because anything made inside the directory later would
  // change its time again.
  made_.push_back(index);
}

void TreeExtraction::finish_hard_link(const TreeEntry& entry, RunStatus& status) {
  // Whether the name and its target are one file on disk already.
  auto one_file = [&] {
    LookedAt found, file;
    return root_.look(entry.name, found) && found.kind == LookedAt::Kind::regular_file &&
           root_.look(entry.target, file) && file.kind == LookedAt::Kind::regular_file &&
           found.device == file.device && found.inode == file.inode;
  };
  // Tested before done_, so that a target that differs gets this more exact message. A target
  // below a stored link falls through to the next refusal.
  if (!below_stored_link(entry.target) && differing_.count(normalised(entry.target)) != 0) {
    refuse_with(entry,
                "not compared, for " + printable(entry.target) + " differs" +
                    (one_file() ? " (the two names are one file here)" : ""),
                status);
    return;
  }
  // The target must have been reported through file_done. A file that merely happens to be on disk
  // under that name is not enough, for its content may be something else.
  if (below_stored_link(entry.target) || done_.count(normalised(entry.target)) == 0) {
    refuse_with(entry, "not linked, for " + printable(entry.target) + " was not extracted", status);
    return;
  }
  // Extracting a second time over the same place ends here, where making the link again would fail
  // because the name exists.
  if (one_file()) {
    thread_console().print("identical\n");
    return;
  }
  const TreeStep step = root_.make_hard_link(entry.name, entry.target);
  if (!step.ok) {
    refuse(entry, step_text(step), status);
    return;
  }
  thread_console().print("made\n");
}

void TreeExtraction::finish_special_file(const TreeEntry& entry, std::size_t index, RunStatus& status) {
  const LookedAt::Kind kind = looked_kind(entry.type);
  LookedAt found;
  if (root_.look(entry.name, found) && found.kind != LookedAt::Kind::nothing) {
    // What is there is compared by its type and, for a device, its number.
    if (found.kind == kind && (kind == LookedAt::Kind::fifo || found.node_device == entry.device)) {
      thread_console().print("identical\n");
    } else if (found.kind == LookedAt::Kind::fifo || found.kind == LookedAt::Kind::character_device ||
               found.kind == LookedAt::Kind::block_device) {
      thread_console().print("differs\n");
      report(entry, "a " + special_text(found.kind, found.node_device) + " is there, not compared");
      status.note(Shortfall::file_not_extracted);
    } else {
      TreeStep step;
      step.placement = found.kind == LookedAt::Kind::symbolic_link ? Placement::symlink_in_the_way
                                                                    : Placement::not_regular;
      refuse(entry, step_text(step), status);
    }
    return;
  }
  TreeStep step = root_.make_special_file(entry.name, special_kind(entry.type), entry.device);
  if (!step.ok) {
    // Making a device node normally needs privileges, so EPERM gets a message that says so. For a
    // FIFO, or when already superuser, the system's own text is given.
    if (is_device(entry.type) && step.placement == Placement::failed && step.error == EPERM && !is_superuser())
      refuse(entry, "only the superuser may make a " + special_text(kind, entry.device), status);
    else
      refuse(entry, step_text(step), status);
    return;
  }
  thread_console().print("made\n");
  // Unlike a directory, a special file can take its attributes at once, since nothing is made
  // inside it later.
  step = root_.set_attributes(entry.name, attributes_of(entry, index));
  if (!step.ok) {
    // The file stays in place when its attributes fail; the run only counts as incomplete.
    report(entry, "its permissions, time or owner could not be given: " + step_text(step));
    status.note(Shortfall::file_not_extracted);
  }
  // Failures of extended attributes come in a list apart from step.ok, so they are checked even
  // when the step succeeded.
  if (report_xattr_failures(entry.name, step.attribute_failures)) status.note(Shortfall::file_not_extracted);
}

void TreeExtraction::finish_symbolic_link(const TreeEntry& entry, std::size_t index, RunStatus& status) {
  LookedAt found;
  if (root_.look(entry.name, found) && found.kind == LookedAt::Kind::symbolic_link) {
    // The targets are compared as text, so a link to "./a" differs from one to "a" although both
    // lead to the same place. The link on disk is left as it is.
    if (found.target == entry.target) {
      thread_console().print("identical\n");
    } else {
      thread_console().print("differs\n");
      report(entry, "a symbolic link to " + printable(found.target) + " is there, not compared");
      status.note(Shortfall::file_not_extracted);
    }
    return;
  }
  // Anything other than a symbolic link already under this name is left for this call to refuse.
  TreeStep step = root_.make_symbolic_link(entry.name, entry.target);
  if (!step.ok) {
    refuse(entry, step_text(step), status);
    return;
  }
  step = root_.set_attributes(entry.name, attributes_of(entry, index));
  // Printed before the result of the attributes is looked at, because the link exists either way
  // and the line must be closed before a message follows.
  thread_console().print("made\n");
  if (!step.ok) {
    report(entry, "its time or owner could not be given: " + step_text(step));
    status.note(Shortfall::file_not_extracted);
  }
  if (report_xattr_failures(entry.name, step.attribute_failures)) status.note(Shortfall::file_not_extracted);
}

bool TreeExtraction::selected(const TreeEntry& entry) const {
  // The index is worked out from the entry's address, so entry must be a reference into
  // records_->tree; a copy of an entry would give a meaningless index.
  return selected_[static_cast<std::size_t>(&entry - records_->tree.data())];
}

void TreeExtraction::finish(RunStatus& status) {
  if (records_ == nullptr) return;
  const std::vector<TreeEntry>& tree = records_->tree;
  // FIFOs and devices are made with the directories' pass, in name order.
  for (const TreeEntryType type :
       {TreeEntryType::directory, TreeEntryType::hard_link, TreeEntryType::copy, TreeEntryType::symbolic_link}) {
    if (type == TreeEntryType::copy) {
      if (copies_ != nullptr)
        copies_->make(root_, [this](const std::string& name) { return below_stored_link(name); }, status);
      continue;
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
      const TreeEntry& entry = tree[i];
      const bool in_pass = entry.type == type || (type == TreeEntryType::directory && is_special(entry.type));
      if (!in_pass || !selected(entry)) continue;
      // Only the start of the line is printed here; the function that handles the entry, or
      // refuse, closes it with a word such as "made" or "skipped" before any message.
      thread_console().print("%s: ", tree_entry_text(entry).c_str());
      // Tested ahead of the dispatch, so the rule holds for each type handled here and none of the
      // finish functions needs to check entry.name again.
      if (below_stored_link(entry.name))
        refuse(entry, "name leads through a symbolic link stored in the archive", status);
      else if (is_special(entry.type))
        finish_special_file(entry, i, status);
      else if (type == TreeEntryType::directory)
        finish_directory(entry, i, status);
      else if (type == TreeEntryType::hard_link)
        finish_hard_link(entry, status);
      else
        finish_symbolic_link(entry, i, status);
      thread_console().flush();
    }
  }
  // Deepest first: a name sorts after every name that is a prefix of it.
  std::sort(made_.begin(), made_.end(),
            [&](std::size_t a, std::size_t b) { return normalised(tree[a].name) > normalised(tree[b].name); });
  // Runs after all the passes, when nothing more is made inside these directories, so a restored
  // time lasts and a read-only mode hinders no entry.
  for (const std::size_t i : made_) {
    const TreeStep step = root_.set_attributes(tree[i].name, attributes_of(tree[i], i));
    if (!step.ok) {
      report(tree[i], "its permissions, time or owner could not be given: " + step_text(step));
      status.note(Shortfall::file_not_extracted);
    }
    if (report_xattr_failures(tree[i].name, step.attribute_failures)) status.note(Shortfall::file_not_extracted);
  }
}

}  // namespace kelzo
