#include "archive/pieces.h"

#include <cstdio>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

bool first_piece(const PieceRecord& piece) { return (piece.flags & piece_continues_previous) == 0; }
bool last_piece(const PieceRecord& piece) { return (piece.flags & piece_continued_next) == 0; }

}  // namespace

void PieceJoin::fail(const std::string& why, RunStatus& status) {
  // A file given up once is reported once, though more of its pieces come.
  if (!failed_ && name_ != given_up_) {
    report_error(message_name(name_) + ": " + why);
    status.note(extracting_ ? Shortfall::file_not_extracted : Shortfall::file_damaged);
  }
  given_up_ = name_;
  failed_ = true;
  if (target_.placement == Placement::extract && target_.pending.is_open()) target_.pending.discard();
}

bool PieceJoin::take(const PieceRecord& piece, RunStatus& status) {
  const bool carries_on = active_ && !first_piece(piece) && piece.name == name_ &&
                          piece.offset == done_ && piece.whole_size == whole_size_;
  if (carries_on) return true;
  const char* not_done = extracting_ ? "not extracted" : "not whole";
  if (active_) fail(std::string("damaged (its last pieces are missing), ") + not_done, status);
  active_ = true;
  failed_ = false;
  name_ = piece.name;
  whole_size_ = piece.whole_size;
  done_ = piece.offset;
  target_ = ExtractionTarget{};
  if (first_piece(piece)) given_up_.clear();
  if (!first_piece(piece) || piece.offset != 0) {
    fail(std::string("damaged (its first pieces are missing), ") + not_done, status);
    return false;
  }
  return true;
}

void PieceJoin::extract(CoderStream& coder, ExtractionRoot& root, const PieceRecord& piece,
                        int32_t size, const StoredFileCheck& check, RunStatus& status) {
  extracting_ = true;
  const bool whole_so_far = take(piece, status);
  if (whole_so_far && first_piece(piece)) {
    target_ = root.place(piece.name);
    if (target_.placement != Placement::extract && target_.placement != Placement::compare) {
      report_unplaced(piece.name, target_);
      status.note(Shortfall::file_not_extracted);
      failed_ = true;
    }
  }
  if (coder.read_past_end()) {
    std::printf("damaged    \n");
    fail("damaged (its stored data ends early), not extracted", status);
    done_ += static_cast<uint64_t>(size);
    return;
  }
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
  if (check.record != nullptr) filter->expected_checksum = check.record->checksum;
  if (failed_) {
    filter->skip_file(size);
  } else if (target_.placement == Placement::extract) {
    filter->extract_file(target_.pending.output(), size);
    if (filter->unrestorable) {
      std::printf("not restored\n");
      fail("cannot be restored (its dictionary is missing or its data is damaged), not extracted",
           status);
    } else if (filter->data_ended) {
      fail("damaged (its stored data ends early), not extracted", status);
    } else if (filter->checksum_failed) {
      fail("damaged (its checksum does not hold), not extracted", status);
    }
  } else {
    // Each piece against its own range of the existing file; only after
    // the last one may the file be longer.
    File part = target_.existing.range(static_cast<int64_t>(piece.offset), last_piece(piece) ? -1 : size);
    if (!part.is_open()) fatal_name_error(piece.name);
    filter->compare_file(part, size);
    if (filter->data_ended) {
      fail("damaged (its stored data ends early), not compared", status);
    } else if (filter->checksum_failed) {
      fail("damaged (its checksum does not hold), not compared", status);
    } else if (filter->compare_failed) {
      status.note(Shortfall::file_not_extracted);
      failed_ = true;  // the difference is on its line
    }
  }
  done_ += static_cast<uint64_t>(size);
  if (last_piece(piece)) finish(check, status);
}

void PieceJoin::tested(const PieceRecord& piece, int32_t size, bool ok, RunStatus& status) {
  extracting_ = false;
  take(piece, status);
  if (!ok) failed_ = true;  // its line says so
  done_ += static_cast<uint64_t>(size);
  if (last_piece(piece)) finish(StoredFileCheck{}, status);
}

void PieceJoin::finish(const StoredFileCheck& check, RunStatus& status) {
  if (!failed_ && done_ != whole_size_)
    fail(extracting_ ? "damaged (its pieces do not make up its size), not extracted"
                     : "damaged (its pieces do not make up its size)",
         status);
  if (!failed_) given_up_.clear();
  if (!failed_ && extracting_ && target_.placement == Placement::extract &&
      !target_.pending.commit(attributes_of(check.record))) {
    report_name_error(name_);
    status.note(Shortfall::file_not_extracted);
  }
  active_ = false;
  target_ = ExtractionTarget{};
}

void PieceJoin::end(RunStatus& status) {
  if (!active_) return;
  fail(extracting_ ? "damaged (its last pieces are missing), not extracted"
                   : "damaged (its last pieces are missing)",
       status);
  active_ = false;
  target_ = ExtractionTarget{};
}

}  // namespace kelzo
