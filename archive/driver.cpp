#include "archive/driver.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/command_line.h"
#include "archive/creation.h"
#include "archive/file_policy.h"
#include "archive/job_choice.h"
#include "archive/layout.h"
#include "archive/listing.h"
#include "archive/pieces.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "archive/segment_coding.h"
#include "archive/segment_plan.h"
#include "archive/segments.h"
#include "archive/statistics.h"
#include "archive/stored_name.h"
#include "modelling/coding_state.h"
#include "platform/extraction_target.h"
#include "platform/file.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

class Driver {
 public:
  Driver(const Options& options, int64_t start_time, std::optional<FileIdentity> dictionary)
      : options_(options), start_time_(start_time), dictionary_(dictionary) {}

  ExitStatus run(Job job) {
    QuietStandardOutput quiet(options_.quiet);
    if (job == Job::create)
      create(quiet);
    else
      read(job, quiet);
    return status_.exit_status();
  }

 private:
  // ---- Reading ----------------------------------------------------------------

  void read(Job job, QuietStandardOutput& quiet) {
    File archive = File::open_read(options_.archive_name);
    if (!archive.is_open()) fatal_name_error(options_.archive_name);
    archive.seek_end();
    const std::vector<SegmentExtent> extents = find_segments(archive, archive.tell());
    Selection selection = options_.select_names ? Selection(options_.file_names) : Selection();
    std::unique_ptr<ExtractionRoot> root;
    SegmentJob segment;
    segment.job = job;
    segment.options = &options_;
    segment.selection = &selection;
    segment.root = &root;
    if (extents.size() == 1) {
      archive.rewind();
      segment.archive = &archive;
      segment.label = options_.archive_name;
      take(code_segment(segment));
    } else {
      read_segments(archive, extents, segment);
    }
    if (job == Job::extract && options_.names_on_command_line() && !options_.select_names)
      std::printf("No more files to extract\n");
    finish_overall_progress();
    quiet.end();
    print_statistics(false, total_size_, archive_size_, clock_milliseconds() - start_time_);
    archive.close();
    for (const std::string& report : damage_reports_) report_error(report);
    for (const std::string& name : selection.unmatched()) {
      report_error(printable(name) + ": not found in archive");
      status_.note(Shortfall::name_not_found);
    }
    for (const std::string& report : closing_reports_) report_error(report);
  }

  // An archive of several segments: each decoded on its own, in order, with
  // the pieces of a file joined across them. With -x, only the segments
  // that hold a selected file are decoded; the statistics still count them
  // all, as one solid pass would.
  void read_segments(File& archive, const std::vector<SegmentExtent>& extents, SegmentJob segment) {
    const std::size_t n = extents.size();
    std::vector<SegmentContents> contents;
    std::vector<bool> needed;
    int64_t progress_total = 0;
    for (const SegmentExtent& extent : extents) {
      File view = archive.range(extent.start, extent.length);
      if (!view.is_open()) fatal_name_error(options_.archive_name);
      contents.push_back(read_segment_contents(view, extent));
      bool need = !options_.select_names || !contents.back().ok;
      for (const std::string& name : contents.back().real_names)
        if (segment.selection->selects(name)) need = true;
      needed.push_back(need);
      if (need)
        for (const HeaderEntry& entry : contents.back().entries) progress_total += entry.size;
    }
    start_overall_progress_total(progress_total, !options_.quiet);
    PieceJoin join;
    segment.join = &join;
    segment.whole_archive = false;
    segment.progress_started = true;
    auto code = [&](std::size_t k) {
      const SegmentExtent& extent = extents[k];
      SegmentOutcome outcome;
      // What the statistics count of a segment that is not decoded.
      auto counted_whole = [&](int64_t archive_size) {
        for (const HeaderEntry& entry : contents[k].entries)
          outcome.total_size = add_wrapping(outcome.total_size, entry.size);
        outcome.archive_size = archive_size;
      };
      if (!needed[k]) {
        counted_whole(extent.intact ? static_cast<int64_t>(extent.trailer.header_length +
                                                           extent.trailer.coded_length)
                                    : extent.length);
        return outcome;
      }
      // The pieces of a segment without an intact trailer cannot be known,
      // and a segment whose first line continues no file ends the one joined.
      const PieceRecord* first = extent.intact ? extent.trailer.piece_of(0) : nullptr;
      if (first == nullptr || (first->flags & piece_continues_previous) == 0) join.end(outcome.status);
      const std::string label = segment_label(options_.archive_name, k + 1, n);
      if (!extent.intact && (extent.end_state == TrailerState::damaged ||
                             (extent.end_state == TrailerState::absent && k > 0))) {
        pass_untrusted(label, segment, contents[k], outcome);
        counted_whole(extent.length);
        return outcome;
      }
      File view = archive.range(extent.start, extent.length);
      if (!view.is_open()) fatal_name_error(options_.archive_name);
      start_fresh_engine();
      SegmentJob job = segment;
      job.archive = &view;
      job.label = label;
      outcome = code_segment(job);
      if (outcome.refused) {
        join.end(outcome.status);
        counted_whole(extent.length);
      }
      return outcome;
    };
    run_segments(n, code, [&](std::size_t, const SegmentOutcome& outcome) { take(outcome); });
    join.end(status_);
  }

