#include "archive/creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "archive/archive_io.h"
#include "archive/directory_arguments.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/identical_files.h"
#include "format/layout.h"
#include "archive/name_input.h"
#include "archive/reproducible.h"
#include "archive/selection.h"
#include "archive/xattrs.h"
#include "format/stored_name.h"
#include "platform/extraction_target.h"
#include "platform/owners.h"
#include "platform/printable.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// Opens the file without waiting (a FIFO, a terminal) and keeps it only
// when it is a regular file it can read.
bool look_at(const std::string& name, struct stat& st, RunStatus& status) {
  const int fd = open_to_look_at(name, st);
  if (fd >= 0) ::close(fd);
  if (fd < 0) {
    report_name_error(name);
  } else if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    report_name_error(name);
  } else if (!S_ISREG(st.st_mode)) {
    report_error(printable(name) + ": not a regular file, not stored");
  } else {
    return true;
  }
  status.note(Shortfall::input_not_stored);
  return false;
}

struct Candidate {
  std::string source;  // the name given
  std::string stored;  // the name in the header
  // The first candidate of the same content (group_identical), by its
  // place in the list given; its own place when it has none before it.
  std::size_t first = 0;
};

// Warns, once per run, that leading parts are taken off the stored names.
class PrefixWarning {
 public:
  void removed(const std::string& prefix) {
    if (prefix.empty() || warned_) return;
    report_error("kelzo: Removing leading `" + printable(prefix) + "' from member names");
    warned_ = true;
  }

 private:
  bool warned_ = false;
};

OwnerRecord owner_of(uint32_t uid, uint32_t gid) {
  return {uid, gid, user_name_of(uid), group_name_of(gid)};
}

// A tree entry with the owner recorded for it and the name it was met
// under (for its extended attributes).
struct OwnedEntry {
  TreeEntry entry;
  OwnerRecord owner;
  std::string source;
};

// The longest name or link target a tree record holds.
constexpr std::size_t max_tree_text = 65535;

// Whether the owner section can number every distinct owner.
bool owners_fit(const std::vector<OwnerRecord>& owners) {
  std::set<std::tuple<uint32_t, uint32_t, std::string, std::string>> distinct;
  for (const OwnerRecord& o : owners) distinct.emplace(o.uid, o.gid, o.user, o.group);
  return distinct.size() <= max_owner_pairs;
}

TreeEntryType entry_type(TreeItem::Kind kind) {
  switch (kind) {
    case TreeItem::Kind::directory: return TreeEntryType::directory;
    case TreeItem::Kind::symbolic_link: return TreeEntryType::symbolic_link;
    case TreeItem::Kind::fifo: return TreeEntryType::fifo;
    case TreeItem::Kind::character_device: return TreeEntryType::character_device;
    case TreeItem::Kind::block_device: return TreeEntryType::block_device;
  }
  return TreeEntryType::directory;
}

// The walked directories, links, FIFOs and devices (and those named) as tree
// entries under their stored names. A directory whose stored name is no name (the "." or "/" named) is
// the place extraction writes into, not an entry of its own: left out.
std::vector<OwnedEntry> tree_entries(const std::vector<TreeItem>& items, PrefixWarning& warning,
                                     RunStatus& status) {
  std::vector<OwnedEntry> result;
  for (const TreeItem& item : items) {
    const bool directory = item.kind == TreeItem::Kind::directory;
    StoredName s = stored_name_for(item.name);
    if (directory && (s.problem == NameProblem::empty ||
                      (s.problem == NameProblem::none &&
                       check_stored_name(s.name) == NameRefusal::not_a_file_name)))
      continue;
    if (s.problem != NameProblem::none) {
      report_error(message_name(item.name) + ": " + name_problem_text(s.problem));
      status.note(Shortfall::name_not_stored);
      continue;
    }
    if (s.name.size() > max_tree_text || item.target.size() > max_tree_text) {
      report_error(message_name(item.name) + ": name too long for the archive, not stored");
      status.note(Shortfall::name_not_stored);
      continue;
    }
    warning.removed(s.removed_prefix);
    TreeEntry e;
    e.type = entry_type(item.kind);
    e.permissions = item.mode;
    e.mtime_seconds = item.mtime_seconds;
    e.mtime_nanoseconds = item.mtime_nanoseconds;
    e.name = std::move(s.name);
    e.target = item.target;
    e.device = item.device;
    result.push_back({std::move(e), owner_of(item.uid, item.gid), item.name});
  }
  return result;
}

