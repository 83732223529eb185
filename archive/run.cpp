#include "archive/run.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/append.h"
#include "archive/archive_io.h"
#include "archive/copy_extraction.h"
#include "archive/creation.h"
#include "archive/engine.h"
#include "archive/extraction.h"
#include "archive/file_policy.h"
#include "archive/job_choice.h"
#include "format/layout.h"
#include "archive/pieces.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "archive/segment_coding.h"
#include "format/segment_plan.h"
#include "format/segments.h"
#include "format/stored_name.h"
#include "archive/tree_extraction.h"
#include "archive/xattrs.h"
#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "platform/console_sink.h"
#include "platform/extraction_target.h"
#include "platform/file.h"
#include "platform/memory_budget.h"
#include "platform/ordered_pool.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

class Driver {
 public:
  Driver(const Options& options, const RunSettings& settings)
      : options_(options),
        dictionary_(settings.dictionary),
        dictionary_dir_(settings.dictionary_dir),
        append_(settings.append),
        data_output_fd_(settings.data_output),
        progress_(settings.progress_line, settings.on_progress) {
    prepare(engine_);
  }

  RunReport run(Job job) {
    QuietStandardOutput quiet(options_.quiet);
    if (job == Job::create)
      create(quiet);
    else
      read(job, quiet);
    report_.status = status_;
    return std::move(report_);
  }

 private:
  // An engine's lines go where the run's do: standard output, or the sink
  // of the caller's MessagesTo.
  void prepare(StreamEngine& engine) const {
    engine.use_console(thread_console());
    if (!dictionary_dir_.empty()) engine.text.dict_dir = dictionary_dir_;
  }

  // A fresh engine for one segment of several: nothing of another
  // segment's models, coder or transforms, so segments code on threads at
  // once and each comes out as it would alone.
  std::unique_ptr<StreamEngine> fresh_engine() const {
    auto engine = std::make_unique<StreamEngine>();
    prepare(*engine);
    return engine;
  }

  // The threads that code count segments: as many as asked (-j; all cores
  // by default, and never more than there are), at most one per segment,
  // and no more than the memory limit holds at the level's need per thread,
  // which is said when it lowers the count. -O writes the files' bytes in
  // order, on one thread.
  unsigned threads_for(std::size_t count, int level) const {
    if (count <= 1 || options_.to_stdout) return 1;
    const unsigned cores = core_count();
    const unsigned asked =
        options_.threads > 0 ? std::min(static_cast<unsigned>(options_.threads), cores) : 0;
    const unsigned wanted = threads_within(asked, count, 0, 0);
    const uint64_t need = memory_per_stream(level);
    uint64_t limit = options_.memory_limit;
    if (limit == 0) limit = available_memory().value_or(UINT64_MAX);
    const unsigned fit = threads_within(asked, count, need, limit);
    if (fit < wanted)
      report_error("kelzo: " + std::to_string(fit) + (fit == 1 ? " thread" : " threads") + " instead of " +
                   std::to_string(wanted) + ", to stay within " + std::to_string(limit >> 20) +
                   " MiB of memory at level " + std::to_string(level) + " (--memory=SIZE allows more)");
    return fit;
  }

  // Codes segments 0..n-1 on threads, taking each outcome in order here.
  // With workers running, nothing may end the process: a fatal error here
  // (a worker's, played back, or a write of the archive or of a joined
  // file) stops the pool, which joins its threads, and only then ends the
  // run. A worker's own fatal errors come back as a failed outcome.
  template <typename Code, typename Done>
  void run_segments(std::size_t n, unsigned threads, Code code, Done done) {
    if (threads <= 1) {
      run_ordered<SegmentOutcome>(n, threads, threads, code, done, [this] { progress_.redraw(); });
      return;
    }
    auto on_worker = [&](std::size_t k) {
      SegmentOutcome outcome;
      const StreamOutcome ended = run_stream_work([&] { outcome = code(k); });
      if (ended.failed) {
        outcome.failed = true;
        outcome.failure = ended.message;
      }
      return outcome;
    };
    const StreamOutcome ended = run_stream_work(
        [&] { run_ordered<SegmentOutcome>(n, threads, threads, on_worker, done, [this] { progress_.redraw(); }); });
    if (ended.failed) fatal_error(ended.message);
  }

