// The library's C++ interface (include/kelzo/kelzo.hpp) on top of the jobs.
//
// Each call builds the Options a run of the program would have and runs
// the job (archive/run.h) on the calling thread, with fatal errors taken as
// values (platform/stop.h), the run's lines given to the caller's callbacks
// instead of the console (a sink of the call's own, for this thread only),
// no progress line and no signal handling. Entries come from the headers
// and trailers alone (format/).
#include "kelzo/kelzo.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "archive/append.h"
#include "archive/engine.h"
#include "archive/job_choice.h"
#include "archive/options.h"
#include "archive/reproducible.h"
#include "archive/run.h"
#include "archive/stored_entries.h"
#include "format/segments.h"
#include "modelling/numeric.h"
#include "platform/console_sink.h"
#include "platform/file.h"
#include "platform/stop.h"

#ifndef KELZO_VERSION
// Stands in when the build defines no version; version() then answers with this word.
#define KELZO_VERSION "unknown"
#endif

namespace kelzo {

namespace {

// The run's lines for the caller: standard output's text, line by line
// (a progress counter, which takes itself back with backspaces, leaves
// nothing), and each problem as it comes. The first problem is kept for the
// Status.
class CallbackSink final : public ConsoleSink {
 public:
  explicit CallbackSink(const Callbacks& callbacks) : callbacks_(callbacks) {}
  ~CallbackSink() = default;

  // A line builds up in line_ across calls, so one write may bring part of a line or several. For
  // example "12%", three backspaces and "done\n" fill line_, empty it again and report "done"
  // alone.
  void write(std::string_view text) override {
    for (const char c : text) {
      if (c == '\b') {
        // A backspace at the start of a line is ignored: pop_back on an empty string is undefined.
        if (!line_.empty()) line_.pop_back();
      } else if (c == '\n') {
        end_line();
      } else {
        line_ += c;
      }
    }
  }
  void flush() override {}
  // A problem goes to the caller at once and leaves line_ as it is, so it can arrive ahead of text
  // that was written earlier but has had no newline yet.
  void error(std::string_view line) override {
    if (first_problem_.empty()) first_problem_ = line;
    if (callbacks_.on_problem) callbacks_.on_problem(line);
  }
  // What is left of a line without its end.
  void end_line() {
    // The counters' padding is gone with them; what stays ends the word.
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    // A line that is empty or was only spaces makes no event. The clearing below happens either
    // way, so text does not pile up when no on_event is set.
    if (!line_.empty() && callbacks_.on_event) callbacks_.on_event(line_);
    line_.clear();
  }
  const std::string& first_problem() const { return first_problem_; }

