/*
 * Builds chains of pieces from the trailer records, decodes single pieces, and joins the decoded
 * pieces into whole files or refuses them. The chains come first and must outlive the join, which
 * holds a reference to them and recognises its current file by the address of its chain.
 * decode_piece touches no joining state and passes everything on in a DecodedPiece. PieceJoin::add
 * then takes those results in storage order, checks each against the chain's list of places, and
 * finishes a file at the chain's last place; end must follow the final add so that a file still
 * open is refused. A failure leaves the chain current but marked, so its remaining pieces are
 * passed over.
 */
#include "archive/pieces.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive_io.h"
#include "archive/verification.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/xattrs.h"
#include "platform/console_sink.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// A file held in a single piece carries neither flag, so it is both first and last.
bool first_piece(const PieceRecord& piece) { return (piece.flags & piece_continues_previous) == 0; }
bool last_piece(const PieceRecord& piece) { return (piece.flags & piece_continued_next) == 0; }

const char* const first_missing = "its first pieces are missing";
const char* const last_missing = "its last pieces are missing";

// The regular file under name, opened for reading without following a link,
// or not open when there is none (or no root).
File open_existing(ExtractionRoot* root, const std::string& name) {
  LookedAt found;
  if (root == nullptr || !root->look(name, found) || found.kind != LookedAt::Kind::regular_file) return File();
  ParentDirectory parent = root->reach_parent(name, false);
  if (!parent.is_open()) return File();
  // The name may have changed since look(): O_NOFOLLOW refuses a symbolic link put in its place,
  // and O_NONBLOCK keeps the open from waiting for a writer if it is now a FIFO.
  const int fd = ::openat(parent.fd, parent.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return File();
  return File::adopt_descriptor(fd, name, "rb");
}

}  // namespace

// Walks every header line in storage order with at most one open chain. For a file of 10 bytes in
// pieces of 4, 4 and 2, the offsets must be 0, 4 and 8; expected goes 4, 8, 10, and the piece
// flagged last closes the chain because 10 is the whole size.
PieceChains::PieceChains(const std::vector<SegmentExtent>& extents, const std::vector<SegmentContents>& contents) {
  chain_at_.resize(extents.size());
  // An index, not a pointer, because push_back on chains_ may move the elements.
  int open = -1;          // the chain that the next segment's first line must continue
  uint64_t expected = 0;  // where its next piece starts
  // Keeps the first reason found; a chain already broken is only closed.
  auto close_open = [&](const char* why) {
    if (open >= 0 && chains_[open].broken.empty()) chains_[open].broken = why;
    open = -1;
  };
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const bool readable = extents[k].intact && contents[k].ok;
    const std::size_t lines = readable ? contents[k].entries.size() : 0;
    chain_at_[k].assign(lines, -1);
    if (!readable) {
      // A segment that cannot be read may have held the next piece, so the open chain cannot go on
      // past it.
      close_open(last_missing);
      continue;
    }
    for (std::size_t i = 0; i < lines; ++i) {
      const PieceRecord* piece = extents[k].trailer.piece_of(i);
      if (piece == nullptr) {
        close_open(last_missing);
        continue;
      }
      const int32_t size = contents[k].entries[i].size;
      // Name, whole size and offset must all agree; a gap, a repeated piece or a new first piece
      // starts another chain and leaves the open one broken.
      const bool continues = open >= 0 && !first_piece(*piece) && piece->name == chains_[open].name &&
                             piece->whole_size == chains_[open].whole_size && piece->offset == expected;
      if (!continues) {
        close_open(last_missing);
        PieceChain chain;
        chain.name = piece->name;
        chain.whole_size = piece->whole_size;
        // A chain that starts in the middle is still recorded, so that its file is refused under
        // its real name.
        if (!first_piece(*piece) || piece->offset != 0) chain.broken = first_missing;
        chains_.push_back(std::move(chain));
        open = static_cast<int>(chains_.size() - 1);
      }
      PieceChain& chain = chains_[open];
      chain.places.push_back({k, i});
      chain_at_[k][i] = open;
      // A negative size counts as 0 here, since converting it to unsigned would wrap to a huge
      // offset; the test below breaks the chain for it.
      expected = piece->offset + static_cast<uint64_t>(size < 0 ? 0 : size);
      if (size < 0 || expected > chain.whole_size) {
        if (chain.broken.empty()) chain.broken = "its pieces do not make up its size";
      }
      if (last_piece(*piece)) {
        if (chain.broken.empty() && expected != chain.whole_size) chain.broken = "its pieces do not make up its size";
        open = -1;
      }
    }
  }
  close_open(last_missing);
}

