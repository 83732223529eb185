// The library's C interface (include/kelzo/kelzo.h): handles that hold a
// Writer or a Reader and the message of their last call.
#include "kelzo/kelzo.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kelzo/kelzo.hpp"

struct kelzo_writer {
  // Holds the archive begun by create or append, while the settings below belong to the handle and
  // stay from one archive to the next.
  kelzo::Writer writer;
  std::string message;
  // kelzo_writer_set_reproducible's, for the next create or append.
  bool reproducible = false;
  // Empty when no date is set. create_options copies the settings when create or append is called,
  // so a later change does not reach an archive already begun.
  std::optional<int64_t> source_date;
  // kelzo_writer_set_xattrs's.
  bool xattrs = false;
  std::vector<std::string> xattrs_include;
  std::vector<std::string> xattrs_exclude;
};

struct kelzo_reader {
  // The settings below are read anew at each extract, so they can be changed between two extracts
  // of the same open archive.
  kelzo::Reader reader;
  std::string message;
  // kelzo_reader_set_xattrs's and kelzo_reader_set_same_permissions's, for
  // every later extract.
  bool xattrs = false;
  std::vector<std::string> xattrs_include;
  std::vector<std::string> xattrs_exclude;
  bool same_permissions = false;
};

namespace {

// The call's code, its message kept in the handle; nothing is thrown
// across to C (memory running out is a stop like any other).
template <typename Handle, typename Call>
int answer(Handle* handle, Call call) {
  // The handle must not be null; the callers check that first. The message is copied inside the
  // try as well, since that copy can run out of memory too.
  try {
    const kelzo::Status status = call();
    handle->message = status.message();
    // The number is passed through unchanged, so the KELZO_ constants and the values of
    // kelzo::Code must stay equal.
    return static_cast<int>(status.code());
  } catch (...) {
    handle->message = "Out of memory";
    return KELZO_STOPPED;
  }
}

// Values are copied without a check; Writer::create and Writer::append judge level, segment size
// and date.
kelzo::CreateOptions create_options(const kelzo_writer& writer, int level, unsigned threads,
                                    uint64_t segment_size) {
  kelzo::CreateOptions options;
  options.level = level;
  options.limits.threads = threads;
  options.segment_size = segment_size;
  options.reproducible = writer.reproducible;
  options.source_date = writer.source_date;
  options.xattrs = writer.xattrs;
  options.xattrs_include = writer.xattrs_include;
  options.xattrs_exclude = writer.xattrs_exclude;
  return options;
}

int invalid(std::string* message, const char* what) {
  if (message != nullptr) *message = what;
  return KELZO_INVALID_ARGUMENT;
}

// count patterns from C, each present and non-empty; false (with what was
// wrong in why) when they are not.
bool take_patterns(const char* const* given, int count, std::vector<std::string>& out, const char*& why) {
  // A count of 0 with a null array is valid and leaves the list empty. On failure out may hold the
  // patterns before the bad one, so the caller should drop it.
  out.clear();
  if (count < 0 || (count > 0 && given == nullptr)) {
    why = "no patterns given";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // The null test must come first, as the second one reads the string's first character.
    if (given[i] == nullptr || *given[i] == '\0') {
      why = "an extended attribute pattern is missing or empty";
      return false;
    }
    // Copies the text, so the caller's arrays need to last only for this call.
    out.emplace_back(given[i]);
  }
  return true;
}

// What kelzo_writer_set_xattrs and kelzo_reader_set_xattrs take, into handle
// (a writer's or a reader's) only when all of it holds.
template <typename Handle>
int set_xattrs(Handle* handle, int on, const char* const* include, int include_count, const char* const* exclude,
               int exclude_count) {
  // There is no handle to keep a message in, so the code is all the caller gets.
  if (handle == nullptr) return KELZO_INVALID_ARGUMENT;
  try {
    if (on != 0 && on != 1) return invalid(&handle->message, "xattrs is 0 or 1");
    std::vector<std::string> included, excluded;
    const char* why = "";
    // Exclude is looked at only when include was fine, so why speaks of the first list that
    // failed.
    if (!take_patterns(include, include_count, included, why) || !take_patterns(exclude, exclude_count, excluded, why))
      return invalid(&handle->message, why);
    // Writer and Reader check the same rule, but here the caller hears of it at the setting and
    // not at a later create or extract.
    if (on == 0 && (!included.empty() || !excluded.empty()))
      return invalid(&handle->message, "extended attribute patterns choose among those xattrs keeps; set xattrs too");
    // From here on only moves and a clear are left, which do not allocate, so the settings change
    // together or not at all. Turning xattrs off also empties the pattern lists.
    handle->xattrs = on == 1;
    handle->xattrs_include = std::move(included);
    handle->xattrs_exclude = std::move(excluded);
    handle->message.clear();
    return KELZO_OK;
  } catch (...) {
    handle->message = "Out of memory";
    return KELZO_STOPPED;
  }
}

}  // namespace

