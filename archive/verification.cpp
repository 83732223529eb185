/*
 * Decodes one stored file for its checksum alone and finishes the result line its caller began.
 * The coder stream keeps its position from file to file, so the calls must follow the stored
 * order, and once one file has run past the end the later ones fail without decoding.
 */
#include "archive/verification.h"

#include <cstdio>
#include <memory>

#include "archive/filter_choice.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

void test_one(CoderStream& coder, const std::string& name, int32_t size,
              const StoredFileCheck& check, RunStatus& status) {
  if (coder.read_past_end()) {
    // An earlier file already used up the archive: nothing is decoded.
    coder.engine.console().write("damaged\n");
    status.note(Shortfall::file_damaged);
    return;
  }
  FilterKind& kind = coder.engine.filters.kind;
  kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(kind, coder);
  {
    // skip_file's counters and closing word are not this line's.
    ConsoleSink& console = coder.engine.console();
    coder.engine.use_console(discarding_sink());
    filter->skip_file(size);
    coder.engine.use_console(console);
  }
  // Failure is the starting assumption, cleared only by a matching checksum or by having no record
  // to check. An unrestorable or short file therefore fails even without a checksum.
  bool failed = true;
  const char* result = "damaged";
  if (filter->unrestorable) {
    result = "not restorable";
  } else if (filter->data_ended) {
    result = "damaged";
  } else if (check.record == nullptr) {
    result = "decoded";
    failed = false;
  } else if (filter->data_checksum.value() == check.record->checksum) {
    result = "ok";
    failed = false;
  }
  coder.engine.console().print("%s\n", result);
  if (!failed) return;
  status.note(Shortfall::file_damaged);
  if (is_text_kind(kind) && !check.dictionary_note.empty())
    coder.engine.console().error(printable(name) + ": " + check.dictionary_note);
}

}  // namespace kelzo
