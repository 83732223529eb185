#include "archive/file_loop.h"

#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_test.h"
#include "archive/extraction.h"
#include "archive/filter_choice.h"
#include "archive/layout.h"
#include "archive/run_console.h"
#include "archive/store_file.h"
#include "platform/printable.h"

namespace kelzo {

namespace {

// Decodes a file that is not selected, writing nothing and saying nothing:
// the stream is solid, so the files after it need its bytes decoded.
void pass_over_one(CoderStream& coder, int32_t size) {
  QuietStandardOutput silent(true);
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  create_filter(current_filter_kind, coder)->skip_file(size);
}

// The record of the file at index, when the trailer has one.
const StoredFileRecord* record_of(const Trailer* records, std::size_t index) {
  if (records == nullptr || index >= records->files.size()) return nullptr;
  return &records->files[index];
}

// What the trailer says of the file of header line index.
StoredFileCheck stored_check(const FileChecks& checks, std::size_t index) {
  StoredFileCheck check;
  check.record = record_of(checks.records, index);
  check.dictionary_note = checks.dictionary_note;
  return check;
}

}  // namespace

FileLoopResult code_files(Job job, File& archive, CoderStream& coder, int64_t header_pos,
                          DamageReport* damage, ExtractionRoot* root, Selection* selection,
                          FileChecks& checks) {
  std::size_t index = 0;  // of the header line
  FileLoopResult result;
  result.data_end = archive.tell();
  std::string line;
  for (;;) {
    archive.seek(header_pos);
    if (!read_line(archive, line)) break;
    const HeaderEntry entry = parse_header_line(line);
    result.total_size = add_wrapping(result.total_size, entry.size);
    const PieceRecord* piece =
        checks.join != nullptr && checks.records != nullptr ? checks.records->piece_of(index) : nullptr;
    const bool passed_over = job == Job::extract && selection != nullptr &&
                             !selection->selects(piece != nullptr ? piece->name : entry.name);
    if (!passed_over)
      std::printf("%ld\t%s: ", static_cast<long>(entry.size), printable(entry.name).c_str());
    if (ends_file_list(entry.size, result.total_size)) {
      // Creating never writes such a line (the size limit stops it first).
      if (job != Job::create) {
        report_error(list_cut_text(entry, job == Job::test ? "tested" : "extracted"));
        checks.status.note(Shortfall::header_damaged);
      }
      result.list_cut = true;
      break;
    }
    overall_progress_next_file(entry.size);
    header_pos = archive.tell();
    archive.seek(result.data_end);
    if (job == Job::create) {
      store_file(archive, coder, (*checks.sources)[index], entry.size, *checks.trailer,
                 checks.status);
    } else {
      if (damage != nullptr) damage->before_file();
      if (job == Job::test && piece != nullptr) {
        RunStatus piece_status;
        test_one(coder, entry.name, entry.size, stored_check(checks, index), piece_status);
        checks.join->tested(*piece, entry.size, piece_status.exit_status() == ExitStatus::success,
                            checks.status);
        checks.status.merge(piece_status);
      } else if (job == Job::test) {
        test_one(coder, entry.name, entry.size, stored_check(checks, index), checks.status);
      } else if (passed_over) {
        pass_over_one(coder, entry.size);
      } else if (piece != nullptr) {
        checks.join->extract(coder, *root, *piece, entry.size, stored_check(checks, index),
                             checks.status);
      } else if (extract_one(coder, *root, entry.name, entry.size, stored_check(checks, index)) ==
               ExtractionOutcome::refused)
        checks.status.note(Shortfall::file_not_extracted);
      if (damage != nullptr) damage->after_file(entry.name);
    }
    std::fflush(stdout);
    result.data_end = archive.tell();
    ++index;
  }
  return result;
}

}  // namespace kelzo
