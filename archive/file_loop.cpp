#include "archive/file_loop.h"

#include <cstdio>
#include <memory>
#include <string>

#include "archive/verification.h"
#include "archive/extraction.h"
#include "archive/filter_choice.h"
#include "format/layout.h"
#include "archive/run_console.h"
#include "archive/store_file.h"
#include "archive/xattrs.h"
#include "platform/console_sink.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// Decodes a file that is not selected, writing nothing and saying nothing:
// the stream is solid, so the files after it need its bytes decoded.
void pass_over_one(CoderStream& coder, int32_t size) {
  StreamEngine& engine = coder.engine;
  ConsoleSink& shown = engine.console();
  engine.use_console(discarding_sink());
  FilterKind& kind = engine.filters.kind;
  kind = filter_kind_of_byte(coder.decompress_byte());
  create_filter(kind, coder)->skip_file(size);
  engine.use_console(shown);
}

// The record of the file at index, when the trailer has one.
const StoredFileRecord* record_of(const Trailer* records, std::size_t index) {
  if (records == nullptr || index >= records->files.size()) return nullptr;
  return &records->files[index];
}

// What the trailer says of the file of header line index, stored as name.
StoredFileCheck stored_check(const FileChecks& checks, std::size_t index, const std::string& name) {
  StoredFileCheck check;
  check.record = record_of(checks.records, index);
  check.dictionary_note = checks.dictionary_note;
  if (checks.records != nullptr && index < checks.records->owners.size())
    check.owner = &checks.records->owners[index];
  check.below_stored_link = checks.tree != nullptr && checks.tree->below_stored_link(name);
  check.xattrs = xattrs_to_restore(checks.xattrs, checks.records, index);
  return check;
}

// A selected file goes below root, or to data_output (-O) when that is set,
// followed there by its copies' bytes.
ExtractionOutcome extract_selected(CoderStream& coder, ExtractionRoot* root, File* data_output,
                                   const HeaderEntry& entry, const StoredFileCheck& check,
                                   DamageReport* damage, int copies) {
  if (data_output != nullptr)
    return extract_to_output(coder, entry.name, entry.size, *data_output, check, 1 + copies);
  return extract_one(coder, *root, entry.name, entry.size, check, damage);
}

// A file not selected that selected copies repeat: decoded without a line
// of its own, its bytes written once per copy (-O) or held for them.
void decode_for_copies(CoderStream& coder, const HeaderEntry& entry, const StoredFileCheck& check,
                       int copies, FileChecks& checks) {
  StreamEngine& engine = coder.engine;
  ConsoleSink& shown = engine.console();
  engine.use_console(discarding_sink());
  bool whole = false;
  if (checks.data_output != nullptr) {
    whole = extract_to_output(coder, entry.name, entry.size, *checks.data_output, check, copies) ==
            ExtractionOutcome::done;
  } else {
    File bytes = decode_to_temporary(coder, entry.name, entry.size, check);
    whole = bytes.is_open();
    if (whole && checks.held != nullptr) checks.held->emplace_back(entry.name, std::move(bytes));
  }
  engine.use_console(shown);
  if (whole && checks.data_output != nullptr && checks.files_done != nullptr)
    checks.files_done->push_back(entry.name);
}

// How many selected copies repeat the file stored as name.
int copies_of(const FileChecks& checks, const std::string& name) {
  return checks.copies != nullptr ? checks.copies->copies_of(name) : 0;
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
    // A piece is selected by its whole file's name, and handed back to be
    // joined with the file's other pieces.
    const PieceRecord* piece =
        checks.piece_decoded && checks.records != nullptr ? checks.records->piece_of(index) : nullptr;
    const std::string& real_name = piece != nullptr ? piece->name : entry.name;
    const bool passed_over =
        job == Job::extract && ((checks.replaced != nullptr && checks.replaced->count(real_name) != 0) ||
                                (selection != nullptr && !selection->selects(real_name)));
    // Fixed text: the format's own start of a file's line.
    if (!passed_over)
      thread_console().print("%ld\t%s: ", static_cast<long>(entry.size), printable(entry.name).c_str());
    if (ends_file_list(entry.size, result.total_size)) {
      // Creating never writes such a line (the size limit stops it first).
      if (job != Job::create) {
        report_error(list_cut_text(entry, job == Job::test ? "tested" : "extracted"));
        checks.status.note(Shortfall::header_damaged);
      }
      result.list_cut = true;
      break;
    }
    if (checks.progress != nullptr) checks.progress->next_file(entry.size);
    header_pos = archive.tell();
    archive.seek(result.data_end);
    if (job == Job::create) {
      store_file(archive, coder, (*checks.sources)[index], entry.size, *checks.trailer,
                 checks.status);
    } else {
      if (damage != nullptr) damage->before_file();
      const int copies = copies_of(checks, real_name);
      const bool for_copies =
          passed_over && copies > 0 && (checks.replaced == nullptr || checks.replaced->count(real_name) == 0);
      if (for_copies && piece != nullptr) {
        StreamEngine& engine = coder.engine;
        ConsoleSink& shown = engine.console();
        engine.use_console(discarding_sink());
        DecodedPiece decoded = decode_piece(coder, job, nullptr, *piece, index, entry.size,
                                            stored_check(checks, index, piece->name), checks.status);
        engine.use_console(shown);
        decoded.for_copies = true;
        checks.piece_decoded(std::move(decoded));
      } else if (for_copies) {
        decode_for_copies(coder, entry, stored_check(checks, index, entry.name), copies, checks);
      } else if (passed_over) {
        pass_over_one(coder, entry.size);
      } else if (piece != nullptr) {
        checks.piece_decoded(decode_piece(coder, job, root, *piece, index, entry.size,
                                          stored_check(checks, index, piece->name), checks.status));
      } else if (job == Job::test) {
        RunStatus tested;
        test_one(coder, entry.name, entry.size, stored_check(checks, index, entry.name), tested);
        checks.status.merge(tested);
        if (checks.copies != nullptr && checks.files_done != nullptr &&
            tested.exit_status() == ExitStatus::success && checks.records != nullptr)
          checks.files_done->push_back(entry.name);
      } else {
        const ExtractionOutcome outcome = extract_selected(coder, root, checks.data_output, entry,
                                                           stored_check(checks, index, entry.name), damage, copies);
        // A file that lacks only an extended attribute is there, for the
        // tree's hard links, and still a shortfall.
        if (outcome != ExtractionOutcome::done) checks.status.note(Shortfall::file_not_extracted);
        if (outcome == ExtractionOutcome::done || outcome == ExtractionOutcome::incomplete) {
          if (checks.files_done != nullptr)
            checks.files_done->push_back(entry.name);
          else if (checks.tree != nullptr)
            checks.tree->file_done(entry.name);
        } else if (outcome == ExtractionOutcome::differs) {
          if (checks.files_differing != nullptr)
            checks.files_differing->push_back(entry.name);
          else if (checks.tree != nullptr)
            checks.tree->file_differs(entry.name);
        }
      }
      // A file cut short by the end of the stored data counts nothing.
      if (!coder.read_past_end()) result.decoded_size += entry.size;
      if (damage != nullptr)
        result.decoded_size -= static_cast<int32_t>(damage->after_file(entry.name, checks.status));
    }
    thread_console().flush();
    result.data_end = archive.tell();
    ++index;
  }
  if (damage != nullptr)
    result.decoded_size -= static_cast<int32_t>(damage->finish(!result.list_cut, checks.status));
  return result;
}

}  // namespace kelzo
