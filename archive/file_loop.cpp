#include "archive/file_loop.h"

#include <cstdio>
#include <memory>
#include <string>

#include "archive/extraction.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/layout.h"
#include "archive/run_console.h"

namespace kelzo {

namespace {

// Codes one file whose header line says size; prints the archive bytes it
// added. A file that can no longer be opened is fatal.
void compress_one(File& archive, CoderStream& coder, const std::string& name, int32_t size,
                  int64_t data_pos) {
  File input = File::open_read(name);
  if (!input.is_open()) fatal_name_error(name);
  // Analysed again, so that the text engine holds this file's results.
  choose_filter_kind(name);
  {
    std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
    filter->compress_file(input, size);
  }
  std::printf(" -> %4ld   \n", static_cast<long>(archive.tell() - data_pos));
}

// Decodes a file that is not selected, writing nothing and saying nothing:
// the stream is solid, so the files after it need its bytes decoded.
void pass_over_one(CoderStream& coder, int32_t size) {
  QuietStandardOutput silent(true);
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  create_filter(current_filter_kind, coder)->skip_file(size);
}

}  // namespace

FileLoopResult code_files(Job job, File& archive, CoderStream& coder, int64_t header_pos,
                          DamageReport* damage, ExtractionRoot* root, Selection* selection) {
  FileLoopResult result;
  result.data_end = archive.tell();
  std::string line;
  for (;;) {
    archive.seek(header_pos);
    if (!read_line(archive, line)) break;
    const HeaderEntry entry = parse_header_line(line);
    result.total_size = add_wrapping(result.total_size, entry.size);
    const bool passed_over =
        job == Job::extract && selection != nullptr && !selection->selects(entry.name);
    if (!passed_over)
      std::printf("%ld\t%s: ", static_cast<long>(entry.size), printable_name(entry.name).c_str());
    if (entry.size < 0 || result.total_size < 0) break;
    overall_progress_next_file(entry.size);
    header_pos = archive.tell();
    archive.seek(result.data_end);
    if (job == Job::create) {
      compress_one(archive, coder, entry.name, entry.size, result.data_end);
    } else {
      if (damage != nullptr) damage->before_file();
      if (passed_over)
        pass_over_one(coder, entry.size);
      else if (extract_one(coder, *root, entry.name, entry.size) == ExtractionOutcome::refused)
        result.file_refused = true;
      if (damage != nullptr) damage->after_file(entry.name);
    }
    std::fflush(stdout);
    result.data_end = archive.tell();
  }
  return result;
}

}  // namespace kelzo