// The names that can be stored, each with its stored name. Warns once about
// removed leading parts; reports the names that cannot be stored.
std::vector<Candidate> storable_names(const std::vector<std::string>& names, PrefixWarning& warning,
                                      RunStatus& status) {
  std::vector<Candidate> result;
  for (const std::string& given : names) {
    StoredName s = stored_name_for(given);
    if (s.problem != NameProblem::none) {
      report_error(message_name(given) + ": " + name_problem_text(s.problem));
      status.note(Shortfall::name_not_stored);
      continue;
    }
    warning.removed(s.removed_prefix);
    // Only regular files are analysed and ordered: opening anything else
    // for the filter choice could wait for ever.
    struct stat st{};
    if (!look_at(given, st, status)) continue;
    result.push_back({given, std::move(s.name)});
  }
  return result;
}

// A reproducible archive's names in byte order of their stored names (the
// name given when two are stored alike), whatever order they were given in.
void sort_by_stored_name(std::vector<Candidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.stored, a.source) < std::tie(b.stored, b.source);
  });
}

// The candidates with the walked files of identical content next to each
// other (identical_files.h), each told the first of its content.
std::vector<Candidate> grouped(std::vector<Candidate> candidates, const std::set<std::string>& walked) {
  std::vector<std::string> names;
  std::vector<bool> from_walk;
  for (const Candidate& c : candidates) {
    names.push_back(c.source);
    from_walk.push_back(walked.count(c.source) != 0);
  }
  const IdenticalOrder identical = group_identical(names, from_walk);
  std::vector<Candidate> result;
  result.reserve(candidates.size());
  for (const std::size_t i : identical.order) {
    result.push_back(std::move(candidates[i]));
    result.back().first = identical.first_of[i];
  }
  return result;
}

// Files in the order they are stored. Equal keys keep the order in which the
// names came, so a copy of a file, which takes its key, stays after it.
std::multimap<int32_t, Candidate> storage_order(std::vector<Candidate> candidates, StreamEngine& engine) {
  std::multimap<int32_t, Candidate> order;
  std::map<std::size_t, int32_t> key_of_first;
  // A file the text analysis does not see takes the most recent analysis'
  // results into its key.
  TextAnalysis text;
  for (Candidate& c : candidates) {
    if (auto it = key_of_first.find(c.first); it != key_of_first.end()) {
      order.emplace(it->second, std::move(c));
      continue;
    }
    const FilterChoice choice = choose_filter_kind(c.source, engine);
    if (choice.text) text = *choice.text;
    int32_t key = order_key(text.main_dict_choice, filter_kind_byte(choice.kind), text.sh_dict_choice,
                            text.options);
    key_of_first.emplace(c.first, key);
    order.emplace(key, std::move(c));
  }
  return order;
}

class InputMeasure {
 public:
  // archive_name: the archive as the user named it; archive_identity: the
  // file being written (its temporary, which a walked directory may hold).
  // walked: the names that came from a directory walk, whose further names
  // of one file become hard links.
  InputMeasure(const std::string& archive_name, FileIdentity archive_identity,
               std::optional<FileIdentity> dictionary, const std::set<std::string>& walked,
               RunStatus& status)
      : archive_name_(archive_name),
        archive_identity_(archive_identity),
        dictionary_(dictionary),
        walked_(walked),
        status_(status) {}

  // The hard links met instead of second copies.
  std::vector<OwnedEntry>& hard_links() { return hard_links_; }

