#include "archive/filter_choice.h"

#include <array>
#include <string_view>

#include "transforms/ascii_letters.h"
#include "transforms/text_filter.h"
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

// An executable begins with "MZ"; nothing else is looked at once it does.
std::optional<FilterKind> detect_x86(File& file, const std::string&, StreamEngine&, FilterChoice&) {
  if (file.get() == 'M' && file.get() == 'Z') return FilterKind::x86;
  return std::nullopt;
}

// Every file the analysis reads is text; binary+text would be the choice
// for options without text mode, which the analysis never returns.
std::optional<FilterKind> detect_text(File& file, const std::string& name, StreamEngine& engine,
                                      FilterChoice& choice) {
  if (is_excluded(name)) return std::nullopt;
  file.rewind();
  engine.text.reset_text_options();
  choice.text = engine.text.analyse_text(file);
  return (choice.text->options & option_text_mode) ? FilterKind::text : FilterKind::binary_text;
}

std::unique_ptr<Filter> make_identity(CodedStream& stream, StreamEngine& engine, const TextAnalysis&) {
  return std::make_unique<IdentityFilter>(stream, engine.filters);
}

std::unique_ptr<Filter> make_x86(CodedStream& stream, StreamEngine& engine, const TextAnalysis&) {
  return std::make_unique<X86Filter>(stream, engine.filters);
}

std::unique_ptr<Filter> make_text(CodedStream& stream, StreamEngine& engine, const TextAnalysis& text) {
  return std::make_unique<TextFilter>(stream, engine.filters, engine.text, text);
}

constexpr FilterKindRow rows[] = {
    {FilterKind::x86, detect_x86, make_x86, !KELZO_WITHOUT_X86},
    {FilterKind::text, detect_text, make_text, !KELZO_WITHOUT_TEXT},
    {FilterKind::binary_text, nullptr, make_text, !KELZO_WITHOUT_TEXT},
    {FilterKind::none, nullptr, make_identity, true},
};

}  // namespace

std::span<const FilterKindRow> filter_kind_rows() { return rows; }

const FilterKindRow& filter_kind_row(FilterKind kind) {
  for (const FilterKindRow& row : rows)
    if (row.kind == kind) return row;
  return filter_kind_row(FilterKind::none);
}

FilterChoice choose_filter_kind(const std::string& name, StreamEngine& engine, int64_t offset,
                                int64_t length) {
  FilterChoice choice;
  File file = File::open_read(name);
  if (file.is_open() && length >= 0) file = file.range(offset, length);
  if (file.is_open()) {
    for (const FilterKindRow& row : rows) {
      if (row.detect == nullptr) continue;
      const std::optional<FilterKind> claimed = row.detect(file, name, engine, choice);
      if (!claimed) continue;
      if (filter_kind_row(*claimed).enabled) choice.kind = *claimed;
      break;
    }
  }
  engine.filters.kind = choice.kind;
  return choice;
}

std::unique_ptr<Filter> create_filter(FilterKind kind, CodedStream& stream, StreamEngine& engine,
                                      const TextAnalysis& text) {
  return filter_kind_row(kind).make(stream, engine, text);
}

std::unique_ptr<Filter> filter_for_stored_file(CoderStream& coder, const StoredFileRecord* record) {
  FilterKind& kind = coder.engine.filters.kind;
  kind = filter_kind_of_byte(coder.decompress_byte());
  std::unique_ptr<Filter> filter = create_filter(kind, coder);
  if (record != nullptr) filter->expected_checksum = record->checksum;
  return filter;
}

}  // namespace kelzo