 private:
  // A reference, not a copy: the caller's Callbacks must outlive the sink, which lives for one
  // run_call.
  const Callbacks& callbacks_;
  std::string line_;
  std::string first_problem_;
};

// Calls may come from several threads at once. call_once lets one of them fill the tables while
// the others wait, and later calls pass straight through.
void init_once() {
  static std::once_flag once;
  std::call_once(once, init_modelling_tables);
}

// What a run that went on to its end did not do, as one code.
Status status_of(const RunStatus& run, const std::string& first_problem) {
  // Success is settled first, so a run can report problems through on_problem and still give an ok
  // Status.
  if (run.exit_status() == ExitStatus::success) return {};
  // This start value also covers a shortfall that none of the tests below names, so a run without
  // success does not come out as ok.
  Code code = Code::damaged;
  // The order is the precedence when several shortfalls are set: damage, then files not extracted,
  // then inputs not stored, then names not found. A run with both file_damaged and
  // file_not_extracted gives damaged.
  if (run.has(Shortfall::file_damaged) || run.has(Shortfall::archive_damaged) ||
      run.has(Shortfall::header_damaged) || run.has(Shortfall::trailer_damaged))
    code = Code::damaged;
  else if (run.has(Shortfall::file_not_extracted))
    code = Code::not_all_extracted;
  else if (run.has(Shortfall::input_not_stored) || run.has(Shortfall::name_not_stored) ||
           run.has(Shortfall::input_changed))
    code = Code::not_all_stored;
  else if (run.has(Shortfall::name_not_found))
    code = Code::name_not_found;
  // The message is the first problem reported, which need not be the one that decided the code.
  return {code, first_problem};
}

// Runs work (which may end as a fatal error) with the call's sink for its
// lines and fatal errors as values, and says how it ended.
template <typename Work>
Status run_call(const Callbacks& callbacks, bool& cancel_asked, Work work) {
  init_once();
  CallbackSink sink(callbacks);
  RunStatus status;
  StreamOutcome ended;
  {
    // The inner scope ends the redirection as soon as the work is over; the last piece of text is
    // then handed over by calling the sink directly.
    MessagesTo messages(sink);
    // A fatal error leaves work before the assignment, so status keeps its default and ended alone
    // tells what happened.
    ended = run_stream_work([&] { status = work(); });
  }
  // The run may stop in the middle of a line, above all after a fatal error; without this the text
  // after the last newline would be lost.
  sink.end_line();
  // Tested before ended: a cancelled run may also end as a fatal error or with shortfalls, and the
  // caller should hear of its own cancel. The flag was set by the on_progress wrapper in
  // settings_for.
  if (cancel_asked) return {Code::cancelled, "cancelled"};
  if (ended.failed) return {Code::stopped, ended.message};
  return status_of(status, sink.first_problem());
}

// What the job's run hears of its progress: the caller's on_progress, whose
// false cancels it.
RunSettings settings_for(const Callbacks& callbacks, const std::string& dictionary_dir, bool& cancel_asked) {
  RunSettings settings;
  settings.dictionary_dir = dictionary_dir;
  settings.progress_line = false;
  if (callbacks.on_progress)
    settings.on_progress = [&callbacks, &cancel_asked](int64_t done, int64_t total) {
      // Negative counts become 0 before the cast; -1 would otherwise turn into the largest
      // uint64_t.
      const bool go_on = callbacks.on_progress(
          {static_cast<uint64_t>(done > 0 ? done : 0), static_cast<uint64_t>(total > 0 ? total : 0)});
      // The flag is only ever set, not cleared, so a later call that returns true does not take
      // the cancel back.
      if (!go_on) cancel_asked = true;
      return go_on;
    };
  return settings;
}

// Threads as the jobs count them: 0 one per core, else as many.
int threads_of(const Limits& limits) { return static_cast<int>(limits.threads); }

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a Code added
// without a name here.
const char* code_name(Code code) {
  switch (code) {
    case Code::ok: return "ok";
    case Code::not_all_stored: return "not_all_stored";
    case Code::not_all_extracted: return "not_all_extracted";
    case Code::damaged: return "damaged";
    case Code::name_not_found: return "name_not_found";
    case Code::stopped: return "stopped";
    case Code::cancelled: return "cancelled";
    case Code::invalid_argument: return "invalid_argument";
  }
  // Reached by a value that is no Code, which can happen because the C interface casts the
  // caller's int.
  return "unknown";
}

const char* version() { return KELZO_VERSION; }

// ---- Writer ------------------------------------------------------------------

struct Writer::State {
  // What create or append took, held until finish runs the job. A null state_ means nothing is
  // begun, and add and finish refuse to work then.
  std::string path;
  CreateOptions options;
  bool appending = false;
  std::vector<std::string> names;
};

// Defaulted here and not in the class: destroying or moving the unique_ptr to State needs State to
// be complete, which it is only from this point on.
Writer::Writer() = default;
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

namespace {

// Patterns choose among the attributes xattrs keeps: refused without it, as
// the program refuses --xattrs-include and --xattrs-exclude without --xattrs.
Status check_xattr_patterns(bool xattrs, const std::vector<std::string>& include,
                            const std::vector<std::string>& exclude) {
  if (!xattrs && (!include.empty() || !exclude.empty()))
    return {Code::invalid_argument, "extended attribute patterns choose among those xattrs keeps; set xattrs too"};
  // With xattrs off, both lists are known to be empty by now, so this loop matters only when
  // xattrs is on.
  for (const std::vector<std::string>* patterns : {&include, &exclude})
    for (const std::string& pattern : *patterns)
      if (pattern.empty()) return {Code::invalid_argument, "an empty extended attribute pattern"};
  return {};
}

// Shared by create and append, and run before either touches state_. Only values are checked here;
// no file is looked at.
Status check_create_options(const std::string& path, const CreateOptions& options, bool appending) {
  if (path.empty() || path == "-") return {Code::invalid_argument, "an archive needs a name"};
  // Append also takes -1, which means no level given: finish then leaves the level to
  // check_append_target, which uses the one of the archive's last segment. Create refuses -1.
  if (options.level < (appending ? -1 : 0) || options.level > 9)
    return {Code::invalid_argument, "level " + std::to_string(options.level) + " is not 0 to 9"};
  // The first size refused is 2^40, 1099511627776 bytes. Whatever passes fits the int64_t that
  // finish casts it to.
  if (options.segment_size >= (uint64_t{1} << 40))
    return {Code::invalid_argument, "segment size " + std::to_string(options.segment_size) + " is too large"};
  // The test is whether a date is present, not its value, so a date of 0 needs reproducible as
  // well.
  if (options.source_date && !options.reproducible)
    return {Code::invalid_argument, "a source date applies to a reproducible archive"};
  if (options.source_date && (*options.source_date < 0 || *options.source_date > latest_source_date))
    return {Code::invalid_argument, "source date " + std::to_string(*options.source_date) + " is not 0 to " +
                                        std::to_string(latest_source_date)};
  return check_xattr_patterns(options.xattrs, options.xattrs_include, options.xattrs_exclude);
}

}  // namespace

Status Writer::create(std::string path, CreateOptions options) {
  const Status checked = check_create_options(path, options, false);
  // A refused call returns before state_ changes, so an archive begun earlier keeps its names and
  // can still be finished.
  if (!checked.ok()) return checked;
  struct stat st{};
  // lstat does not follow links, so a symbolic link at this name counts as existing even when its
  // target is gone. The archive itself is written by the job in finish.
  if (::lstat(path.c_str(), &st) == 0) return {Code::stopped, path + ": exists, not replaced"};
  state_ = std::make_unique<State>();
  state_->path = std::move(path);
  state_->options = std::move(options);
  return {};
}

// The archive is not opened or locked yet. A missing or damaged one is reported by finish, where
// check_append_target runs.
Status Writer::append(std::string path, CreateOptions options) {
  const Status checked = check_create_options(path, options, true);
  if (!checked.ok()) return checked;
  state_ = std::make_unique<State>();
  state_->path = std::move(path);
  state_->options = std::move(options);
  state_->appending = true;
  return {};
}

Status Writer::add(std::string path) {
  if (!state_) return {Code::invalid_argument, "add before create or append"};
  if (path.empty()) return {Code::invalid_argument, "an empty name"};
  // The name is only recorded, in the order given and without looking for duplicates; whether the
  // file can be read shows in finish.
  state_->names.push_back(std::move(path));
  return {};
}

Status Writer::finish() {
  if (!state_) return {Code::invalid_argument, "finish before create or append"};
  // Taking the state out leaves the writer empty however finish ends, so after a failure too
  // create or append must come first again. The local pointer keeps the options and callbacks
  // alive for the run.
  const std::unique_ptr<State> state = std::move(state_);
  // This refusal has already used up the state: adding a name and calling finish again is not
  // enough.
  if (state->names.empty()) return {Code::invalid_argument, state->path + ": no file added, no archive created"};
  const CreateOptions& given = state->options;
  Options options;
  options.archive_name = state->path;
  options.file_names = state->names;
  options.excludes = given.excludes;
  options.level_given = given.level >= 0;
  // One digit is enough because check_create_options held the level to 9 at most: 6 becomes '6'.
  if (options.level_given) options.level_digit = static_cast<char>('0' + given.level);
  options.append = state->appending;
  options.reproducible = given.reproducible;
  options.source_date = given.source_date;
  options.xattrs = given.xattrs;
  options.xattrs_include = given.xattrs_include;
  options.xattrs_exclude = given.xattrs_exclude;
  // The threads never shape the archive: without a segment size it is one
  // segment, as the program makes it without -j.
  if (given.segment_size > 0) {
    // Threads are passed on only together with a segment size. With a limit of 8 threads and
    // segment_size 0, both options keep their defaults.
    options.segment_size = static_cast<int64_t>(given.segment_size);
    options.threads = threads_of(given.limits);
  }
  options.memory_limit = given.limits.memory;
  bool cancel_asked = false;
  return run_call(given.callbacks, cancel_asked, [&] {
    RunSettings settings = settings_for(given.callbacks, given.dictionary_dir, cancel_asked);
    // Inside the work, so that its fatal errors come back as a Status. It must run before run_job:
    // it locks the archive, finds where the intact part ends and may set options.level_digit.
    if (options.append) settings.append = check_append_target(options);
    return run_job(Job::create, options, settings).status;
  });
}

// ---- Reader ------------------------------------------------------------------

struct Reader::State {
  std::string path;
  ReadOptions options;
};

Reader::Reader() = default;
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

// Only the name and the options are kept, no descriptor: entries opens the archive by name again
// on each call, and the jobs are given its name.
Status Reader::open(std::string path, ReadOptions options) {
  if (path.empty() || path == "-") return {Code::invalid_argument, "an archive needs a name"};
  struct stat st{};
  // stat follows links, unlike the check in Writer::create, so a symbolic link to a regular file
  // is accepted.
  if (::stat(path.c_str(), &st) != 0) return {Code::stopped, path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {Code::stopped, path + ": not a regular file, refused as an archive"};
  // Reached only when all checks passed; a failed open leaves the archive opened before in place.
  state_ = std::make_unique<State>();
  state_->path = std::move(path);
  state_->options = std::move(options);
  return {};
}

namespace {

Entry::Type type_of(StoredEntry::Kind kind) {
  switch (kind) {
    case StoredEntry::Kind::file: return Entry::Type::file;
    case StoredEntry::Kind::directory: return Entry::Type::directory;
    case StoredEntry::Kind::symbolic_link: return Entry::Type::symbolic_link;
    case StoredEntry::Kind::hard_link: return Entry::Type::hard_link;
    case StoredEntry::Kind::fifo: return Entry::Type::fifo;
    case StoredEntry::Kind::character_device: return Entry::Type::character_device;
    case StoredEntry::Kind::block_device: return Entry::Type::block_device;
  }
  // For a kind outside the enum; the cases above cover the named ones that are handled.
  return Entry::Type::file;
}

// The entries of one archive's segments, as -l lists them (stored_entries.h).
std::vector<Entry> entries_of(File& archive, const std::string& path, const std::vector<SegmentExtent>& extents,
                              bool& whole) {
  whole = true;
  std::vector<SegmentContents> contents;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    // Each segment is read through a view of its own range of the archive.
    File view = archive.range(extents[k].start, extents[k].length);
    if (!view.is_open()) fatal_system_error(path);
    // Added for a damaged segment too, so that contents[k] keeps belonging to extents[k] when both
    // go to stored_entries.
    contents.push_back(read_segment_contents(view, extents[k]));
    // Damage does not stop the loop: the other segments are still listed, and whole tells entries
    // that something may be missing.
    if (!extents[k].intact || !contents.back().ok) whole = false;
  }
  std::vector<Entry> entries;
  // The list is a temporary of this loop, so names and targets can be moved out of it instead of
  // copied.
  for (StoredEntry& e : stored_entries(extents, contents, {})) {
    Entry entry;
    entry.type = type_of(e.kind);
    entry.name = std::move(e.name);
    // A negative size becomes 0; cast as it is, it would show as a huge unsigned number.
    entry.size = static_cast<uint64_t>(std::max<int64_t>(e.size, 0));
    entry.has_record = e.has_record;
    entry.mode = e.permissions;
    entry.mtime_seconds = e.mtime_seconds;
    entry.mtime_nanoseconds = e.mtime_nanoseconds;
    entry.target = std::move(e.target);
    entry.copies = e.copies;
    // Other kinds keep the device fields' defaults.
    if (e.kind == StoredEntry::Kind::character_device || e.kind == StoredEntry::Kind::block_device) {
      entry.device = e.device;
      entry.device_major = major(static_cast<dev_t>(e.device));
      entry.device_minor = minor(static_cast<dev_t>(e.device));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

Status Reader::entries(std::vector<Entry>& out) const {
  // Cleared before anything can fail, so entries from an earlier call are not taken for this
  // one's.
  out.clear();
  if (!state_) return {Code::invalid_argument, "entries before open"};
  bool cancel_asked = false;
  bool whole = true;
  // The sink refers to callbacks inside state_, so a callback must not reopen this reader while
  // the call runs. The same holds for test and the extract calls.
  const Status status = run_call(state_->options.callbacks, cancel_asked, [&] {
    File archive = File::open_read(state_->path);
    if (!archive.is_open()) fatal_system_error(state_->path);
    // Moves to the end so that tell gives the archive's length, which find_segments needs.
    archive.seek_end();
    const std::vector<SegmentExtent> extents = find_segments(archive, archive.tell());
    out = entries_of(archive, state_->path, extents, whole);
    return RunStatus();
  });
  // Damage found in the listing is no fatal error, so it is added here. out still holds the
  // entries that were found, and a failure from the run itself takes precedence.
  if (status.ok() && !whole)
    return {Code::damaged, state_->path + ": a segment's header or trailer is damaged; its files are not all listed"};
  return status;
}

namespace {

// The options shared by test, extract and extract_to; the extract calls add their own on top.
Options read_options(const std::string& path, const ReadOptions& given) {
  Options options;
  options.archive_name = path;
  options.extract_only = true;
  options.threads = threads_of(given.limits);
  options.memory_limit = given.limits.memory;
  return options;
}

}  // namespace

Status Reader::test() {
  if (!state_) return {Code::invalid_argument, "test before open"};
  const Options options = read_options(state_->path, state_->options);
  bool cancel_asked = false;
  return run_call(state_->options.callbacks, cancel_asked, [&] {
    return run_job(Job::test, options, settings_for(state_->options.callbacks, state_->options.dictionary_dir,
                                                    cancel_asked))
        .status;
  });
}

Status Reader::extract(const ExtractOptions& given) {
  if (!state_) return {Code::invalid_argument, "extract before open"};
  if (given.directory.empty()) return {Code::invalid_argument, "an empty directory name"};
  const Status checked = check_xattr_patterns(given.xattrs, given.xattrs_include, given.xattrs_exclude);
  if (!checked.ok()) return checked;
  // Built from the options given to open, so threads and memory limit are the same for each call
  // on this reader.
  Options options = read_options(state_->path, state_->options);
  options.directory = given.directory;
  options.overwrite = given.overwrite;
  options.excludes = given.excludes;
  options.xattrs = given.xattrs;
  options.xattrs_include = given.xattrs_include;
  options.xattrs_exclude = given.xattrs_exclude;
  options.same_permissions = given.same_permissions;
  // No names means no selection, that is the whole archive, less the excludes.
  options.select_names = !given.names.empty();
  options.file_names = given.names;
  bool cancel_asked = false;
  return run_call(state_->options.callbacks, cancel_asked, [&] {
    return run_job(Job::extract, options,
                   settings_for(state_->options.callbacks, state_->options.dictionary_dir, cancel_asked))
        .status;
  });
}

Status Reader::extract_to(int fd, const std::vector<std::string>& names) {
  if (!state_) return {Code::invalid_argument, "extract_to before open"};
  if (fd < 0) return {Code::invalid_argument, "no descriptor to write to"};
  Options options = read_options(state_->path, state_->options);
  options.to_stdout = true;
  // Set even for an empty names, unlike in extract: here an empty list is passed on as a
  // selection, not as a wish for everything.
  options.select_names = true;
  options.file_names = names;
  bool cancel_asked = false;
  return run_call(state_->options.callbacks, cancel_asked, [&] {
    RunSettings settings = settings_for(state_->options.callbacks, state_->options.dictionary_dir, cancel_asked);
    // to_stdout sends the files' contents to one output, and data_output makes that the caller's
    // descriptor.
    settings.data_output = fd;
    return run_job(Job::extract, options, settings).status;
  });
}

}  // namespace kelzo
