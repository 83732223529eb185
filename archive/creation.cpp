#include "archive/creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>

#include "archive/directory_arguments.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/layout.h"
#include "archive/stored_name.h"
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
};

// The names that can be stored, each with its stored name. Warns once about
// removed leading parts; reports the names that cannot be stored.
std::vector<Candidate> storable_names(const std::vector<std::string>& names, RunStatus& status) {
  std::vector<Candidate> result;
  bool warned = false;
  for (const std::string& given : names) {
    StoredName s = stored_name_for(given);
    if (s.problem != NameProblem::none) {
      report_error(message_name(given) + ": " + name_problem_text(s.problem));
      status.note(Shortfall::name_not_stored);
      continue;
    }
    if (!s.removed_prefix.empty() && !warned) {
      report_error("kelzo: Removing leading `" + printable(s.removed_prefix) +
                   "' from member names");
      warned = true;
    }
    // Only regular files are analysed and ordered: opening anything else
    // for the filter choice could wait for ever.
    struct stat st{};
    if (!look_at(given, st, status)) continue;
    result.push_back({given, std::move(s.name)});
  }
  return result;
}

// Files in the order they are stored. Equal keys keep the order in which the
// names came.
std::multimap<int32_t, Candidate> storage_order(std::vector<Candidate> candidates) {
  std::multimap<int32_t, Candidate> order;
  for (Candidate& c : candidates) {
    choose_filter_kind(c.source);
    int32_t key = order_key(word_transform.main_dict_choice, filter_kind_byte(current_filter_kind),
                            word_transform.sh_dict_choice, word_transform.text_options);
    order.emplace(key, std::move(c));
  }
  return order;
}

class InputMeasure {
 public:
  // archive_name: the archive as the user named it; archive_identity: the
  // file being written (its temporary, which a walked directory may hold).
  InputMeasure(const std::string& archive_name, FileIdentity archive_identity,
               std::optional<FileIdentity> dictionary, RunStatus& status)
      : archive_name_(archive_name),
        archive_identity_(archive_identity),
        dictionary_(dictionary),
        status_(status) {}

  // The size of c, measured now; false when the file is not stored.
  bool measure(const Candidate& c, int64_t& measured) {
    struct stat st{};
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
    const int64_t size = st.st_size;
    if (!fits_header_line(size, c.stored)) {
      report_error(printable(c.source) + ": name too long for the archive header, not stored");
      status_.note(Shortfall::name_not_stored);
      return false;
    }
    measured = size;
    return true;
  }

 private:
  const std::string& archive_name_;
  const FileIdentity archive_identity_;
  const std::optional<FileIdentity> dictionary_;
  RunStatus& status_;
};

}  // namespace

std::vector<std::string> collect_names(const Options& options) {
  if (options.names_on_command_line()) return options.file_names;
  std::printf("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
  std::vector<std::string> names;
  std::string line;
  while (read_line_from([] { return std::getchar(); }, line) && !line.empty()) names.push_back(line);
  return names;
}

NewArchive create_archive_header(const Options& options, std::optional<FileIdentity> dictionary,
                                 RunStatus& status) {
  NewArchive result;
  result.target = NewFile::create(options.archive_name);
  if (!result.target.is_open()) fatal_name_error(options.archive_name);
  result.archive = result.target.stream();
  if (!result.archive.is_open()) fatal_name_error(options.archive_name);
  InputMeasure header(options.archive_name, result.target.identity(), dictionary, status);
  for (auto& entry :
       storage_order(storable_names(expand_directories(collect_names(options), status), status))) {
    int64_t size = 0;
    if (header.measure(entry.second, size))
      result.files.push_back({entry.second.source, entry.second.stored, size});
  }
  return result;
}

void write_segment_header(File& archive, char level_digit, const std::vector<HeaderLine>& lines) {
  archive.write_string(magic_line(level_digit));
  for (const HeaderLine& line : lines) archive.write_string(header_line(line.size, line.name));
  archive.put(header_end);
  archive.rewind();
}

}  // namespace kelzo
