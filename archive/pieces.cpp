#include "archive/pieces.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>

#include "archive/archive_io.h"
#include "archive/archive_test.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/console_sink.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

bool first_piece(const PieceRecord& piece) { return (piece.flags & piece_continues_previous) == 0; }
bool last_piece(const PieceRecord& piece) { return (piece.flags & piece_continued_next) == 0; }

// The regular file under name, opened for reading without following a link,
// or not open when there is none (or no root).
File open_existing(ExtractionRoot* root, const std::string& name) {
  LookedAt found;
  if (root == nullptr || !root->look(name, found) || found.kind != LookedAt::Kind::regular_file) return File();
  ParentDirectory parent = root->reach_parent(name, false);
  if (!parent.is_open()) return File();
  const int fd = ::openat(parent.fd, parent.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return File();
  return File::adopt_descriptor(fd, name, "rb");
}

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


DecodedPiece decode_piece(CoderStream& coder, Job job, ExtractionRoot* root, const PieceRecord& piece,
                          int32_t size, const StoredFileCheck& check, RunStatus& status) {
  DecodedPiece d;
  d.piece = piece;
  d.size = size;
  d.check = check;
  if (check.record != nullptr) {
    d.record = *check.record;
    d.check.record = &d.record;
  }
  if (job == Job::test) {
    RunStatus piece_status;
    test_one(coder, piece.name, size, check, piece_status);
    d.ok = piece_status.exit_status() == ExitStatus::success;
    status.merge(piece_status);  // its line and messages say why
    return d;
  }
  if (coder.read_past_end()) {
    thread_console().print("damaged    \n");
    d.failure = "damaged (its stored data ends early), not extracted";
    return d;
  }
  std::unique_ptr<Filter> filter = filter_for_stored_file(coder, check.record);
  // A whole file already there: each piece is compared with its own range
  // of it (only after the last one may the file be longer).
  File existing = open_existing(root, piece.name);
  if (existing.is_open()) {
    d.compared = true;
    File part = existing.range(static_cast<int64_t>(piece.offset), last_piece(piece) ? -1 : size);
    if (!part.is_open()) fatal_name_error(piece.name);
    filter->compare_file(part, size);
    if (filter->data_ended)
      d.failure = "damaged (its stored data ends early), not compared";
    else if (filter->checksum_failed)
      d.failure = "damaged (its checksum does not hold), not compared";
    else
      d.ok = !filter->compare_failed;  // a difference is on its line
    return d;
  }
  d.bytes = File::open_temporary(piece.name);
  if (!d.bytes.is_open()) fatal_system_error("kelzo: temporary file");
  filter->extract_file(d.bytes, size);
  if (filter->unrestorable) {
    thread_console().print("not restored\n");
    d.failure = "cannot be restored (its dictionary is missing or its data is damaged), not extracted";
  } else if (filter->data_ended) {
    d.failure = "damaged (its stored data ends early), not extracted";
  } else if (filter->checksum_failed) {
    d.failure = "damaged (its checksum does not hold), not extracted";
  } else {
    d.ok = true;
    d.bytes.rewind();
    return d;
  }
  d.bytes.close_unchecked();
  return d;
}

void PieceJoin::add(DecodedPiece d, ExtractionRoot* root, RunStatus& status) {
  const PieceRecord& piece = d.piece;
  extracting_ = root != nullptr;
  const bool whole_so_far = take(piece, status);
  if (extracting_ && whole_so_far && first_piece(piece)) {
    target_ = root->place(piece.name);
    if (target_.placement != Placement::extract && target_.placement != Placement::compare) {
      report_unplaced(piece.name, target_);
      status.note(Shortfall::file_not_extracted);
      failed_ = true;
    }
  }
  if (!d.ok) {
    if (!d.failure.empty()) {
      fail(d.failure, status);
    } else {
      failed_ = true;  // its line says so
      if (target_.placement == Placement::extract && target_.pending.is_open()) target_.pending.discard();
    }
  } else if (extracting_ && !failed_ && (target_.placement == Placement::extract) == d.compared) {
    // The file came or went between the piece's decoding and its join.
    fail("changed on disk while it was extracted, not extracted", status);
  } else if (extracting_ && !failed_ && target_.placement == Placement::extract) {
    copy_to_end(d.bytes, target_.pending.output());
  }
  done_ += static_cast<uint64_t>(d.size);
  if (last_piece(piece)) finish(d.check, status);
}

void PieceJoin::finish(const StoredFileCheck& check, RunStatus& status) {
  if (!failed_ && done_ != whole_size_)
    fail(extracting_ ? "damaged (its pieces do not make up its size), not extracted"
                     : "damaged (its pieces do not make up its size)",
         status);
  if (!failed_) given_up_.clear();
  if (!failed_ && extracting_ && target_.placement == Placement::extract &&
      !target_.pending.commit(attributes_of(check.record, check.owner))) {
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