  // The size and owner of c, measured now; false when the file is not stored.
  // st: what the file's stat said.
  bool measure(const Candidate& c, int64_t& measured, OwnerRecord& owner, struct stat& st) {
    if (!look_at(c.source, st, status_)) return false;
    const FileIdentity identity{st.st_dev, st.st_ino};
    if (identity == archive_identity_) {
      // Met under its temporary name: the message names the archive.
      report_error(printable(archive_name_) + ": file is the archive; not dumped");
      return false;
    }
    if (dictionary_ && identity == *dictionary_) {
      report_error(printable(c.source) + ": file is the dictionary this run wrote; not dumped");
      return false;
    }
    const bool may_be_linked = st.st_nlink > 1 && walked_.count(c.source) != 0;
    if (may_be_linked) {
      if (auto it = linked_.find({st.st_dev, st.st_ino}); it != linked_.end()) {
        TreeEntry e;
        e.type = TreeEntryType::hard_link;
        e.permissions = static_cast<uint32_t>(st.st_mode & 07777);
        e.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
        e.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
        e.name = c.stored;
        e.target = it->second;
        hard_links_.push_back({std::move(e), owner_of(st.st_uid, st.st_gid), c.source});
        return false;
      }
    }
    const int64_t size = st.st_size;
    if (!fits_header_line(size, c.stored)) {
      report_error(printable(c.source) + ": name too long for the archive header, not stored");
      status_.note(Shortfall::name_not_stored);
      return false;
    }
    measured = size;
    if (may_be_linked) linked_.emplace(std::make_pair(st.st_dev, st.st_ino), c.stored);
    owner = owner_of(st.st_uid, st.st_gid);
    return true;
  }

 private:
  const std::string& archive_name_;
  const FileIdentity archive_identity_;
  const std::optional<FileIdentity> dictionary_;
  const std::set<std::string>& walked_;
  RunStatus& status_;
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;  // a walked file with more names: its stored name
  std::vector<OwnedEntry> hard_links_;
};

// The names given one by one that are a FIFO or a device (a link named is
// followed, as it always is) move to the tree items, looked at and never
// opened; a socket named is left out with a notice, as a walk leaves one.
void take_named_special_files(ExpandedNames& expanded) {
  std::vector<std::string> files;
  for (std::string& name : expanded.files) {
    struct stat st{};
    if (expanded.walked.count(name) == 0 && ::stat(name.c_str(), &st) == 0) {
      TreeItem item;
      if (special_file_item(name, st, item)) {
        expanded.tree.push_back(std::move(item));
        continue;
      }
      if (S_ISSOCK(st.st_mode)) {
        report_error(printable(name) + ": socket, not stored");
        continue;
      }
    }
    files.push_back(std::move(name));
  }
  expanded.files = std::move(files);
}

// A walked file stored as a copy of the file stored as target, with its own
// permission bits and time.
TreeEntry copy_entry(const std::string& name, const std::string& target, const struct stat& st) {
  TreeEntry e;
  e.type = TreeEntryType::copy;
  e.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  e.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  e.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  e.name = name;
  e.target = target;
  return e;
}

// names less those an --exclude pattern leaves out.
std::vector<std::string> not_excluded(std::vector<std::string> names, const Options& options) {
  if (options.excludes.empty()) return names;
  std::vector<std::string> kept;
  for (std::string& name : names)
    if (!excluded_by(options.excludes, name)) kept.push_back(std::move(name));
  return kept;
}

}  // namespace

std::vector<std::string> collect_names(const Options& options) {
  if (options.names_on_command_line()) return options.file_names;
  if (!options.quiet && !options.null_names) {
    // Fixed text: the format's own message.
    std::printf("Enter names of files to compress, followed by blank line\n");
    std::fflush(stdout);
  }
  NameInput input = read_names([] { return std::getchar(); }, options.null_names);
  if (input.nul_in_lines)
    fatal_error("kelzo: standard input holds a NUL byte, so it is no list of names, one per line "
                "(--null reads names that end in NUL); no archive created");
  return std::move(input.names);
}