// The pointer stays valid as long as the PieceChains object is left unchanged.
const PieceChain* PieceChains::chain_of(std::size_t segment, std::size_t line) const {
  if (segment >= chain_at_.size() || line >= chain_at_[segment].size() || chain_at_[segment][line] < 0)
    return nullptr;
  return &chains_[static_cast<std::size_t>(chain_at_[segment][line])];
}

bool records_pieces(const std::vector<SegmentExtent>& extents) {
  return extents.size() == 1 && extents[0].intact && !extents[0].trailer.pieces.empty();
}

DecodedPiece decode_piece(CoderStream& coder, Job job, ExtractionRoot* root, const PieceRecord& piece,
                          std::size_t line, int32_t size, const StoredFileCheck& check, RunStatus& status) {
  DecodedPiece d;
  d.piece = piece;
  d.line = line;
  d.size = size;
  if (check.record != nullptr) d.record = *check.record;
  if (check.owner != nullptr) d.owner = *check.owner;
  d.xattrs = check.xattrs;
  if (job == Job::test) {
    // A status of its own shows whether this piece failed, whatever earlier files left in the
    // run's status.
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
  // of it (only after the last one may the file be longer), unless the
  // root replaces what is there.
  File existing = root != nullptr && !root->replaces_existing() ? open_existing(root, piece.name) : File();
  if (existing.is_open()) {
    d.compared = true;
    File part = existing.range(static_cast<int64_t>(piece.offset), last_piece(piece) ? -1 : size);
    if (!part.is_open()) fatal_name_error(piece.name);
    filter->compare_file(part, size, static_cast<int64_t>(piece.offset));
    // A mere difference leaves failure empty with ok false, so the join fails the file without
    // printing a second message.
    d.failure = decode_failure(*filter, "compared");
    d.ok = d.failure.empty() && !filter->compare_failed;  // a difference is on its line
    return d;
  }
  d.bytes = File::open_temporary(piece.name);
  if (!d.bytes.is_open()) fatal_system_error("kelzo: temporary file");
  filter->extract_file(d.bytes, size);
  if (filter->unrestorable) thread_console().print("not restored\n");
  d.failure = decode_failure(*filter, "extracted");
  d.ok = d.failure.empty();
  // The join copies from the current position, so the bytes must be back at their start.
  if (d.ok)
    d.bytes.rewind();
  else
    d.bytes.close_unchecked();
  return d;
}

// reported_ is kept, because a name is reported once over the whole run, not once per chain.
void PieceJoin::reset() {
  chain_ = nullptr;
  next_ = 0;
  failed_ = false;
  for_copies_ = false;
  target_ = ExtractionTarget{};
  held_.clear();
}

// Needs a current chain, whose name it reports. The shortfall is noted once per failed chain, even
// where the message is left out because the name was reported before. An empty reason means the
// message has already been printed.
void PieceJoin::fail(const std::string& why, RunStatus& status) {
  // A file is reported once, though more of its pieces come.
  if (!failed_ && std::find(reported_.begin(), reported_.end(), chain_->name) == reported_.end()) {
    if (!why.empty()) report_error(message_name(chain_->name) + ": " + why);
    reported_.push_back(chain_->name);
  }
  if (!failed_) status.note(root_ != nullptr || data_output_ != nullptr ? Shortfall::file_not_extracted
                                                                        : Shortfall::file_damaged);
  failed_ = true;
  if (target_.placement == Placement::extract && target_.pending.is_open()) target_.pending.discard();
  held_.clear();
}

// Order matters: a change of chain fails the old file before reset() forgets it, and a broken
// chain is refused before its name is placed on disk.
std::optional<std::string> PieceJoin::add(std::size_t segment, DecodedPiece d, RunStatus& status) {
  const bool testing = root_ == nullptr && data_output_ == nullptr;
  const std::string not_done = testing ? "" : ", not extracted";
  const PieceChain* chain = chains_.chain_of(segment, d.line);
  if (chain == nullptr) return std::nullopt;  // no piece the trailers record: nothing to join
  const PiecePlace place{segment, d.line};
  if (chain != chain_) {
    if (chain_ != nullptr) fail("damaged (" + std::string(last_missing) + ")" + not_done, status);
    reset();
    chain_ = chain;
    for_copies_ = d.for_copies && copies_ != nullptr;
    if (!chain->broken.empty()) {
      fail("damaged (" + chain->broken + ")" + not_done, status);
    } else if (chain->places.front() != place) {
      fail("damaged (" + std::string(first_missing) + ")" + not_done, status);
    } else if (root_ != nullptr && !for_copies_) {
      target_ = root_->place(chain->name);
      if (target_.placement != Placement::extract && target_.placement != Placement::compare) {
        report_unplaced(chain->name, target_);
        fail("", status);
      }
    }
  } else if (!failed_ && (next_ >= chain->places.size() || chain->places[next_] != place)) {
    fail("damaged (its pieces are missing)" + not_done, status);
  }
  ++next_;
  if (!failed_) {
    if (!d.ok) {
      fail(d.failure, status);  // without a failure, its line says why
    } else if (for_copies_) {
      // The two sides are equal exactly when they disagree: placed for extraction though the piece
      // was compared, or placed for comparison though it was not.
      held_.push_back(std::move(d.bytes));
    } else if (root_ != nullptr && (target_.placement == Placement::extract) == d.compared) {
      // The file came or went between the piece's decoding and its join.
      fail("changed on disk while it was extracted, not extracted", status);
    } else if (root_ != nullptr && target_.placement == Placement::extract) {
      copy_to_end(d.bytes, target_.pending.output());
    } else if (data_output_ != nullptr) {
      held_.push_back(std::move(d.bytes));
    }
  }
  // A failed chain also runs on to its last place, where finishing resets the state.
  if (place != chain->places.back()) return std::nullopt;
  const std::string name = chain->name;
  if (for_copies_) {
    finish_for_copies();
    return std::nullopt;
  }
  // d.bytes may have been moved away by now; finish() reads only the record, owner and attributes.
  if (!finish(d, status)) return std::nullopt;
  return name;
}

// A failed file is neither written nor handed to copies_.
void PieceJoin::finish_for_copies() {
  if (!failed_) {
    if (data_output_ != nullptr) {
      for (int i = 0; i < copies_->copies_of(chain_->name); ++i)
        for (File& piece : held_) {
          piece.rewind();
          copy_to_end(piece, *data_output_);
        }
      copies_->file_done(chain_->name);
    } else {
      File whole = File::open_temporary(chain_->name);
      if (!whole.is_open()) fatal_system_error("kelzo: temporary file");
      // No rewind is needed, as decode_piece left each piece at its start and this is the only
      // pass.
      for (File& piece : held_) copy_to_end(piece, whole);
      whole.rewind();
      copies_->hold(chain_->name, std::move(whole));
    }
  }
  reset();
}

// Returns whether the file is whole under its name. An owner or extended attribute that could not
// be set fails the run but still returns true, since the contents are in place; a failed commit
// returns false.
bool PieceJoin::finish(const DecodedPiece& last, RunStatus& status) {
  bool whole = !failed_;
  if (!failed_ && root_ != nullptr && target_.placement == Placement::extract) {
    const StoredFileRecord* record = last.record ? &*last.record : nullptr;
    const OwnerRecord* owner = last.owner ? &*last.owner : nullptr;
    FileAttributes attributes = attributes_of(record, owner);
    attributes.xattrs = last.xattrs;
    if (!target_.pending.commit(attributes)) {
      report_name_error(chain_->name);
      status.note(Shortfall::file_not_extracted);
      whole = false;
    } else if (target_.pending.owner_error() != 0) {
      report_error(message_name(chain_->name) + ": extracted, but its owner could not be given: " +
                   std::strerror(target_.pending.owner_error()));
      status.note(Shortfall::file_not_extracted);
    } else if (report_xattr_failures(chain_->name, target_.pending.attribute_failures())) {
      status.note(Shortfall::file_not_extracted);
    }
  }
  if (!failed_ && data_output_ != nullptr) {
    // Once for the file itself and once per selected copy: with 2 copies the pieces are written 3
    // times, hence the rewind before each pass.
    const int times = 1 + (copies_ != nullptr ? copies_->copies_of(chain_->name) : 0);
    for (int i = 0; i < times; ++i)
      for (File& piece : held_) {
        piece.rewind();
        copy_to_end(piece, *data_output_);
      }
  }
  reset();
  return whole;
}

// Does nothing when the last chain was finished, and prints nothing more for one that had already
// failed.
void PieceJoin::end(RunStatus& status) {
  if (chain_ == nullptr) return;
  fail(std::string("damaged (") + last_missing + ")" + (root_ == nullptr && data_output_ == nullptr ? "" : ", not extracted"),
       status);
  reset();
}

}  // namespace kelzo
