#include "archive/extraction.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace kelzo {

ExtractionOutcome extract_one(CoderStream& coder, const std::string& name, int32_t size) {
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
  if (is_unsafe_name(name)) {
    report_error(printable_name(name) + ": name leads outside the working directory, not extracted");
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
    report_name_error(name);
    filter->skip_file(size);
    return ExtractionOutcome::done;
  }
  filter->extract_file(output, size);
  output.close();
  if (filter->unrestorable) {
    ::unlink(name.c_str());
    std::printf("not restored\n");
    report_error(printable_name(name) +
                 ": cannot be restored (its dictionary is missing or its data is damaged), not "
                 "extracted");
    return ExtractionOutcome::refused;
  }
  return ExtractionOutcome::done;
}

}  // namespace kelzo