  // A segment whose trailer is damaged or missing among others: its files
  // cannot be trusted, so none is decoded; each has its line, as a damaged
  // file has, and the segment is reported once.
  static void pass_untrusted(const std::string& label, const SegmentJob& segment,
                             const SegmentContents& contents, SegmentOutcome& outcome) {
    const Job job = segment.job;
    const char* word = job == Job::test ? "damaged" : "damaged    ";
    for (const HeaderEntry& entry : contents.entries) {
      if (job == Job::extract && segment.options->select_names && !segment.selection->selects(entry.name))
        continue;
      std::printf("%ld\t%s: %s\n", static_cast<long>(entry.size), printable(entry.name).c_str(), word);
    }
    report_error(printable(label) + ": " +
                 (contents.ok ? "its trailer is damaged or missing; its files cannot be trusted and are not " +
                                    std::string(job == Job::test ? "tested" : "extracted")
                              : std::string("not a kelzo archive, or its header has no end")));
    outcome.status.note(Shortfall::trailer_damaged);
    if (!contents.entries.empty()) outcome.status.note(Shortfall::file_damaged);
  }

  void take(const SegmentOutcome& outcome) {
    status_.merge(outcome.status);
    total_size_ += outcome.total_size;
    archive_size_ += outcome.archive_size;
    damage_reports_.insert(damage_reports_.end(), outcome.damage_reports.begin(),
                           outcome.damage_reports.end());
    closing_reports_.insert(closing_reports_.end(), outcome.closing_reports.begin(),
                            outcome.closing_reports.end());
  }

  // ---- Creating ---------------------------------------------------------------

  // The segments the files are cut into: one below the size limit unless -j
  // asks for more; past it, as many as threads would run, or more.
  int wanted_segments(const std::vector<int64_t>& sizes) const {
    int64_t total = 0;
    bool one_too_large = false;
    for (int64_t size : sizes) {
      total += size;
      if (size >= options_.segment_limit) one_too_large = true;
    }
    if (options_.threads < 0 && total < options_.segment_limit && !one_too_large) return 1;
    if (options_.threads > 0) return options_.threads;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }

  // The plan for the files; a file whose piece names the header cannot hold
  // is not stored, and the rest planned again.
  SegmentPlan plan(std::vector<PlannedFile>& files) {
    for (;;) {
      std::vector<int64_t> sizes;
      for (const PlannedFile& f : files) sizes.push_back(f.size);
      SegmentPlan result =
          plan_segments(sizes, wanted_segments(sizes), options_.segment_size, options_.segment_limit);
      std::vector<bool> refused(files.size(), false);
      bool any = false;
      for (const auto& parts : result)
        for (const SegmentPart& part : parts) {
          const PlannedFile& f = files[part.file];
          if (part.length == f.size || refused[part.file]) continue;
          if (!fits_header_line(part.length, piece_name(f.stored, 1000000))) {
            report_error(printable(f.source) +
                         ": name too long for the archive header when stored in pieces, not stored");
            status_.note(Shortfall::name_not_stored);
            refused[part.file] = any = true;
          }
        }
      if (!any) return result;
      std::vector<PlannedFile> kept;
      for (std::size_t i = 0; i < files.size(); ++i)
        if (!refused[i]) kept.push_back(std::move(files[i]));
      files = std::move(kept);
    }
  }

