#include "archive/extraction.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/file.h"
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

FileAttributes attributes_of(const StoredFileRecord* record) {
  FileAttributes attributes;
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

// Why a text file may have come out damaged: its dictionary is not the one
// it was stored with.
std::string damage_hint(const StoredFileCheck& check) {
  if (check.dictionary_note.empty()) return "";
  if (!is_text_kind(current_filter_kind)) return "";
  return "; " + check.dictionary_note;
}

// The one place where a decoded file is accepted under its stored name or
// thrown away. It is kept only when every byte was decoded and the filter
// could restore it; the commit then never replaces an existing file.
ExtractionOutcome settle_output(PendingFile& pending, const Filter& filter,
                                const std::string& name, const StoredFileCheck& check) {
  if (filter.unrestorable) {
    pending.discard();
    std::printf("not restored\n");
    report(name,
           "cannot be restored (its dictionary is missing or its data is damaged), not extracted");
    return ExtractionOutcome::refused;
  }
  if (filter.data_ended) {
    pending.discard();
    report(name, damaged_text);
    return ExtractionOutcome::refused;
  }
  if (filter.checksum_failed) {
    pending.discard();
    report(name, ("damaged (its checksum does not hold), not extracted" + damage_hint(check)).c_str());
    return ExtractionOutcome::refused;
  }
  if (!pending.commit(attributes_of(check.record))) {
    report_name_error(name);
    return ExtractionOutcome::refused;
  }
  return ExtractionOutcome::done;
}

}  // namespace

ExtractionOutcome extract_one(CoderStream& coder, ExtractionRoot& root, const std::string& name,
                              int32_t size, const StoredFileCheck& check) {
  if (coder.read_past_end()) {
    // An earlier file already used up the archive: nothing is decoded.
    std::printf("damaged    \n");
    report(name, damaged_text);
    return ExtractionOutcome::refused;
  }
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
  if (check.record != nullptr) filter->expected_checksum = check.record->checksum;
  ExtractionTarget target = root.place(name);
  switch (target.placement) {
    case Placement::extract:
      filter->extract_file(target.pending.output(), size);
      return settle_output(target.pending, *filter, name, check);
    case Placement::compare:
      filter->compare_file(target.existing, size);
      if (filter->data_ended) {
        report(name, "damaged (its stored data ends early), not compared");
        return ExtractionOutcome::refused;
      }
      if (filter->checksum_failed) {
        report(name, ("damaged (its checksum does not hold), not compared" +
                      damage_hint(check)).c_str());
        return ExtractionOutcome::refused;
      }
      return filter->compare_failed ? ExtractionOutcome::refused : ExtractionOutcome::done;
    default:
      report_unplaced(name, target);
      break;
  }
  filter->skip_file(size);
  return ExtractionOutcome::refused;
}

}  // namespace kelzo