extern "C" {

const char* kelzo_version(void) { return kelzo::version(); }

// A number that is no code gives "unknown".
const char* kelzo_code_name(int code) { return kelzo::code_name(static_cast<kelzo::Code>(code)); }

// nothrow gives null when memory runs out, as an exception must not cross into C.
kelzo_writer* kelzo_writer_new(void) { return new (std::nothrow) kelzo_writer; }

// Null is allowed, as delete ignores it. Names added without a finish are dropped, and no job is
// run for them.
void kelzo_writer_free(kelzo_writer* writer) { delete writer; }

int kelzo_writer_create(kelzo_writer* writer, const char* path, int level, unsigned threads,
                        uint64_t segment_size) {
  if (writer == nullptr) return KELZO_INVALID_ARGUMENT;
  if (path == nullptr) return invalid(&writer->message, "no archive named");
  // The path becomes a std::string inside the lambda, so that running out of memory there is
  // caught by answer.
  return answer(writer, [&] { return writer->writer.create(path, create_options(*writer, level, threads, segment_size)); });
}

int kelzo_writer_append(kelzo_writer* writer, const char* path, int level, unsigned threads,
                        uint64_t segment_size) {
  if (writer == nullptr) return KELZO_INVALID_ARGUMENT;
  if (path == nullptr) return invalid(&writer->message, "no archive named");
  // Unlike create, this takes level -1, for the level of the archive's last segment.
  return answer(writer, [&] { return writer->writer.append(path, create_options(*writer, level, threads, segment_size)); });
}

int kelzo_writer_set_reproducible(kelzo_writer* writer, int on, int64_t source_date) {
  if (writer == nullptr) return KELZO_INVALID_ARGUMENT;
  // -1 stands for no date. So (1, -1) and (1, 0) are taken, the second with a date of 0, while (0,
  // 0) and (1, -2) are refused. The upper limit is checked only by create and append.
  if ((on != 0 && on != 1) || source_date < -1 || (on == 0 && source_date != -1))
    return invalid(&writer->message, "reproducible is 0 or 1, and a source date needs it");
  writer->reproducible = on == 1;
  writer->source_date = source_date >= 0 ? std::optional<int64_t>(source_date) : std::nullopt;
  writer->message.clear();
  return KELZO_OK;
}

int kelzo_writer_set_xattrs(kelzo_writer* writer, int on, const char* const* include, int include_count,
                            const char* const* exclude, int exclude_count) {
  return set_xattrs(writer, on, include, include_count, exclude, exclude_count);
}

int kelzo_writer_add(kelzo_writer* writer, const char* path) {
  if (writer == nullptr) return KELZO_INVALID_ARGUMENT;
  if (path == nullptr) return invalid(&writer->message, "no file named");
  // An empty path gets this far and is refused by Writer::add.
  return answer(writer, [&] { return writer->writer.add(path); });
}

int kelzo_writer_finish(kelzo_writer* writer) {
  if (writer == nullptr) return KELZO_INVALID_ARGUMENT;
  // The writer is empty afterwards whatever the code, but the handle's reproducible and xattrs
  // settings remain for the next archive.
  return answer(writer, [&] { return writer->writer.finish(); });
}

// The pointer leads into the handle's own string: it holds until the next call that sets the
// message or until the handle is freed, so copy the text to keep it.
const char* kelzo_writer_message(const kelzo_writer* writer) {
  return writer == nullptr ? "" : writer->message.c_str();
}

kelzo_reader* kelzo_reader_new(void) { return new (std::nothrow) kelzo_reader; }

void kelzo_reader_free(kelzo_reader* reader) { delete reader; }

int kelzo_reader_open(kelzo_reader* reader, const char* path, unsigned threads) {
  if (reader == nullptr) return KELZO_INVALID_ARGUMENT;
  if (path == nullptr) return invalid(&reader->message, "no archive named");
  kelzo::ReadOptions options;
  options.limits.threads = threads;
  // The options carry only the thread count; the memory limit and callbacks keep their defaults.
  return answer(reader, [&] { return reader->reader.open(path, options); });
}

int kelzo_reader_test(kelzo_reader* reader) {
  if (reader == nullptr) return KELZO_INVALID_ARGUMENT;
  return answer(reader, [&] { return reader->reader.test(); });
}

int kelzo_reader_extract(kelzo_reader* reader, const char* directory, int overwrite) {
  if (reader == nullptr) return KELZO_INVALID_ARGUMENT;
  return answer(reader, [&] {
    kelzo::ExtractOptions options;
    // With a null directory the default of ExtractOptions stays, while an empty string is passed
    // on and refused by Reader::extract.
    if (directory != nullptr) options.directory = directory;
    // Any value but 0 counts as yes, unlike the setters, which take only 0 or 1. The names stay
    // empty, so everything is extracted.
    options.overwrite = overwrite != 0;
    options.xattrs = reader->xattrs;
    options.xattrs_include = reader->xattrs_include;
    options.xattrs_exclude = reader->xattrs_exclude;
    options.same_permissions = reader->same_permissions;
    return reader->reader.extract(options);
  });
}

int kelzo_reader_set_xattrs(kelzo_reader* reader, int on, const char* const* include, int include_count,
                            const char* const* exclude, int exclude_count) {
  return set_xattrs(reader, on, include, include_count, exclude, exclude_count);
}

int kelzo_reader_set_same_permissions(kelzo_reader* reader, int on) {
  if (reader == nullptr) return KELZO_INVALID_ARGUMENT;
  // A refusal leaves the earlier setting as it was.
  if (on != 0 && on != 1) return invalid(&reader->message, "same permissions is 0 or 1");
  reader->same_permissions = on == 1;
  reader->message.clear();
  return KELZO_OK;
}

int kelzo_reader_extract_to_fd(kelzo_reader* reader, int fd, const char* const* names, int count) {
  if (reader == nullptr) return KELZO_INVALID_ARGUMENT;
  if (count < 0 || (count > 0 && names == nullptr)) return invalid(&reader->message, "no names given");
  std::vector<std::string> selected;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr) return invalid(&reader->message, "a name is missing");
    selected.emplace_back(names[i]);
  }
  return answer(reader, [&] { return reader->reader.extract_to(fd, selected); });
}

// Valid for as long as the text from kelzo_writer_message is; a null reader gives an empty string.
const char* kelzo_reader_message(const kelzo_reader* reader) {
  return reader == nullptr ? "" : reader->message.c_str();
}

}  // extern "C"