  void create(QuietStandardOutput& quiet) {
    NewArchive created = create_archive_header(options_, dictionary_, status_);
    const SegmentPlan segments = plan(created.files);
    SegmentJob segment;
    segment.job = Job::create;
    segment.options = &options_;
    if (segments.size() > 1) {
      int64_t total = 0;
      for (const PlannedFile& f : created.files) total += f.size;
      start_overall_progress_total(total, !options_.quiet);
      segment.whole_archive = false;
      segment.progress_started = true;
    }
    std::vector<int> pieces_done(created.files.size(), 0);
    int64_t base = 0;  // where the next segment starts in the archive
    auto code = [&](std::size_t k) {
      std::vector<HeaderLine> lines;
      std::vector<SourceFile> sources;
      SegmentJob job = segment;
      for (const SegmentPart& part : segments[k]) {
        const PlannedFile& f = created.files[part.file];
        if (part.length == f.size) {
          lines.push_back({f.stored, f.size});
          sources.push_back({f.source});
          continue;
        }
        PieceRecord piece;
        piece.file_index = static_cast<uint32_t>(lines.size());
        piece.flags = static_cast<uint8_t>((part.offset > 0 ? piece_continues_previous : 0) |
                                           (part.offset + part.length < f.size ? piece_continued_next : 0));
        piece.offset = static_cast<uint64_t>(part.offset);
        piece.whole_size = static_cast<uint64_t>(f.size);
        piece.name = f.stored;
        job.pieces.push_back(piece);
        lines.push_back({piece_name(f.stored, ++pieces_done[part.file]), part.length});
        sources.push_back({f.source, part.offset, f.size});
      }
      // One segment is the archive itself; several are each written in
      // their place in it, one after another.
      File view;
      File* out = &created.archive;
      if (segments.size() > 1) {
        view = created.archive.range(base, -1, true);
        if (!view.is_open()) fatal_name_error(options_.archive_name);
        out = &view;
        start_fresh_engine();
        job.label = segment_label(options_.archive_name, k + 1, segments.size());
      } else {
        job.label = options_.archive_name;
      }
      write_segment_header(*out, options_.level_digit, lines);
      job.archive = out;
      job.sources = &sources;
      const SegmentOutcome outcome = code_segment(job);
      if (segments.size() > 1) {
        view.seek_end();
        base += view.tell();
        view.close();
      }
      return outcome;
    };
    run_segments(segments.size(), code, [&](std::size_t, const SegmentOutcome& outcome) {
      status_.merge(outcome.status);
      total_size_ += outcome.total_size;
      archive_size_ += outcome.archive_size;
    });
    finish_overall_progress();
    quiet.end();
    created.archive.close();
    if (!created.target.commit()) fatal_name_error(options_.archive_name);
    print_statistics(true, total_size_, archive_size_, clock_milliseconds() - start_time_);
  }

  const Options& options_;
  const int64_t start_time_;
  const std::optional<FileIdentity> dictionary_;
  RunStatus status_;
  int64_t total_size_ = 0;
  int64_t archive_size_ = 0;
  std::vector<std::string> damage_reports_;
  std::vector<std::string> closing_reports_;
};

}  // namespace

ExitStatus run_archiver(int argc, char** argv) {
  reserve_standard_descriptors();
  const int64_t start_time = clock_milliseconds();
  init_modelling_tables();
  const CommandLine command = parse_command_line(argc, argv);
  switch (command.request) {
    case Request::usage: print_usage(); return ExitStatus::success;
    case Request::help: print_help(); return ExitStatus::success;
    case Request::version: print_version(); return ExitStatus::success;
    case Request::list: return list_archive(command.options);
    case Request::test: {
      // Nothing is written, the dictionary file included.
      Options options = command.options;
      options.extract_only = true;
      choose_job(options);
      return Driver(options, start_time, std::nullopt).run(Job::test);
    }
    case Request::run: break;
  }
  const Job job = choose_job(command.options);
  const std::optional<FileIdentity> dictionary = write_dictionary_file();
  return Driver(command.options, start_time, dictionary).run(job);
}

}  // namespace kelzo
