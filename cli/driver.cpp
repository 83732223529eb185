#include "cli/driver.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "archive/append.h"
#include "archive/archive_io.h"
#include "archive/creation.h"
#include "archive/job_choice.h"
#include "archive/listing.h"
#include "archive/run.h"
#include "cli/command_line.h"
#include "cli/run_setup.h"
#include "cli/statistics.h"
#include "modelling/numeric.h"
#include "platform/file.h"
#include "platform/new_file.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// Runs the job, then prints the statistics line and what follows it.
ExitStatus run_and_report(Job job, const Options& options, const RunSettings& settings, int64_t start_time) {
  const RunReport report = run_job(job, options, settings);
  // Fixed text: the format's own statistics line.
  print_statistics(job == Job::create, report.total_size, report.archive_size, clock_milliseconds() - start_time);
  for (const std::string& line : report.closing_reports) report_error(line);
  return report.status.exit_status();
}

}  // namespace

ExitStatus run_archiver(int argc, char** argv, const std::string& dictionary_dir) {
  reserve_standard_descriptors();
  // The program's own: what it leaves half-made goes when it exits or a
  // signal ends it.
  remove_temporaries_at_the_end();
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
      return run_and_report(Job::test, options, {std::nullopt, dictionary_dir, std::nullopt, true, {}}, start_time);
    }
    case Request::run: break;
  }
  Options options = command.options;
  const Job job = choose_job(options);
  // Read here, and passed down as a value: nothing below reads it.
  if (options.reproducible && job == Job::create)
    options.source_date = parse_source_date(std::getenv("SOURCE_DATE_EPOCH"));
  // Checked before any name is read or anything written.
  std::optional<AppendTarget> append;
  if (options.append) append = check_append_target(options);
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
  const ExitStatus status = run_and_report(job, options, {dictionary, dictionary_dir, append, true, {}}, start_time);
  if (data_on_stdout) release_standard_output();
  return status;
}


}  // namespace kelzo
