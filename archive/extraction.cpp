#include "archive/extraction.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/file.h"

namespace kelzo {

ExtractionOutcome extract_one(CoderStream& coder, const std::string& name, int32_t size) {
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
  if (is_unsafe_name(name)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: name leads outside the working directory, not extracted\n",
                 printable_name(name).c_str());
    filter->skip_file(size);
    return ExtractionOutcome::refused;
  }
  File existing = File::open_read(name);
  if (existing.is_open()) {
    filter->compare_file(existing, size);
    return ExtractionOutcome::done;
  }
  make_parent_directories(name);
  File output = File::create_exclusive(name);
  if (!output.is_open()) {
    std::fflush(stdout);
    report_name_error(name);
    filter->skip_file(size);
    return ExtractionOutcome::done;
  }
  filter->extract_file(output, size);
  output.close();
  if (filter->unrestorable) {
    ::unlink(name.c_str());
    std::fflush(stdout);
    std::printf("not restored\n");
    std::fprintf(stderr,
                 "%s: cannot be restored (its dictionary is missing or its data is damaged), not "
                 "extracted\n",
                 printable_name(name).c_str());
    return ExtractionOutcome::refused;
  }
  return ExtractionOutcome::done;
}

}  // namespace kelzo
