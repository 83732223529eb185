#include "archive/filter_choice.h"

#include <array>
#include <string_view>

#include "transforms/ascii_letters.h"
#include "transforms/text_filter.h"
#include "transforms/word_transform.h"
#include "transforms/x86_filter.h"

// Measurement builds (CMake options KELZO_WITHOUT_X86 and KELZO_WITHOUT_TEXT)
// store the files a transform would take with kind 0, so that the transform's
// gain can be measured on the same inputs. Archives of such builds are
// ordinary archives.
#ifndef KELZO_WITHOUT_X86
#define KELZO_WITHOUT_X86 0
#endif
#ifndef KELZO_WITHOUT_TEXT
#define KELZO_WITHOUT_TEXT 0
#endif

namespace kelzo {

namespace {

// Files of these kinds are never tried with the text transform.
constexpr std::array<std::string_view, 11> exclusion_list = {
    ".dbf", ".mdb", ".tar", ".c", ".cpp", ".h", ".hpp", ".ps", ".hlp", ".ini", ".inf"};

bool is_excluded(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string_view extension(name.data() + dot, name.size() - dot);
  for (std::string_view entry : exclusion_list)
    if (equal_folding_ascii(extension, entry)) return true;
  return false;
}

}  // namespace

void choose_filter_kind(const std::string& name, StreamEngine& engine, int64_t offset,
                        int64_t length) {
  FilterKind& kind = engine.filters.kind;
  WordTransform& text = engine.text;
  kind = FilterKind::none;
  File file = File::open_read(name);
  if (file.is_open() && length >= 0) file = file.range(offset, length);
  if (!file.is_open()) return;
  if (file.get() == 'M' && file.get() == 'Z') {
    if (!KELZO_WITHOUT_X86) kind = FilterKind::x86;
    return;
  }
  if (is_excluded(name)) return;
  file.rewind();
  text.reset_text_options();
  if (text.analyse_text(file) > 0 && !KELZO_WITHOUT_TEXT)
    kind = (text.text_options & option_text_mode) ? FilterKind::text : FilterKind::binary_text;
}

std::unique_ptr<Filter> create_filter(FilterKind kind, CodedStream& stream, StreamEngine& engine) {
  switch (kind) {
    case FilterKind::x86:
      return std::make_unique<X86Filter>(stream, engine.filters);
    case FilterKind::binary_text:  // never chosen when creating; decodes as text
    case FilterKind::text:
      return std::make_unique<TextFilter>(stream, engine.filters, engine.text);
    case FilterKind::none:
      break;
  }
  return std::make_unique<IdentityFilter>(stream, engine.filters);
}

std::unique_ptr<Filter> filter_for_stored_file(CoderStream& coder, const StoredFileRecord* record) {
  FilterKind& kind = coder.engine.filters.kind;
  kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(kind, coder);
  if (record != nullptr) filter->expected_checksum = record->checksum;
  return filter;
}

}  // namespace kelzo
