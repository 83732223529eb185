#include "archive/segment_coding.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/coder_stream.h"
#include "archive/creation.h"
#include "archive/damage.h"
#include "archive/extraction.h"
#include "archive/file_policy.h"
#include "archive/file_loop.h"
#include "archive/reproducible.h"
#include "format/layout.h"
#include "archive/run_console.h"
#include "archive/store_file.h"
#include "archive/run_console.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// A segment of an archive of several that cannot be read at all.
struct SegmentRefused {
  std::string message;
};

class SegmentCoder {
 public:
  explicit SegmentCoder(const SegmentJob& job) : job_(job), options_(*job.options) {}

  SegmentOutcome run() {
    try {
      code();
    } catch (const SegmentRefused& refused) {
      report_error(refused.message);
      outcome_.status.note(Shortfall::archive_damaged);
      outcome_.refused = true;
    }
    return std::move(outcome_);
  }

 private:
  void code() {
    const Job job = job_.job;
    File& archive = *job_.archive;
    StreamEngine& engine = *job_.engine;
    // This segment's part of the run's progress, told by the filters.
    StreamProgress progress(job_.progress);
    struct Listening {
      FilterState& filters;
      ~Listening() { filters.progress_observer = nullptr; }
    } listening{engine.filters};
    engine.filters.progress_observer = &progress;
    if (job == Job::create) write_segment_header(archive, options_.level_digit, *job_.header_lines);
    if (job != Job::create) check_trailer(archive, job);
    const int64_t header_pos = read_magic_line(archive);
    // The models' tables choose their page sizes, and the large context maps
    // whether to pack their buckets, by the size of the input.
    const int64_t listed = job_.progress_started ? listed_total(archive, header_pos)
                                                 : job_.progress->start(archive, header_pos, !options_.quiet);
    const uint64_t expected_bytes = listed > 0 ? static_cast<uint64_t>(listed) : 0;
    move_to_coded_stream(job, archive);
    const int64_t coded_start = archive.tell();
    if (job == Job::extract && job_.data_output == nullptr && job_.root != nullptr && *job_.root == nullptr)
      *job_.root = open_extraction_root(options_);
    if (job != Job::create) {
      // Before the coder's first reads, so that they too end where the
      // coded stream does.
      if (trailer_found_.state == TrailerState::intact) end_at_coded_stream(archive);
      if (trailer_found_.state == TrailerState::absent) report_error(unchecked_notice());
    }
    CoderStream coder(job == Job::create ? CoderMode::compress : CoderMode::decompress, archive, level_,
                      engine, expected_bytes);
    DamageReport damage(coder, length_confirmed_);
    FileChecks checks(outcome_.status);
    checks.progress = &progress;
    checks.sources = job_.sources;
    checks.trailer = &trailer_;
    checks.data_output = job_.data_output;
    checks.replaced = job_.replaced;
    if (options_.xattrs) checks.xattrs = &options_;
    trailer_.pieces = job_.pieces;
    if (job != Job::create && trailer_found_.state == TrailerState::intact) {
      checks.records = &trailer_found_.trailer;
      checks.dictionary_note = dictionary_note(trailer_found_.trailer);
      if (job_.take_piece)
        checks.piece_decoded = job_.take_piece;
      else if (job_.pieces_handed_back)
        checks.piece_decoded = [this](DecodedPiece d) { outcome_.pieces.push_back(std::move(d)); };
    }
    ExtractionRoot* root = job_.root != nullptr ? job_.root->get() : nullptr;
    // The tree of a one-segment archive is made here; in an archive of
    // several the driver makes it once every segment is done.
    std::unique_ptr<TreeExtraction> tree;
    if (job_.tree_extraction != nullptr) {
      checks.tree = job_.tree_extraction;
      checks.files_done = &outcome_.files_done;
      checks.files_differing = &outcome_.files_differing;
    } else if (root != nullptr && job_.whole_archive) {
      tree = std::make_unique<TreeExtraction>(checks.records, *root, job_.selection,
                                              options_.xattrs ? &options_ : nullptr);
      checks.tree = tree.get();
    }
    // The copies of stored files: the driver's in an archive of several,
    // else this segment's own.
    std::unique_ptr<CopyExtraction> copies;
    std::vector<std::pair<std::string, File>> held;
    if (job_.copies != nullptr) {
      checks.copies = job_.copies;
      checks.held = &outcome_.held;
      checks.files_done = &outcome_.files_done;
    } else if (job != Job::create && job_.whole_archive && checks.records != nullptr) {
      copies = std::make_unique<CopyExtraction>(checks.records, job_.selection, nullptr,
                                                options_.xattrs ? &options_ : nullptr);
      if (copies->empty()) {
        copies.reset();
      } else {
        checks.copies = copies.get();
        checks.held = &held;
        checks.files_done = &outcome_.files_done;
      }
    }
    const FileLoopResult files =
        code_files(job, archive, coder, header_pos, &damage, root, job_.selection, checks);
    if (job == Job::create && job_.whole_archive) print_stored_tree(job_.tree);
    if (copies) {
      for (const std::string& name : outcome_.files_done) {
        if (tree) tree->file_done(name);
        copies->file_done(name);
      }
      for (auto& [name, bytes] : held) copies->hold(name, std::move(bytes));
      if (tree) tree->make_copies(copies.get());
    }
    if (tree && !files.list_cut) tree->finish(outcome_.status);
    if (copies && !files.list_cut) copies->finish(job, job_.data_output != nullptr, outcome_.status);
    archive.seek(files.data_end);
    coder.flush();
    archive.seek_end();
    // The statistics count what the layout defines, without the trailer.
    int64_t archive_size = archive.tell();
    if (trailer_found_.state == TrailerState::intact)
      archive_size = static_cast<int64_t>(trailer_found_.trailer.header_length +
                                          trailer_found_.trailer.coded_length);
    if (job == Job::create) finish_segment(archive, coded_start, archive_size);
    outcome_.total_size = files.total_size;
    outcome_.decoded_size = files.decoded_size;
    outcome_.archive_size = archive_size;
    if (job != Job::create) {
      const std::string damaged = damage.message(job_.label);
      if (!damaged.empty()) {
        outcome_.damage_reports.push_back(damaged);
        outcome_.status.note(Shortfall::archive_damaged);
      }
      if (!files.list_cut) check_nothing_follows(files.data_end, archive_size);
    }
  }

