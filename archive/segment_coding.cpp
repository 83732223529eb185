#include "archive/segment_coding.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/coder_stream.h"
#include "archive/damage.h"
#include "archive/file_policy.h"
#include "archive/file_loop.h"
#include "archive/layout.h"
#include "archive/run_console.h"
#include "archive/store_file.h"
#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "models/model_set.h"
#include "platform/printable.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// The history buffer's size in memory units: 512 KiB at level 0, 8 MiB at
// level 4, 256 MiB at level 9.
constexpr uint32_t history_units = 8;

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
    if (job != Job::create) check_trailer(archive, job);
    const int64_t header_pos = read_magic_line(archive);
    if (!job_.progress_started) start_overall_progress(archive, header_pos, !options_.quiet);
    move_to_coded_stream(job, archive);
    const int64_t coded_start = archive.tell();
    CoderStream coder(job == Job::create ? CoderMode::compress : CoderMode::decompress, archive);
    DamageReport damage(coder);
    if (job == Job::extract && job_.root != nullptr && *job_.root == nullptr)
      *job_.root = open_extraction_root();
    FileChecks checks(outcome_.status);
    checks.sources = job_.sources;
    checks.trailer = &trailer_;
    trailer_.pieces = job_.pieces;
    if (job != Job::create && trailer_found_.state == TrailerState::intact) {
      checks.records = &trailer_found_.trailer;
      checks.dictionary_note = dictionary_note(trailer_found_.trailer);
      checks.join = job_.join;
      end_at_coded_stream(archive);
    }
    ExtractionRoot* root = job_.root != nullptr ? job_.root->get() : nullptr;
    const FileLoopResult files =
        code_files(job, archive, coder, header_pos, &damage, root, job_.selection, checks);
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

  // A problem that ends a run of one segment, and fails only this segment
  // in an archive of several.
  [[noreturn]] void segment_error(const std::string& message) {
    if (job_.whole_archive) fatal_error(message);
    throw SegmentRefused{message};
  }

  // Extracted files go below the working directory, or the one -C names
  // (the archive's name stays relative to the working directory), opened once.
  std::unique_ptr<ExtractionRoot> open_extraction_root() const {
    const std::string directory = options_.directory.empty() ? "." : options_.directory;
    auto root = std::make_unique<ExtractionRoot>(directory);
    if (!root->is_open()) fatal_name_error(directory);
    return root;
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
        // An archive of another writer of the format: extraction says nothing.
        if (job == Job::test)
          report_error(name + ": no checksums in this archive; only its decoding is tested");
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
  static std::string dictionary_note(const Trailer& trailer) {
    std::string note;
    for (const DictionaryRecord& d : trailer.dictionaries) {
      uint64_t sum = 0;
      if (dictionary_checksum(word_transform.find_dict_path(d.name), sum) && sum == d.checksum) continue;
      note += (note.empty() ? "" : ", ") + printable(d.name);
    }
    return note.empty() ? note : "the dictionary " + note + " differs from the one it was stored with";
  }

  // After the coder's final byte: at levels 1..9 the three 0xFF bytes a
  // decoder reads past it, then the trailer.
  void finish_segment(File& archive, int64_t coded_start, int64_t coded_end) {
    trailer_.padding = level == 0 ? 0 : coded_stream_padding;
    for (int i = 0; i < trailer_.padding; ++i) archive.put(padding_byte);
    trailer_.header_length = static_cast<uint64_t>(coded_start);
    trailer_.header_checksum = header_checksum(archive, coded_start);
    trailer_.coded_length = static_cast<uint64_t>(coded_end - coded_start);
    archive.seek_end();
    archive.write_string(encode_trailer(trailer_));
  }

  // Reads the magic line, sets the level and sizes the history from it;
  // returns the position of the first header line.
  int64_t read_magic_line(File& archive) {
    std::string line;
    if (!read_line(archive, line) || !is_magic_line(line))
      segment_error(printable(job_.label) + ": not a kelzo file");
    level = level_of_magic_line(line);
    history.set_size(static_cast<int32_t>(history_units * mem_unit()));
    return archive.tell();
  }

  // Puts the archive just after 0x1A, where the coded stream begins.
  void move_to_coded_stream(Job job, File& archive) {
    if (job == Job::create) {
      archive.seek_end();
      return;
    }
    if (!skip_header(archive)) segment_error("Archive " + printable(job_.label) + " is incomplete");
  }

  const SegmentJob& job_;
  const Options& options_;
  SegmentOutcome outcome_;
  Trailer trailer_;
  FoundTrailer trailer_found_;
};

}  // namespace

SegmentOutcome code_segment(const SegmentJob& job) { return SegmentCoder(job).run(); }

void run_segments(std::size_t count, const std::function<SegmentOutcome(std::size_t)>& code,
                  const std::function<void(std::size_t, const SegmentOutcome&)>& done) {
  for (std::size_t k = 0; k < count; ++k) done(k, code(k));
}

void start_fresh_engine() {
  ModelSet::release();
  history.bytes.release();
  history.mask = 0;
  coding_state = CodingState{};
  random32.seed();
  WordTransform& text = word_transform;
  text.text_options = 0;
  text.partial_min = default_partial_min;
  text.corrupted = false;
  text.prev_sh_choice = -1;
  text.main_dict_choice = text.sh_dict_choice = 0;
  text.main_suffix_len = text.sh_suffix_len = 0;
  text.charset_index = 0;
  text.format_value = 3;
  text.current_filter = nullptr;
  current_filter_kind = FilterKind::none;
}

}  // namespace kelzo
