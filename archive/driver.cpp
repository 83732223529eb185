#include "archive/driver.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/coder_stream.h"
#include "archive/command_line.h"
#include "archive/creation.h"
#include "archive/damage.h"
#include "archive/directory_arguments.h"
#include "archive/file_loop.h"
#include "archive/file_policy.h"
#include "archive/layout.h"
#include "archive/listing.h"
#include "archive/run_console.h"
#include "archive/statistics.h"
#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "platform/extraction_target.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// The history buffer's size in memory units: 512 KiB at level 0, 8 MiB at
// level 4, 256 MiB at level 9.
constexpr uint32_t history_units = 8;

class Driver {
 public:
  Driver(const Options& options, int64_t start_time) : options_(options), start_time_(start_time) {}

  ExitStatus run() {
    QuietStandardOutput quiet(options_.quiet);
    const Job job = File::open_read(options_.archive_name).is_open() ? Job::extract : Job::create;
    File archive = open_archive(job);
    const int64_t header_pos = read_magic_line(archive);
    start_overall_progress(archive, header_pos, !options_.quiet);
    move_to_coded_stream(job, archive);
    CoderStream coder(job == Job::create ? CoderMode::compress : CoderMode::decompress, archive);
    DamageReport damage(coder);
    Selection selection = options_.select_names ? Selection(options_.file_names) : Selection();
    std::unique_ptr<ExtractionRoot> root;
    if (job == Job::extract) root = open_extraction_root();
    const FileLoopResult files =
        code_files(job, archive, coder, header_pos, &damage, root.get(), &selection);
    archive.seek(files.data_end);
    coder.flush();
    if (job == Job::extract && options_.names_on_command_line() && !options_.select_names)
      std::printf("No more files to extract\n");
    finish_overall_progress();
    quiet.end();
    archive.seek_end();
    print_statistics(job == Job::create, files.total_size, archive.tell(),
                     clock_milliseconds() - start_time_);
    archive.close();
    const bool damaged = job == Job::extract && damage.report(options_.archive_name);
    bool unmatched = false;
    for (const std::string& name : selection.unmatched()) {
      report_error(printable_name(name) + ": not found in archive");
      unmatched = true;
    }
    const bool failed = files.file_refused || damaged || unmatched || directory_entries_left_out();
    return failed ? ExitStatus::failure : ExitStatus::success;
  }

 private:
  // Extracted files go below the working directory, or the one -C names
  // (the archive's name stays relative to the working directory), opened once.
  std::unique_ptr<ExtractionRoot> open_extraction_root() const {
    const std::string directory = options_.directory.empty() ? "." : options_.directory;
    auto root = std::make_unique<ExtractionRoot>(directory);
    if (!root->is_open()) fatal_name_error(directory);
    return root;
  }

  // Creating, the header is written and the archive reopened for update.
  File open_archive(Job job) {
    if (job == Job::create) return create_archive_header(options_);
    File archive = File::open_read(options_.archive_name);
    if (!archive.is_open()) fatal_name_error(options_.archive_name);
    return archive;
  }

  // Reads the magic line, sets the level and sizes the history from it;
  // returns the position of the first header line.
  int64_t read_magic_line(File& archive) {
    std::string line;
    if (!read_line(archive, line) || !is_magic_line(line))
      fatal_error(printable_name(options_.archive_name) + ": not a kelzo file");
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
    if (!skip_header(archive))
      fatal_error("Archive " + printable_name(options_.archive_name) + " is incomplete");
  }

  const Options& options_;
  const int64_t start_time_;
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
    case Request::test: fatal_error("kelzo: -t is not available in this build");
    case Request::run: break;
  }
  // -x and -C only extract: a missing archive is an error, found before
  // anything is written.
  if (command.options.extract_only && !File::open_read(command.options.archive_name).is_open())
    fatal_name_error(command.options.archive_name);
  write_dictionary_file();
  return Driver(command.options, start_time).run();
}

}  // namespace kelzo