  // The sizes the header lists from header_pos on; the archive is left there.
  static int64_t listed_total(File& archive, int64_t header_pos) {
    int64_t total = 0;
    archive.seek(header_pos);
    for (const HeaderEntry& entry : read_file_list(archive)) total += entry.size;
    archive.seek(header_pos);
    return total;
  }

  // An archive without a trailer is decoded unchecked, which is said once,
  // extracting or testing. Other writers of the format make such archives
  // intact, so this alone is no failure; but kelzo always writes a trailer,
  // so one of its own archives without it has lost its end.
  std::string unchecked_notice() const {
    return printable(job_.label) +
           ": no checksums in this archive, so its files cannot be checked (every archive "
           "kelzo writes ends with them: if kelzo wrote this one, it has been cut short)";
  }

  // A problem that ends a run of one segment, and fails only this segment
  // in an archive of several.
  [[noreturn]] void segment_error(const std::string& message) {
    if (job_.whole_archive) fatal_error(message);
    throw SegmentRefused{message};
  }

  // With a trailer that records where the coded stream ends, decoding sees
  // the archive end there: the padding and the trailer are never decoded, a
  // stream that reads further finds the end of the file at once, and the
  // bound on its work (coder_stream.h) holds exactly as without a trailer.
  void end_at_coded_stream(File& archive) {
    const Trailer& t = trailer_found_.trailer;
    if (!archive.end_reads_at(static_cast<int64_t>(t.header_length + t.coded_length)))
      fatal_name_error(options_.archive_name);
  }

  // Extracting or testing: looks for the trailer and checks the header
  // against it before anything is written. A damaged header stops the run
  // (or fails the segment); a trailer that cannot be read leaves the files
  // unchecked, which the status says; a trailer of a version or with a
  // section this kelzo does not know refuses the segment.
  void check_trailer(File& archive, Job job) {
    archive.seek_end();
    trailer_found_ = find_trailer(archive, archive.tell());
    const std::string name = printable(job_.label);
    const std::string unchecked =
        job == Job::test ? "files are decoded unchecked" : "files are extracted unchecked";
    const std::string nothing = job == Job::test ? "nothing tested" : "nothing extracted";
    switch (trailer_found_.state) {
      case TrailerState::absent:
        // Said once the header has been read (unchecked_notice).
        break;
      case TrailerState::damaged:
        report_error(name + ": " + trailer_damaged_text + "; " + unchecked);
        outcome_.status.note(Shortfall::trailer_damaged);
        break;
      case TrailerState::unknown_version:
        segment_error(name + ": trailer " + trailer_found_.unknown +
                      ", which this kelzo does not know; " + nothing);
      case TrailerState::intact: {
        const LayoutCheck layout = check_layout(archive, trailer_found_);
        if (layout == LayoutCheck::header_damaged)
          segment_error(name + ": " + layout_problem_text(layout) + ", " + nothing);
        if (layout != LayoutCheck::intact) {
          report_error(name + ": " + layout_problem_text(layout));
          outcome_.status.note(Shortfall::archive_damaged);
        }
        length_confirmed_ = layout == LayoutCheck::intact || layout == LayoutCheck::longer;
        break;
      }
    }
    archive.rewind();
  }

