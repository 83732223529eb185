#include "archive/driver.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive_io.h"
#include "archive/coder_stream.h"
#include "archive/command_line.h"
#include "archive/creation.h"
#include "archive/damage.h"
#include "archive/engine.h"
#include "archive/file_loop.h"
#include "archive/file_policy.h"
#include "archive/job_choice.h"
#include "archive/layout.h"
#include "archive/listing.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "archive/statistics.h"
#include "archive/store_file.h"
#include "archive/trailer.h"
#include "archive/tree_extraction.h"
#include "modelling/numeric.h"
#include "platform/extraction_target.h"
#include "platform/file.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

class Driver {
 public:
  Driver(const Options& options, int64_t start_time, std::optional<FileIdentity> dictionary,
         const std::string& dictionary_dir)
      : options_(options), start_time_(start_time), dictionary_(dictionary) {
    if (!dictionary_dir.empty()) engine_.text.dict_dir = dictionary_dir;
  }

  ExitStatus run(Job job) {
    QuietStandardOutput quiet(options_.quiet);
    File archive = open_archive(job);
    if (job != Job::create) check_trailer(archive, job);
    const int64_t header_pos = read_magic_line(archive);
    const int64_t listed = start_overall_progress(archive, header_pos, !options_.quiet);
    engine_.filters.progress_observer = observe_transfer_progress;
    move_to_coded_stream(job, archive);
    const int64_t coded_start = archive.tell();
    // The models' tables choose their page sizes, and the large context maps
    // whether to pack their buckets, by the size of the input.
    const uint64_t expected_bytes = listed > 0 ? static_cast<uint64_t>(listed) : 0;
    CoderStream coder(job == Job::create ? CoderMode::compress : CoderMode::decompress, archive, level_,
                      engine_, expected_bytes);
    DamageReport damage(coder);
    Selection selection(options_.select_names ? options_.file_names : std::vector<std::string>(),
                        options_.excludes);
    std::unique_ptr<ExtractionRoot> root;
    if (job == Job::extract && !options_.to_stdout) root = open_extraction_root();
    FileChecks checks(status_);
    checks.sources = &new_archive_.sources;
    checks.trailer = &trailer_;
    if (options_.to_stdout) checks.data_output = &standard_output_data();
    if (job != Job::create && trailer_found_.state == TrailerState::intact) {
      checks.records = &trailer_found_.trailer;
      checks.dictionary_note = dictionary_note(trailer_found_.trailer);
      end_at_coded_stream(archive);
    }
    std::unique_ptr<TreeExtraction> tree;
    if (root) tree = std::make_unique<TreeExtraction>(checks.records, *root, &selection);
    checks.tree = tree.get();
    const FileLoopResult files = code_files(job, archive, coder, header_pos, &damage, root.get(),
                                            &selection, checks);
    if (job == Job::create) print_stored_tree(new_archive_.tree);
    // The tree's entries once every file is out (a list cut short leaves them unmade).
    if (tree && !files.list_cut) tree->finish(status_);
    archive.seek(files.data_end);
    coder.flush();
    if (job == Job::extract && options_.names_on_command_line() && !options_.select_names)
      std::printf("No more files to extract\n");
    finish_overall_progress();
    quiet.end();
    archive.seek_end();
    // The statistics count what the layout defines, without the trailer.
    int64_t archive_size = archive.tell();
    if (trailer_found_.state == TrailerState::intact)
      archive_size = static_cast<int64_t>(trailer_found_.trailer.header_length +
                                          trailer_found_.trailer.coded_length);
    if (job == Job::create) finish_archive(archive, coded_start, archive_size);
    print_statistics(job == Job::create, files.total_size, archive_size,
                     clock_milliseconds() - start_time_);
    archive.close();
    const bool damaged = job != Job::create && damage.report(options_.archive_name);
    for (const std::string& name : selection.unmatched()) {
      report_error(printable(name) + ": not found in archive");
      status_.note(Shortfall::name_not_found);
    }
    if (damaged) status_.note(Shortfall::archive_damaged);
    if (job != Job::create && !files.list_cut) check_nothing_follows(files.data_end, archive_size);
    return status_.exit_status();
  }