  // ---- Reading ----------------------------------------------------------------

  // Where -O writes: standard output's data, or a duplicate of the
  // caller's descriptor (closed, and so written out, when the run ends).
  File* data_output() {
    if (data_output_fd_ < 0) return &standard_output_data();
    const int fd = ::fcntl(data_output_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fatal_system_error("kelzo: the output descriptor");
    data_output_ = File::adopt_descriptor(fd, "the output", "wb");
    return &data_output_;
  }

  void read(Job job, QuietStandardOutput& quiet) {
    File archive = open_archive_to_read(options_.archive_name);
    if (!archive.is_open()) fatal_name_error(options_.archive_name);
    archive.seek_end();
    const std::vector<SegmentExtent> extents = find_segments(archive, archive.tell());
    Selection selection(options_.select_names ? options_.file_names : std::vector<std::string>(),
                        options_.excludes);
    std::unique_ptr<ExtractionRoot> root;
    SegmentJob segment;
    segment.job = job;
    segment.progress = &progress_;
    segment.options = &options_;
    segment.selection = &selection;
    segment.root = &root;
    if (options_.to_stdout) segment.data_output = data_output();
    // An archive of one segment is read as it always was; one that records
    // pieces is what is left of an archive of several, whose files in
    // pieces are joined or refused as there.
    if (extents.size() == 1 && !records_pieces(extents)) {
      archive.rewind();
      segment.archive = &archive;
      segment.label = options_.archive_name;
      segment.engine = &engine_;
      take(code_segment(segment));
    } else {
      read_segments(archive, extents, segment);
    }
    if (job == Job::extract && options_.names_on_command_line() && !options_.select_names)
      thread_console().print("No more files to extract\n");
    progress_.finish();
    quiet.end();
    archive.close();
    data_output_.close();
    report_.total_size = decoded_size_;
    report_.archive_size = archive_size_;
    std::vector<std::string>& closing = report_.closing_reports;
    closing = damage_reports_;
    for (const std::string& name : selection.unmatched()) {
      closing.push_back(printable(name) + ": not found in archive");
      status_.note(Shortfall::name_not_found);
    }
    closing.insert(closing.end(), closing_reports_.begin(), closing_reports_.end());
  }

  // An archive of several segments: each decoded on its own, in order, with
  // the pieces of a file joined across them. With -x, only the segments
  // that hold a selected file are decoded, and the statistics count only
  // those.
  void read_segments(File& archive, const std::vector<SegmentExtent>& extents, SegmentJob segment) {
    const std::size_t n = extents.size();
    std::vector<SegmentContents> contents;
    std::vector<bool> needed;
    int64_t progress_total = 0;
    for (const SegmentExtent& extent : extents) {
      File view = archive.range(extent.start, extent.length);
      if (!view.is_open()) fatal_name_error(options_.archive_name);
      contents.push_back(read_segment_contents(view, extent));
    }
    // The last copy of a name wins: per segment, the names a later intact
    // segment stores again (an append), which extraction passes over.
    std::vector<std::set<std::string>> replaced(n);
    {
      std::set<std::string> later;
      for (std::size_t k = n; k-- > 0;) {
        replaced[k] = later;
        if (!extents[k].intact || !contents[k].ok) continue;
        // A piece that continues a file is the same copy as its first piece.
        for (std::size_t i = 0; i < contents[k].real_names.size(); ++i) {
          const PieceRecord* piece = extents[k].trailer.piece_of(i);
          if (piece == nullptr || (piece->flags & piece_continues_previous) == 0)
            later.insert(contents[k].real_names[i]);
        }
      }
    }
    // The tree (the last trailer that records one), with its copies of
    // stored files: a segment that holds what a selected copy repeats is
    // decoded too.
    const Trailer* tree_records = nullptr;
    std::size_t tree_segment = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (extents[k].intact && !extents[k].trailer.tree.empty()) {
        tree_records = &extents[k].trailer;
        tree_segment = k;
      }
    std::set<std::string> stored_after;
    for (std::size_t k = tree_segment + 1; tree_records != nullptr && k < n; ++k)
      if (contents[k].ok) stored_after.insert(contents[k].real_names.begin(), contents[k].real_names.end());
    std::unique_ptr<CopyExtraction> copies =
        std::make_unique<CopyExtraction>(tree_records, segment.selection, &stored_after,
                                         options_.xattrs ? &options_ : nullptr);
    if (copies->empty()) copies.reset();
    segment.copies = copies.get();
    for (std::size_t k = 0; k < n; ++k) {
      bool need = !options_.select_names || !contents[k].ok;
      for (const std::string& name : contents[k].real_names)
        if ((segment.selection->selects(name) || (copies && copies->copies_of(name) > 0)) &&
            replaced[k].count(name) == 0)
          need = true;
      needed.push_back(need);
      if (need)
        for (const HeaderEntry& entry : contents[k].entries) progress_total += entry.size;
    }
    progress_.start(progress_total, !options_.quiet);
    segment.whole_archive = false;
    segment.progress_started = true;
    segment.pieces_handed_back = true;
    // Where files go, opened once before any segment is decoded; the tree
    // (the last trailer that records one) is made once every segment is done.
    if (segment.job == Job::extract && segment.data_output == nullptr) *segment.root = open_extraction_root(options_);
    std::unique_ptr<TreeExtraction> tree;
    if (*segment.root) {
      tree = std::make_unique<TreeExtraction>(tree_records, **segment.root, segment.selection,
                                              options_.xattrs ? &options_ : nullptr);
      segment.tree_extraction = tree.get();
    }
    int level = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (needed[k] && contents[k].ok && contents[k].level > level) level = contents[k].level;
    const unsigned threads = threads_for(n, level);
    // The files in pieces: whether each is whole is known from the trailers
    // before anything is decoded; decoded pieces are joined in order here.
    const PieceChains chains(extents, contents);
    PieceJoin join(chains, segment.root->get(), segment.data_output, copies.get());
    auto joined = [&](std::size_t k, DecodedPiece piece) {
      // A piece compared whole whose bytes differ: the file's hard links say so.
      const bool differs = piece.compared && !piece.ok && piece.failure.empty();
      const std::string name = piece.piece.name;
      const std::optional<std::string> whole = join.add(k, std::move(piece), status_);
      if (whole && tree) tree->file_done(*whole);
      if (whole && copies) copies->file_done(*whole);
      if (differs && tree) tree->file_differs(name);
    };
    auto untrusted = [&](std::size_t k) {
      const SegmentExtent& extent = extents[k];
      return !extent.intact && (extent.end_state == TrailerState::damaged ||
                                (extent.end_state == TrailerState::absent && k > 0));
    };
    auto code = [&](std::size_t k) {
      const SegmentExtent& extent = extents[k];
      SegmentOutcome outcome;
      // What the statistics count of a segment that is not decoded.
      auto counted_whole = [&](int64_t archive_size) {
        for (const HeaderEntry& entry : contents[k].entries)
          outcome.total_size = add_wrapping(outcome.total_size, entry.size);
        outcome.archive_size = archive_size;
      };
      if (!needed[k]) return outcome;
      const std::string label = segment_label(options_.archive_name, k + 1, n);
      if (untrusted(k)) {
        auto console = std::make_unique<BufferedSink>();
        {
          MessagesTo messages(*console);
          pass_untrusted(label, segment, contents[k], k + 1 == n && extent.end_state == TrailerState::absent, outcome);
        }
        outcome.console = std::move(console);
        counted_whole(extent.length);
        return outcome;
      }
      File view = archive.range(extent.start, extent.length);
      if (!view.is_open()) fatal_name_error(options_.archive_name);
      const std::unique_ptr<StreamEngine> engine = fresh_engine();
      SegmentJob job = segment;
      job.archive = &view;
      job.label = label;
      job.engine = engine.get();
      if (!replaced[k].empty()) job.replaced = &replaced[k];
      // -O decodes on this thread and writes a joined file in its place.
      if (segment.data_output != nullptr) job.take_piece = [&, k](DecodedPiece piece) { joined(k, std::move(piece)); };
      outcome = threads > 1 ? code_segment_on_worker(job) : code_segment(job);
      if (outcome.refused) counted_whole(extent.length);
      return outcome;
    };
    auto done = [&](std::size_t k, SegmentOutcome outcome) {
      play_back(outcome);
      for (DecodedPiece& piece : outcome.pieces) joined(k, std::move(piece));
      if (outcome.refused) join.end(status_);
      for (const std::string& name : outcome.files_done) {
        if (tree) tree->file_done(name);
        if (copies) copies->file_done(name);
      }
      if (tree)
        for (const std::string& name : outcome.files_differing) tree->file_differs(name);
      if (copies)
        for (auto& [name, bytes] : outcome.held) copies->hold(name, std::move(bytes));
      take(outcome);
    };
    // A finished segment waits for the earlier ones with its pieces in
    // temporary files; a few may run ahead of the one the output waits for.
    run_segments(n, threads, code, done);
    join.end(status_);
    if (tree) {
      tree->make_copies(copies.get());
      tree->finish(status_);
    }
    if (copies) copies->finish(segment.job, segment.data_output != nullptr, status_);
  }

  // A segment whose trailer is damaged or missing among others: its files
  // cannot be trusted, so none is decoded; each has its line, as a damaged
  // file has, and the segment is reported once. At the archive's end with
  // no trailer at all (unfinished), it is what an append that did not
  // finish leaves, and is named so.
  static void pass_untrusted(const std::string& label, const SegmentJob& segment,
                             const SegmentContents& contents, bool unfinished, SegmentOutcome& outcome) {
    const Job job = segment.job;
    const char* word = job == Job::test ? "damaged" : "damaged    ";
    for (const HeaderEntry& entry : contents.entries) {
      if (job == Job::extract && segment.options->select_names && !segment.selection->selects(entry.name))
        continue;
      thread_console().print("%ld\t%s: %s\n", static_cast<long>(entry.size), printable(entry.name).c_str(),
                             word);
    }
    const std::string not_read = std::string(job == Job::test ? "tested" : "extracted");
    if (unfinished)
      report_error(printable(label) +
                   ": no intact segment at the archive's end (an append that did not finish, or a segment "
                   "cut short); " +
                   (contents.entries.empty() ? "passed over" : "its files cannot be trusted and are not " + not_read));
    else
      report_error(printable(label) + ": " +
                   (contents.ok ? "its trailer is damaged or missing; its files cannot be trusted and are not " +
                                      not_read
                                : std::string("not a kelzo archive, or its header has no end")));
    outcome.status.note(Shortfall::trailer_damaged);
    if (!contents.entries.empty()) outcome.status.note(Shortfall::file_damaged);
  }

  void take(const SegmentOutcome& outcome) {
    status_.merge(outcome.status);
    total_size_ += outcome.total_size;
    decoded_size_ += outcome.decoded_size;
    archive_size_ += outcome.archive_size;
    damage_reports_.insert(damage_reports_.end(), outcome.damage_reports.begin(),
                           outcome.damage_reports.end());
    closing_reports_.insert(closing_reports_.end(), outcome.closing_reports.begin(),
                            outcome.closing_reports.end());
  }

  // ---- Creating ---------------------------------------------------------------

  // The size the files are cut to: none (one segment, unless the size limit
  // makes more) unless a cut is asked for, then the one given or the
  // level's default. Never the threads' count, the cores or the memory.
  // (A fuzzing build's small tables have a shorter history; the cut is the
  // same in every build.)
#if !(defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES)
  static_assert(default_segment_size(4) == int64_t{history_units} * mem_unit_of(4) &&
                    default_segment_size(9) == int64_t{history_units} * mem_unit_of(9),
                "a default segment spans the level's history");
#endif
  int64_t segment_size() const {
    if (!options_.cut_asked()) return 0;
    return options_.segment_size > 0 ? options_.segment_size : default_segment_size(level());
  }

  int level() const {
    const int level = options_.level_digit - '0';
    return level < 0 || level > 9 ? fallback_level : level;
  }

  // The plan for the files; a file whose piece names the header cannot hold
  // is not stored, and the rest planned again.
  SegmentPlan plan(std::vector<PlannedFile>& files) {
    for (;;) {
      std::vector<int64_t> sizes;
      for (const PlannedFile& f : files) sizes.push_back(f.size);
      SegmentPlan result =
          plan_segments(sizes, segment_size(), options_.segment_limit);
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
    NewArchive created =
        prepare_new_archive(options_, dictionary_, status_, engine_,
                              append_ ? std::optional<FileIdentity>(append_->identity) : std::nullopt);
    const SegmentPlan segments = plan(created.files);
    // As before the pieces were planned: an archive that would hold no file
    // is not made.
    if (created.files.empty())
      fatal_error(printable(options_.archive_name) +
                  (append_ ? ": no file to store, nothing appended" : ": no file to store, no archive created"));
    const std::size_t n = segments.size();
    // The segments this run codes: all of them, or a shard's share, a
    // contiguous run (segment k goes to share k * shards / n + 1, so the
    // shares differ by one segment at most). A share of no segment would be
    // an archive of no file, which is never made.
    std::size_t first = 0;
    std::size_t end = n;
    if (options_.shards > 0) {
      const std::size_t shards = static_cast<std::size_t>(options_.shards);
      const std::size_t shard = static_cast<std::size_t>(options_.shard);
      if (shards > n)
        fatal_error(printable(options_.archive_name) + ": --shard=" + std::to_string(shard) + "/" +
                    std::to_string(shards) + ": the files make " + std::to_string(n) +
                    (n == 1 ? " segment" : " segments") + ", too few for " + std::to_string(shards) +
                    " shares (give at most " + std::to_string(n) +
                    ", or a smaller --segment-size); no archive created");
      first = ((shard - 1) * n + shards - 1) / shards;
      end = (shard * n + shards - 1) / shards;
    }
    SegmentJob segment;
    segment.job = Job::create;
    segment.progress = &progress_;
    segment.options = &options_;
    if (n > 1) {
      int64_t total = 0;
      for (std::size_t k = first; k < end; ++k)
        for (const SegmentPart& part : segments[k]) total += part.length;
      progress_.start(total, !options_.quiet);
      segment.whole_archive = false;
      segment.progress_started = true;
    }
    // Each segment's header lines, sources and trailer records, planned
    // before any is coded: the pieces of a file are numbered across them.
    struct Planned {
      std::vector<HeaderLine> lines;
      std::vector<SourceFile> sources;
      std::vector<PieceRecord> pieces;
      std::vector<OwnerRecord> owners;
      std::vector<XattrRecord> xattrs;
    };
    std::vector<Planned> planned(n);
    std::vector<int> pieces_done(created.files.size(), 0);
    for (std::size_t k = 0; k < n; ++k) {
      Planned& p = planned[k];
      for (const SegmentPart& part : segments[k]) {
        const PlannedFile& f = created.files[part.file];
        if (created.owners_recorded) p.owners.push_back(f.owner);
        // A file in pieces keeps its extended attributes on its last piece,
        // which its join commits.
        if (part.offset + part.length == f.size) add_xattr_records(p.xattrs, p.lines.size(), f.xattrs);
        if (part.length == f.size) {
          p.lines.push_back({f.stored, f.size});
          p.sources.push_back({f.source});
          continue;
        }
        PieceRecord piece;
        piece.file_index = static_cast<uint32_t>(p.lines.size());
        piece.flags = static_cast<uint8_t>((part.offset > 0 ? piece_continues_previous : 0) |
                                           (part.offset + part.length < f.size ? piece_continued_next : 0));
        piece.offset = static_cast<uint64_t>(part.offset);
        piece.whole_size = static_cast<uint64_t>(f.size);
        piece.name = f.stored;
        p.pieces.push_back(piece);
        p.lines.push_back({piece_name(f.stored, ++pieces_done[part.file]), part.length});
        p.sources.push_back({f.source, part.offset, f.size});
      }
    }
    // The tree entries and their owners go with the last segment (and so
    // with the last shard).
    if (created.owners_recorded)
      planned[n - 1].owners.insert(planned[n - 1].owners.end(), created.tree_owners.begin(),
                                   created.tree_owners.end());
    for (std::size_t i = 0; i < created.tree_xattrs.size(); ++i)
      add_xattr_records(planned[n - 1].xattrs, planned[n - 1].lines.size() + i, created.tree_xattrs[i]);
    const unsigned threads = threads_for(end - first, level());
    auto code = [&](std::size_t k) {
      Planned& p = planned[k];
      SegmentJob job = segment;
      job.sources = &p.sources;
      job.pieces = p.pieces;
      job.owners = p.owners;
      job.xattrs = p.xattrs;
      if (k + 1 == n) job.tree = created.tree;
      // One segment is the archive itself, coded with the engine that chose
      // the storage order. Several are each coded with an engine of their
      // own into a temporary beside the archive, and copied into it in
      // order once the ones before are in.
      job.header_lines = &p.lines;
      if (n == 1) {
        job.label = options_.archive_name;
        job.engine = &engine_;
        job.archive = &created.archive;
        return code_segment(job);
      }
      job.label = segment_label(options_.archive_name, k + 1, n);
      const std::unique_ptr<StreamEngine> engine = fresh_engine();
      job.engine = engine.get();
      auto coded = std::make_unique<File>(options_.archive_on_standard_stream()
                                              ? File::open_temporary("kelzo: temporary file for a segment")
                                              : File::open_temporary_beside(options_.archive_name));
      SegmentOutcome outcome;
      if (!coded->is_open()) {
        outcome.failed = true;
        outcome.failure = "kelzo: temporary file for a segment: " + std::string(std::strerror(errno));
        return outcome;
      }
      job.archive = coded.get();
      outcome = threads > 1 ? code_segment_on_worker(job) : code_segment(job);
      outcome.coded = std::move(coded);
      return outcome;
    };
    auto done = [&](std::size_t, SegmentOutcome outcome) {
      play_back(outcome);
      if (outcome.coded) {
        File& coded = *outcome.coded;
        coded.rewind();
        copy_to_end(coded, created.archive);
        coded.close_unchecked();
      }
      status_.merge(outcome.status);
      total_size_ += outcome.total_size;
      archive_size_ += outcome.archive_size;
    };
    // A finished segment waits in its temporary for the ones before it; a
    // few may run ahead of the one the archive waits for.
    run_segments(
        end - first, threads, [&](std::size_t k) { return code(first + k); },
        [&](std::size_t k, SegmentOutcome outcome) { done(first + k, std::move(outcome)); });
    if (n > 1 && end == n) print_stored_tree(created.tree);
    progress_.finish();
    quiet.end();
    if (append_)
      append_segments(created.archive, *append_);
    else
      deliver_archive(created, created.archive, options_.archive_name);
    report_.total_size = total_size_;
    report_.archive_size = archive_size_;
  }

  const Options& options_;
  const std::optional<FileIdentity> dictionary_;
  const std::string dictionary_dir_;
  const std::optional<AppendTarget> append_;  // --append: the archive the segments go to
  // The engine of an archive that is one segment: its storage order is
  // chosen with the engine that then codes its files.
  StreamEngine engine_;
  const int data_output_fd_;
  File data_output_;  // -O to a descriptor of the caller's: a duplicate
  RunProgress progress_;
  RunStatus status_;
  int64_t total_size_ = 0;
  int64_t decoded_size_ = 0;
  int64_t archive_size_ = 0;
  std::vector<std::string> damage_reports_;
  std::vector<std::string> closing_reports_;
  RunReport report_;
};

}  // namespace

RunReport run_job(Job job, const Options& options, const RunSettings& settings) {
  return Driver(options, settings).run(job);
}

}  // namespace kelzo

