// The filter choice: which transform a file is tried with, and the filter
// object for a kind, both read from one table with a row per kind.
//
// A row holds the kind (its byte and console label are the filter unit's),
// the detector that claims a file for it, the factory of its filter, and
// the measurement switch that turns the transform off. Adding a kind means
// adding its byte and label, its filter's files and its row.
//
// Creating, choose_filter_kind runs once when the storage order is decided
// and again just before the file is coded; the text analysis it returns is
// what the order key uses and what the text filter codes with. The analysis
// of a file depends on the previous one of the same engine (its sh
// dictionary is favoured), so both runs see the same sequence of files.
// Extracting, the kind comes from the stored kind byte (filter_kind_of_byte)
// and only create_filter runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archive/coder_stream.h"
#include "archive/engine.h"
#include "format/trailer.h"
#include "filter/filter.h"
#include "transforms/word_transform.h"

namespace kelzo {

// What the filter choice decided for a file.
struct FilterChoice {
  FilterKind kind = FilterKind::none;
  // The text analysis, when the file reached it (whatever kind it then got).
  std::optional<TextAnalysis> text;
};

// One row of the table of kinds.
struct FilterKindRow {
  FilterKind kind;
  // Looks at a file (open, at its start; name is the name it was given):
  // the kind it claims the file for, or nothing when the next row's detector
  // is to look. May fill choice.text. Null for a kind no file is chosen for.
  std::optional<FilterKind> (*detect)(File& file, const std::string& name, StreamEngine& engine,
                                      FilterChoice& choice);
  // The filter of the kind; text is the file's analysis (creating only).
  std::unique_ptr<Filter> (*make)(CodedStream& stream, StreamEngine& engine, const TextAnalysis& text);
  // Off in the measurement builds without the transform: a file its
  // detector claims is then stored untransformed (kind none).
  bool enabled;
};

// The rows, in the order their detectors look at a file: x86, text, then
// the kinds no detector chooses (binary+text, none).
std::span<const FilterKindRow> filter_kind_rows();

// The row of kind; none's for a value of no kind.
const FilterKindRow& filter_kind_row(FilterKind kind);

// Chooses the kind for the named file and sets it as the engine's filter
// kind: x86 for a file beginning with "MZ"; for any other whose extension
// is not excluded, the text analysis' kind; none otherwise, and for a file
// that cannot be opened. For a piece of a file (length not negative), its
// bytes from offset on are looked at as if they were the whole file.
FilterChoice choose_filter_kind(const std::string& name, StreamEngine& engine, int64_t offset = 0,
                                int64_t length = -1);

// A new filter of the class for kind (x86; text for binary+text and text;
// identity otherwise), bound to the coded stream and its engine; text is
// what a text filter codes with (creating).
std::unique_ptr<Filter> create_filter(FilterKind kind, CodedStream& stream, StreamEngine& engine,
                                      const TextAnalysis& text = {});

// The filter of the next stored file: its kind byte taken from the coded
// stream (into the engine's filter kind), and the checksum its bytes must
// have set when one is recorded (null: none).
std::unique_ptr<Filter> filter_for_stored_file(CoderStream& coder, const StoredFileRecord* record);
// The same for the stream's coder, whose engine it shares.
inline std::unique_ptr<Filter> create_filter(FilterKind kind, CoderStream& coder,
                                             const TextAnalysis& text = {}) {
  return create_filter(kind, coder, coder.engine, text);
}
// The filter a choice made for a file, for storing it.
inline std::unique_ptr<Filter> create_filter(const FilterChoice& choice, CoderStream& coder) {
  return create_filter(choice.kind, coder, coder.engine, choice.text.value_or(TextAnalysis{}));
}

}  // namespace kelzo