 private:
  // Extracted files go below the working directory, or the one -C names
  // (the archive's name stays relative to the working directory), opened once.
  std::unique_ptr<ExtractionRoot> open_extraction_root() const {
    const std::string directory = options_.directory.empty() ? "." : options_.directory;
    auto root = std::make_unique<ExtractionRoot>(directory, options_.overwrite);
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
  // against it before anything is written. A damaged header stops the run; a
  // trailer that cannot be read leaves the files unchecked, which the status
  // says.
  void check_trailer(File& archive, Job job) {
    archive.seek_end();
    trailer_found_ = find_trailer(archive, archive.tell());
    const std::string name = printable(options_.archive_name);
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
        status_.note(Shortfall::trailer_damaged);
        break;
      case TrailerState::unknown_version:
        report_error(name + ": trailer of version " + std::to_string(trailer_found_.version) +
                     ", which this kelzo does not know; " + unchecked);
        status_.note(Shortfall::trailer_damaged);
        trailer_found_.state = TrailerState::damaged;
        break;
      case TrailerState::unknown_section:
        report_error(name + ": trailer holds a section \"" + printable(trailer_found_.unknown_tag) +
                     "\", which this kelzo does not know; " + unchecked);
        status_.note(Shortfall::trailer_damaged);
        trailer_found_.state = TrailerState::damaged;
        break;
      case TrailerState::intact: {
        const LayoutCheck layout = check_layout(archive, trailer_found_);
        if (layout == LayoutCheck::header_damaged)
          fatal_error(name + ": " + layout_problem_text(layout) + ", " + nothing);
        if (layout != LayoutCheck::intact) {
          report_error(name + ": " + layout_problem_text(layout));
          status_.note(Shortfall::archive_damaged);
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
    report_error(printable(options_.archive_name) +
                 ": trailer damaged or cut short (bytes follow the coded data but hold no "
                 "trailer); its checks could not be made");
    status_.note(Shortfall::trailer_damaged);
  }

  // The dictionaries the trailer records that differ from the ones the text
  // engine would read now, as a note for the files they damage.
  std::string dictionary_note(const Trailer& trailer) const {
    std::string note;
    for (const DictionaryRecord& d : trailer.dictionaries) {
      uint64_t sum = 0;
      if (dictionary_checksum(engine_.text.find_dict_path(d.name), sum) && sum == d.checksum) continue;
      note += (note.empty() ? "" : ", ") + printable(d.name);
    }
    return note.empty() ? note : "the dictionary " + note + " differs from the one it was stored with";
  }

  // Creating, the header is written to the new archive's temporary.
  File open_archive(Job job) {
    if (job == Job::create) {
      new_archive_ = create_archive_header(options_, dictionary_, status_, engine_);
      return std::move(new_archive_.archive);
    }
    File archive = open_archive_to_read(options_.archive_name);
    if (!archive.is_open()) fatal_name_error(options_.archive_name);
    return archive;
  }

  // After the coder's final byte: at levels 1..9 the three 0xFF bytes a
  // decoder reads past it, then the trailer; the archive is written out and
  // moved to its name (or copied to standard output).
  void finish_archive(File& archive, int64_t coded_start, int64_t coded_end) {
    trailer_.padding = level_ == 0 ? 0 : coded_stream_padding;
    for (int i = 0; i < trailer_.padding; ++i) archive.put(padding_byte);
    trailer_.header_length = static_cast<uint64_t>(coded_start);
    trailer_.header_checksum = header_checksum(archive, coded_start);
    trailer_.coded_length = static_cast<uint64_t>(coded_end - coded_start);
    trailer_.tree = new_archive_.tree;
    trailer_.owners = new_archive_.owners;
    archive.seek_end();
    archive.write_string(encode_trailer(trailer_));
    deliver_archive(new_archive_, archive, options_.archive_name);
  }

  // Reads the magic line and takes the level from it; returns the position
  // of the first header line.
  int64_t read_magic_line(File& archive) {
    std::string line;
    if (!read_line(archive, line) || !is_magic_line(line))
      fatal_error(printable(options_.archive_name) + ": not a kelzo file");
    level_ = level_of_magic_line(line);
    return archive.tell();
  }

  // Puts the archive just after 0x1A, where the coded stream begins.
  void move_to_coded_stream(Job job, File& archive) {
    if (job == Job::create) {
      archive.seek_end();
      return;
    }
    if (!skip_header(archive))
      fatal_error("Archive " + printable(options_.archive_name) + " is incomplete");
  }

  const Options& options_;
  const int64_t start_time_;
  const std::optional<FileIdentity> dictionary_;
  RunStatus status_;
  int level_ = 0;  // the magic line's
  // The one stream's engine: the header's filter choices and the coding both use it.
  StreamEngine engine_;
  NewArchive new_archive_;
  Trailer trailer_;
  FoundTrailer trailer_found_;
};

}  // namespace

ExitStatus run_archiver(int argc, char** argv, const std::string& dictionary_dir) {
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
      return Driver(options, start_time, std::nullopt, dictionary_dir).run(Job::test);
    }
    case Request::run: break;
  }
  Options options = command.options;
  const Job job = choose_job(options);
  // The names are read before anything is written, so a run that would
  // store nothing leaves nothing behind.
  if (job == Job::create) {
    options.file_names = collect_names(options);
    if (options.file_names.empty())
      fatal_error(printable(options.archive_name) + ": no file names given, no archive created");
  }
  // -O writes nothing but the files' bytes, as testing writes nothing.
  const std::optional<FileIdentity> dictionary =
      options.to_stdout ? std::nullopt : write_dictionary_file();
  const bool data_on_stdout =
      options.to_stdout || (job == Job::create && options.archive_on_standard_stream());
  if (data_on_stdout) claim_standard_output();
  const ExitStatus status = Driver(options, start_time, dictionary, dictionary_dir).run(job);
  if (data_on_stdout) release_standard_output();
  return status;
}

}  // namespace kelzo