  // Without a trailer found from the end, the decoder's read position after
  // the last file is where one would begin: an intact coded stream is read
  // exactly 3 bytes past its final byte (levels 1..9), which are the padding
  // kelzo writes, and at level 0 the last file's bytes end it. Nothing after
  // it is an archive without a trailer (another writer's, or a kelzo archive
  // whose trailer was cut off whole); bytes after it are a trailer cut or
  // damaged beyond recognition, whose checks could not be made.
  void check_nothing_follows(int64_t read_end, int64_t archive_size) {
    if (trailer_found_.state != TrailerState::absent || read_end >= archive_size) return;
    outcome_.closing_reports.push_back(
        printable(job_.label) +
        ": trailer damaged or cut short (bytes follow the coded data but hold no "
        "trailer); its checks could not be made");
    outcome_.status.note(Shortfall::trailer_damaged);
  }

  // The dictionaries the trailer records that differ from the ones the text
  // engine would read now, as a note for the files they damage.
  std::string dictionary_note(const Trailer& trailer) const {
    std::string note;
    for (const DictionaryRecord& d : trailer.dictionaries) {
      uint64_t sum = 0;
      if (dictionary_checksum(job_.engine->text.find_dict_path(d.name), sum) && sum == d.checksum)
        continue;
      note += (note.empty() ? "" : ", ") + printable(d.name);
    }
    return note.empty() ? note : "the dictionary " + note + " differs from the one it was stored with";
  }

  // After the coder's final byte: at levels 1..9 the three 0xFF bytes a
  // decoder reads past it, then the trailer.
  void finish_segment(File& archive, int64_t coded_start, int64_t coded_end) {
    trailer_.padding = level_ == 0 ? 0 : coded_stream_padding;
    trailer_.tree = job_.tree;
    trailer_.owners = job_.owners;
    if (options_.reproducible) make_reproducible(trailer_, options_.source_date);
    trailer_.xattrs = job_.xattrs;
    for (int i = 0; i < trailer_.padding; ++i) archive.put(padding_byte);
    trailer_.header_length = static_cast<uint64_t>(coded_start);
    trailer_.header_checksum = header_checksum(archive, coded_start);
    trailer_.coded_length = static_cast<uint64_t>(coded_end - coded_start);
    archive.seek_end();
    archive.write_string(encode_trailer(trailer_));
  }

  // Reads the magic line and takes the level from it; returns the position
  // of the first header line.
  int64_t read_magic_line(File& archive) {
    std::string line;
    // Fixed text: the format's own message.
    if (!read_line(archive, line) || !is_magic_line(line))
      segment_error(printable(job_.label) + ": not a kelzo file");
    level_ = level_of_magic_line(line);
    return archive.tell();
  }

  // Puts the archive just after 0x1A, where the coded stream begins.
  void move_to_coded_stream(Job job, File& archive) {
    if (job == Job::create) {
      archive.seek_end();
      return;
    }
    // Fixed text: the format's own message.
    if (!skip_header(archive)) segment_error("Archive " + printable(job_.label) + " is incomplete");
  }

  const SegmentJob& job_;
  const Options& options_;
  SegmentOutcome outcome_;
  Trailer trailer_;
  FoundTrailer trailer_found_;
  int level_ = 0;  // the magic line's
  // An intact trailer records the coded length, and the archive holds at
  // least that much: decoding that runs past it finds damage, not a cut.
  bool length_confirmed_ = false;
};

}  // namespace

SegmentOutcome code_segment(const SegmentJob& job) { return SegmentCoder(job).run(); }

SegmentOutcome code_segment_on_worker(const SegmentJob& job) {
  auto console = std::make_unique<BufferedSink>();
  SegmentOutcome outcome;
  job.engine->use_console(*console);
  const StreamOutcome ended = run_stream_work([&] {
    MessagesTo messages(*console);
    outcome = code_segment(job);
  });
  outcome.console = std::move(console);
  outcome.failed = ended.failed;
  outcome.failure = ended.message;
  return outcome;
}

void play_back(SegmentOutcome& outcome) {
  if (outcome.console) outcome.console->play_back(thread_console());
  if (outcome.failed) fatal_error(outcome.failure);
}

}  // namespace kelzo
