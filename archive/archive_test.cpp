/*
 * Tests an archive in two stages that share a RunStatus. The first judges the trailer and the
 * layout and hands back the records to check against, or null; the second decodes one file and
 * turns the filter's flags and checksum into one word. With null records decoding still runs, so a
 * file that breaks off early is found even without checksums.
 */
#include "archive/archive_test.h"

#include <cstdio>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/run_console.h"
#include "platform/stop.h"

namespace kelzo {

const Trailer* check_trailer_for_test(File& archive, const std::string& archive_name,
                                      const FoundTrailer& found, RunStatus& status) {
  const std::string name = printable_name(archive_name);
  switch (found.state) {
    case TrailerState::absent:
      report_error(name + ": no checksums in this archive; only its decoding is tested");
      return nullptr;
    case TrailerState::unknown_version:
      report_error(name + ": checksums of an unknown layout version; only decoding is tested");
      return nullptr;
    case TrailerState::damaged:
      report_error(name + ": trailer damaged; nothing can be checked");
      status.note(Shortfall::trailer_damaged);
      return nullptr;
    case TrailerState::intact: break;
  }
  // The layout check may move the read position, and the coded stream is read from here
  // afterwards, so the position is put back.
  const int64_t position = archive.tell();
  const LayoutCheck layout = check_layout(archive, found);
  archive.seek(position);
  switch (layout) {
    case LayoutCheck::intact: break;
    case LayoutCheck::header_damaged: fatal_error(name + ": header damaged");
    case LayoutCheck::truncated:
      report_error(name + ": archive is truncated");
      status.note(Shortfall::archive_damaged);
      break;
    case LayoutCheck::longer:
      report_error(name + ": archive is longer than its trailer records");
      status.note(Shortfall::archive_damaged);
      break;
  }
  // Points into found, which must outlive the use of the records. A wrong length still gets here,
  // so the files can be checked one by one.
  return &found.trailer;
}

void test_one(CoderStream& coder, int32_t size, const StoredFileRecord* record, RunStatus& status) {
  // The kind byte precedes the file's data in the stream and must be taken before the filter
  // reads.
  current_filter_kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
  {
    // skip_file's counters and closing word are not this line's.
    QuietStandardOutput silent(true);
    filter->skip_file(size);
  }
  const char* result = "decoded";
  // The checksum is compared last, after both flags are found clear, because it means nothing for
  // a file that was not fully decoded.
  if (filter->unrestorable) {
    result = "not restorable";
    status.note(Shortfall::file_damaged);
  } else if (filter->data_ended) {
    // The stored data ended before the file did: damaged, with or without
    // a checksum to say so.
    result = "damaged";
    status.note(Shortfall::file_damaged);
  } else if (record != nullptr) {
    const bool intact = filter->data_checksum.value() == record->checksum;
    result = intact ? "ok" : "damaged";
    if (!intact) status.note(Shortfall::file_damaged);
  }
  std::printf("%s\n", result);
}

}  // namespace kelzo
