// kelzo as a library: make, list, test and extract kelzo archives.
//
// A Writer makes an archive from files and directories (or adds them to the
// end of one); a Reader lists, tests and extracts one. Each call runs to its
// end on the calling thread, with worker threads of its own where Limits
// allow, and returns a Status. Nothing in the library ends the process,
// prints, or installs a signal handler; what the program would print comes
// to the callbacks instead, on the calling thread, in storage order.
//
// Thread safety: a Writer or a Reader is used by one thread at a time. Two
// Writers or Readers share nothing and may run on different threads at
// once. A Status is a plain value that any thread may read.
//
// The archives are the program's, byte for byte: the same files and options
// give the same archive from the library and from `kelzo`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The library's public symbols; everything else it holds is hidden.
#ifndef KELZO_API
#define KELZO_API __attribute__((visibility("default")))
#endif

namespace kelzo {

// The codes are pinned: a value never changes meaning, and new codes are
// only ever added. Below 100 the call went on to its end but did not do all
// it was asked (the other files were done); from 100 on it stopped.
enum class Code : int {
  ok = 0,
  not_all_stored = 1,     // a file given could not be read, or changed while it was coded
  not_all_extracted = 2,  // a file was not extracted, or differs from the one on disk
  damaged = 3,            // a stored file, or the archive itself, is damaged
  name_not_found = 4,     // a name asked for is not in the archive
  stopped = 100,          // an error ended the call; the message says which
  cancelled = 101,        // on_progress returned false; the call left nothing behind
  invalid_argument = 102, // an option out of range, or a call out of order
};

class Status {
 public:
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  bool ok() const { return code_ == Code::ok; }
  // The call went on to its end, though not all was done.
  bool went_on() const { return static_cast<int>(code_) < 100; }
  bool stopped() const { return !went_on(); }
  Code code() const { return code_; }
  // Empty when ok; otherwise the first problem, in the program's words.
  const std::string& message() const { return message_; }

 private:
  Code code_ = Code::ok;
  std::string message_;
};

// The name of a code ("ok", "damaged", ...).
KELZO_API const char* code_name(Code code);

// How many segments are coded or decoded at once, and the memory they may
// take together. They never change an archive's bytes.
struct Limits {
  unsigned threads = 1;  // 0: one per core the process may use
  uint64_t memory = 0;   // bytes; 0: the memory the system has available
};

struct Progress {
  uint64_t done = 0;   // input bytes
  uint64_t total = 0;
};

struct Callbacks {
  // One line of the run's report, as the program prints it ("12\ta.txt: extracted").
  std::function<void(std::string_view line)> on_event;
  // One problem, as the program prints it on standard error.
  std::function<void(std::string_view line)> on_problem;
  // The bytes done so far, now and then; returning false cancels the call.
  std::function<bool(const Progress&)> on_progress;
};

struct CreateOptions {
  int level = 4;                      // 0 (store) to 9; appending: -1 takes the last segment's
  uint64_t segment_size = 0;          // 0: one segment below the format's size limit; otherwise
                                      // segments of about this size, which only kelzo reads whole
  Limits limits;
  std::vector<std::string> excludes;  // patterns of names left out, as --exclude
  std::string dictionary_dir;         // where the text transform finds its dictionaries,
                                      // ending in '/'; empty: beside the program
  // As the program's --reproducible: the archive's bytes depend only on the
  // files (their names, bytes, modes and hard links), not on the machine:
  // names in byte order, owners 0/0 without names, and with source_date
  // (seconds since 1970, 0 to 253402300799, as SOURCE_DATE_EPOCH gives
  // them) every later modification time stored as it, with 0 nanoseconds.
  // Without source_date the times are stored as they are. The library never
  // reads SOURCE_DATE_EPOCH; source_date without reproducible is refused.
  bool reproducible = false;
  std::optional<int64_t> source_date;
  Callbacks callbacks;
  // As the program's --xattrs: every entry's extended attributes are stored
  // with it (user.*, security.capability, POSIX ACLs as their
  // system.posix_acl_* attributes), those read by name without following a
  // link. One that cannot be read or kept is named to on_problem and gives
  // not_all_stored; the file is still stored. xattrs_include and
  // xattrs_exclude are as --xattrs-include and --xattrs-exclude: shell
  // wildcards on the whole name ("*" matches dots too); a name is kept when
  // no include is given or one matches it, and no exclude matches it.
  // Patterns without xattrs, and empty ones, are refused.
  bool xattrs = false;
  std::vector<std::string> xattrs_include;
  std::vector<std::string> xattrs_exclude;
};

class KELZO_API Writer {
 public:
  Writer();
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  // A new archive at path, which must not exist yet.
  Status create(std::string path, CreateOptions options = {});
  // New segments at the end of the archive at path.
  Status append(std::string path, CreateOptions options = {});
  // A file, or a directory with everything below it, stored under the name
  // as given.
  Status add(std::string path);
  // Codes every file added and puts the archive in place. Until it returns
  // ok, nothing is left at path (an append leaves the archive as it was).
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Entry {
  // A file that repeats the bytes of another stored file is a file of its
  // size; a FIFO or a device has no size.
  enum class Type { file, directory, symbolic_link, hard_link, fifo, character_device, block_device };
  Type type = Type::file;
  std::string name;
  uint64_t size = 0;
  bool has_record = false;  // mode and time are the archive's record of them
  uint32_t mode = 0;        // permission bits
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  std::string target;       // a link's target; for a file stored as a copy, the file it repeats
  int copies = 1;           // how often the name is stored (the last copy wins)
  // A character or block device's number as the system gives it (st_rdev),
  // and its major and minor parts; 0 for the other types.
  uint64_t device = 0;
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
};

struct ReadOptions {
  Limits limits;
  std::string dictionary_dir;
  Callbacks callbacks;
};

struct ExtractOptions {
  std::string directory = ".";        // files go below it
  bool overwrite = false;             // replace existing files instead of comparing with them
  std::vector<std::string> names;     // empty: every file; otherwise these and what lies below them
  std::vector<std::string> excludes;
  // As the program's --xattrs: the stored extended attributes are given
  // back, after the owner and before the mode and the time, to files,
  // directories, links, FIFOs and devices alike, never through a link.
  // The patterns choose among them as CreateOptions' do. One that cannot
  // be set (security.* for a user who is not root, a file system without
  // attributes, user.* on a FIFO) is named to on_problem and gives
  // not_all_extracted; the file stays. Without xattrs none is given.
  bool xattrs = false;
  std::vector<std::string> xattrs_include;
  std::vector<std::string> xattrs_exclude;
  // As the program's -p: modes come back exactly, sticky, group and other
  // bits whatever the umask, and the set-uid and set-gid bits where the
  // owner is given too (as root). A call as root has that anyway; without
  // it, another user's files get the recorded bits less the umask.
  bool same_permissions = false;
};

class KELZO_API Reader {
 public:
  Reader();
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  Status open(std::string path, ReadOptions options = {});
  // What the archive holds, from its headers and trailers only.
  Status entries(std::vector<Entry>& out) const;
  // Decodes everything and checks every checksum, writing nothing.
  Status test();
  // Extracts below options.directory, or compares with the files there.
  Status extract(const ExtractOptions& options = {});
  // Writes the selected files' bytes, in storage order, to the descriptor
  // fd, each only once its checksum held.
  Status extract_to(int fd, const std::vector<std::string>& names = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "X.Y.Z"
KELZO_API const char* version();

}  // namespace kelzo
