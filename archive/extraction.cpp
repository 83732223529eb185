#include "archive/extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "archive/archive_io.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/tree_extraction.h"
#include "archive/xattrs.h"
#include "platform/console_sink.h"
#include "platform/file.h"
#include "platform/owners.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

void report(const std::string& name, const char* what) {
  report_error(message_name(name) + ": " + what);
}

const char* refusal_text(NameRefusal refusal) {
  switch (refusal) {
    case NameRefusal::absolute:
    case NameRefusal::parent_component:
      return "name leads outside the working directory, not extracted";
    case NameRefusal::nul_byte:
      return "name holds a NUL byte, not extracted";
    case NameRefusal::empty:
      return "empty name, not extracted";
    case NameRefusal::not_a_file_name:
      return "name does not name a file, not extracted";
    case NameRefusal::none:
      break;
  }
  return "name refused, not extracted";
}

const char* const damaged_text = "damaged (its stored data ends early), not extracted";

}  // namespace

std::unique_ptr<ExtractionRoot> open_extraction_root(const Options& options) {
  const std::string directory = options.directory.empty() ? "." : options.directory;
  auto root = std::make_unique<ExtractionRoot>(directory, options.overwrite,
                                               options.same_permissions || is_superuser());
  if (!root->is_open()) fatal_name_error(directory);
  return root;
}

// The trailer's permission bits, time and owner for an extracted file.
FileAttributes attributes_of(const StoredFileRecord* record, const OwnerRecord* owner) {
  FileAttributes attributes;
  add_owner(attributes, owner);
  if (record != nullptr) {
    attributes.mode = record->permissions;
    std::timespec t{};
    t.tv_sec = static_cast<std::time_t>(record->mtime_seconds);
    t.tv_nsec = static_cast<long>(record->mtime_nanoseconds);
    if (record->mtime_nanoseconds < 1000000000u) attributes.modified = t;
  }
  return attributes;
}

void report_unplaced(const std::string& name, const ExtractionTarget& target) {
  switch (target.placement) {
    case Placement::extract:
    case Placement::compare:
      break;
    case Placement::refused_name:
      report(name, refusal_text(target.refusal));
      break;
    case Placement::through_symlink:
      report(name, "name leads through a symbolic link, not extracted");
      break;
    case Placement::symlink_in_the_way:
      report(name, "a symbolic link is in the way, not compared");
      break;
    case Placement::not_regular:
      report(name, "not a regular file, not compared");
      break;
    case Placement::failed:
      errno = target.error;
      report_name_error(name);
      break;
  }
}

namespace {

}  // namespace

std::string decode_failure(const Filter& filter, const char* what) {
  const std::string not_done = std::string(", not ") + what;
  if (filter.unrestorable) return "cannot be restored (its dictionary is missing or its data is damaged)" + not_done;
  if (filter.data_ended) return "damaged (its stored data ends early)" + not_done;
  if (filter.checksum_failed) return "damaged (its checksum does not hold)" + not_done;
  return std::string();
}

namespace {

// Why a text file may have come out damaged: its dictionary is not the one
// it was stored with.
std::string damage_hint(const StoredFileCheck& check, FilterKind kind) {
  if (check.dictionary_note.empty()) return "";
  if (!is_text_kind(kind)) return "";
  return "; " + check.dictionary_note;
}

// Whether a decoded file may be kept: every byte was decoded, the filter
// could restore it and its checksum held. Says why not.
bool decoded_whole(const Filter& filter, const std::string& name, const StoredFileCheck& check,
                   FilterKind kind) {
  const std::string failure = decode_failure(filter, "extracted");
  if (failure.empty()) return true;
  if (filter.unrestorable) thread_console().print("not restored\n");
  report(name, (failure + (filter.checksum_failed ? damage_hint(check, kind) : "")).c_str());
  return false;
}

// The one place where a decoded file is accepted under its stored name or
// thrown away. It is kept only when it was decoded whole; the commit then
// never replaces an existing file (unless the root replaces them). A file
// without a checksum that was decoded in part from past the archive's end
// waits for the damage report's verdict instead (damage.h).
ExtractionOutcome settle_output(PendingFile& pending, const Filter& filter,
                                const std::string& name, int32_t size,
                                const StoredFileCheck& check, FilterKind kind,
                                DamageReport* damage) {
  if (!decoded_whole(filter, name, check, kind)) {
    pending.discard();
    return ExtractionOutcome::refused;
  }
  bool damaged = false;
  FileAttributes attributes = attributes_of(check.record, check.owner);
  attributes.xattrs = check.xattrs;
  if (damage != nullptr && check.record == nullptr &&
      damage->hold(pending, name, size, attributes, &damaged)) {
    if (!damaged) return ExtractionOutcome::done;
    report(name, damaged_text);
    return ExtractionOutcome::refused;
  }
  if (!pending.commit(attributes)) {
    report_name_error(name);
    return ExtractionOutcome::refused;
  }
  if (pending.owner_error() != 0) {
    report(name, (std::string("extracted, but its owner could not be given: ") +
                  std::strerror(pending.owner_error())).c_str());
    return ExtractionOutcome::refused;
  }
  if (report_xattr_failures(name, pending.attribute_failures())) return ExtractionOutcome::incomplete;
  return ExtractionOutcome::done;
}

// Tells the damage report of a file without a checksum that could not be
// decoded whole.
void note_failure(const Filter& filter, const StoredFileCheck& check, DamageReport* damage) {
  if (damage != nullptr && check.record == nullptr && (filter.unrestorable || filter.data_ended))
    damage->file_failed();
}

// Whether an earlier file already used up the archive: then nothing is
// decoded, and the file's line and a report say it is damaged.
bool archive_used_up(CoderStream& coder, const std::string& name) {
  if (!coder.read_past_end()) return false;
  thread_console().print("damaged    \n");
  report(name, damaged_text);
  return true;
}

}  // namespace