NewArchive prepare_new_archive(const Options& options, std::optional<FileIdentity> dictionary,
                                 RunStatus& status, StreamEngine& engine,
                                 std::optional<FileIdentity> appended_to) {
  NewArchive result;
  if (appended_to) {
    result.archive = File::open_temporary_beside(options.archive_name);
  } else if (options.archive_on_standard_stream()) {
    // Anonymous: nothing is left behind, and no walk can meet it.
    result.archive = File::open_temporary(options.archive_name);
    result.to_standard_output = true;
  } else {
    result.target = NewFile::create(options.archive_name);
    if (!result.target.is_open()) fatal_name_error(options.archive_name);
    result.archive = result.target.stream();
  }
  if (!result.archive.is_open()) fatal_name_error(options.archive_name);
  const FileIdentity archive_identity = appended_to ? *appended_to : result.target.identity();
  ExpandedNames expanded =
      expand_directories(not_excluded(collect_names(options), options), status, archive_identity,
                         options.excludes);
  take_named_special_files(expanded);
  PrefixWarning warning;
  std::vector<Candidate> candidates = storable_names(expanded.files, warning, status);
  if (options.reproducible) sort_by_stored_name(candidates);
  candidates = grouped(std::move(candidates), expanded.walked);
  std::vector<OwnedEntry> entries = tree_entries(expanded.tree, warning, status);
  InputMeasure header(options.archive_name, archive_identity, dictionary, expanded.walked, status);
  std::vector<OwnerRecord> owners;
  XattrCapture xattrs(options, status);
  // In an archive cut into segments, a walked file identical to one stored
  // before it is a copy entry instead: per first of a content, the stored
  // name and size of the file its copies repeat.
  const bool copies_as_entries = options.cut_asked() && !appended_to;
  std::map<std::size_t, std::pair<std::string, int64_t>> stored_first;
  for (auto& entry : storage_order(std::move(candidates), engine)) {
    int64_t size = 0;
    OwnerRecord owner;
    struct stat st{};
    const Candidate& c = entry.second;
    if (!header.measure(c, size, owner, st)) continue;
    if (copies_as_entries) {
      auto [first, added] = stored_first.try_emplace(c.first, c.stored, size);
      // A file with other names stays a file: its hard links name it.
      if (!added && first->second.second == size && st.st_nlink == 1 &&
          c.stored.size() <= max_tree_text && first->second.first.size() <= max_tree_text) {
        entries.push_back({copy_entry(c.stored, first->second.first, st), std::move(owner), c.source});
        continue;
      }
    }
    result.files.push_back({c.source, c.stored, size, {}, xattrs.of_file(c.source)});
    owners.push_back(std::move(owner));
  }
  // As tar refuses to: an archive that holds no file is not made.
  if (result.files.empty())
    fatal_error(printable(options.archive_name) +
                (appended_to ? ": no file to store, nothing appended" : ": no file to store, no archive created"));

  for (OwnedEntry& link : header.hard_links()) entries.push_back(std::move(link));
  if (options.reproducible) {
    for (OwnerRecord& owner : owners) owner = reproducible_owner();
    for (OwnedEntry& e : entries) e.owner = reproducible_owner();
  }
  if (!entries.empty()) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OwnedEntry& a, const OwnedEntry& b) { return a.entry.name < b.entry.name; });
    for (std::size_t i = 0; i < result.files.size(); ++i) result.files[i].owner = std::move(owners[i]);
    for (OwnedEntry& e : entries) {
      if (options.xattrs)
        result.tree_xattrs.push_back(e.entry.type == TreeEntryType::hard_link ? std::vector<ExtendedAttribute>()
                                                                              : xattrs.of_entry(e.source));
      result.tree.push_back(std::move(e.entry));
      result.tree_owners.push_back(std::move(e.owner));
    }
    std::vector<OwnerRecord> all;
    for (const PlannedFile& f : result.files) all.push_back(f.owner);
    all.insert(all.end(), result.tree_owners.begin(), result.tree_owners.end());
    result.owners_recorded = owners_fit(all);
    if (!result.owners_recorded)
      report_error("kelzo: more than 65,535 different owners in the tree; owners are not recorded");
  }
  return result;
}

void deliver_archive(NewArchive& new_archive, File& archive, const std::string& archive_name) {
  if (new_archive.to_standard_output) {
    archive.rewind();
    copy_to_end(archive, standard_output_data());
    archive.close();
    return;
  }
  archive.close();
  if (new_archive.target.commit()) return;
  // The job was chosen when no archive had the name: another run has
  // created it since.
  if (errno == EEXIST)
    fatal_error(printable(archive_name) +
                ": another run created this archive first; this run's archive is not kept");
  fatal_name_error(archive_name);
}

void write_segment_header(File& archive, char level_digit, const std::vector<HeaderLine>& lines) {
  archive.write_string(magic_line(level_digit));
  for (const HeaderLine& line : lines) archive.write_string(header_line(line.size, line.name));
  archive.put(header_end);
  archive.rewind();
}

}  // namespace kelzo