ExtractionOutcome extract_one(CoderStream& coder, ExtractionRoot& root, const std::string& name,
                              int32_t size, const StoredFileCheck& check, DamageReport* damage) {
  if (archive_used_up(coder, name)) return ExtractionOutcome::refused;
  std::unique_ptr<Filter> filter = filter_for_stored_file(coder, check.record);
  const FilterKind kind = coder.engine.filters.kind;
  if (check.below_stored_link) {
    report(name, "name leads through a symbolic link stored in the archive, not extracted");
    filter->skip_file(size);
    return ExtractionOutcome::refused;
  }
  ExtractionTarget target = root.place(name);
  // An earlier copy of the name still held (damage.h) is the file there.
  if (target.placement == Placement::extract && damage != nullptr) {
    if (root.replaces_existing()) {
      damage->give_way(target.pending);
    } else if (File held = damage->read_held(target.pending); held.is_open()) {
      target.pending.discard();
      target.existing = std::move(held);
      target.placement = Placement::compare;
    }
  }
  switch (target.placement) {
    case Placement::extract:
      filter->extract_file(target.pending.output(), size);
      note_failure(*filter, check, damage);
      return settle_output(target.pending, *filter, name, size, check, kind, damage);
    case Placement::compare:
      filter->compare_file(target.existing, size);
      note_failure(*filter, check, damage);
      if (filter->data_ended) {
        report(name, "damaged (its stored data ends early), not compared");
        return ExtractionOutcome::refused;
      }
      if (filter->checksum_failed) {
        report(name, ("damaged (its checksum does not hold), not compared" +
                      damage_hint(check, kind)).c_str());
        return ExtractionOutcome::refused;
      }
      return filter->compare_failed ? ExtractionOutcome::differs : ExtractionOutcome::done;
    default:
      report_unplaced(name, target);
      break;
  }
  filter->skip_file(size);
  note_failure(*filter, check, damage);
  return ExtractionOutcome::refused;
}

ExtractionOutcome extract_to_output(CoderStream& coder, const std::string& name, int32_t size,
                                    File& output, const StoredFileCheck& check, int times) {
  File decoded = decode_to_temporary(coder, name, size, check);
  if (!decoded.is_open()) return ExtractionOutcome::refused;
  for (int i = 0; i < times; ++i) {
    decoded.rewind();
    copy_to_end(decoded, output);
  }
  return ExtractionOutcome::done;
}

File decode_to_temporary(CoderStream& coder, const std::string& name, int32_t size, const StoredFileCheck& check) {
  if (archive_used_up(coder, name)) return File();
  std::unique_ptr<Filter> filter = filter_for_stored_file(coder, check.record);
  const FilterKind kind = coder.engine.filters.kind;
  File decoded = File::open_temporary(name);
  if (!decoded.is_open()) fatal_system_error("kelzo: temporary file");
  filter->extract_file(decoded, size);
  if (!decoded_whole(*filter, name, check, kind)) return File();
  decoded.rewind();
  return decoded;
}

}  // namespace kelzo
