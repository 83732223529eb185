// The table of filter kinds: what every stored kind byte decodes to, with
// its label and filter class, and which kind the filter choice gives a file
// (the text analysis returned only for the files that reach it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/engine.h"
#include "archive/filter_choice.h"
#include "e2e/run_util.h"
#include "transforms/text_filter.h"
#include "transforms/x86_filter.h"

namespace kelzo {
namespace {

// A stream that is never read or written.
struct NoStream final : CodedStream {
  void put_byte(int) override {}
  int get_byte() override { return -1; }
  bool read_past_end() const override { return true; }
};

enum class FilterClass { identity, x86, text };

FilterClass class_of(const Filter& filter) {
  if (dynamic_cast<const X86Filter*>(&filter) != nullptr) return FilterClass::x86;
  if (dynamic_cast<const TextFilter*>(&filter) != nullptr) return FilterClass::text;
  EXPECT_NE(dynamic_cast<const IdentityFilter*>(&filter), nullptr);
  return FilterClass::identity;
}

TEST(FilterKinds, EveryKindByteDecodesToItsKindLabelAndFilter) {
  struct Expected {
    FilterKind kind;
    const char* label;
    FilterClass filter;
  };
  auto expected_for = [](int byte) -> Expected {
    switch (byte) {
      case 2: return {FilterKind::x86, "x86", FilterClass::x86};
      case 3: return {FilterKind::binary_text, "binary+text", FilterClass::text};
      case 4: return {FilterKind::text, "text", FilterClass::text};
      default: return {FilterKind::none, "none", FilterClass::identity};
    }
  };
  auto engine = std::make_unique<StreamEngine>();
  NoStream stream;
  for (int byte = 0; byte < 256; ++byte) {
    const Expected e = expected_for(byte);
    const FilterKind kind = filter_kind_of_byte(byte);
    EXPECT_EQ(kind, e.kind) << byte;
    EXPECT_STREQ(filter_kind_label(kind), e.label) << byte;
    EXPECT_EQ(filter_kind_row(kind).kind, kind) << byte;
    EXPECT_EQ(class_of(*create_filter(kind, stream, *engine)), e.filter) << byte;
    if (kind != FilterKind::none) {
      EXPECT_EQ(filter_kind_byte(kind), byte);
    }
  }
  // A value of no kind takes none's label and row, as its byte decodes.
  EXPECT_STREQ(filter_kind_label(static_cast<FilterKind>(7)), "none");
  EXPECT_EQ(filter_kind_row(static_cast<FilterKind>(7)).kind, FilterKind::none);
  // One row per kind.
  for (const FilterKindLabel& named : filter_kind_labels) {
    int rows = 0;
    for (const FilterKindRow& row : filter_kind_rows()) rows += row.kind == named.kind;
    EXPECT_EQ(rows, 1) << named.label;
  }
}

TEST(FilterKinds, TheChoiceOfAFileAndWhetherItIsAnalysed) {
  struct Case {
    const char* name;
    std::string bytes;
    FilterKind kind;  // in a build with every transform
    bool analysed;
  };
  const std::string text = "this is the text of a small file, and that is all of it.\n";
  const Case cases[] = {
      {"prog.exe", "MZ" + text, FilterKind::x86, false},
      {"notes.txt", "MZ" + text, FilterKind::x86, false},  // the first two bytes decide
      {"notes.txt", text, FilterKind::text, true},
      {"prog.exe", "M" + text, FilterKind::text, true},
      {"empty.txt", "", FilterKind::text, true},
      {"source.C", text, FilterKind::none, false},  // excluded whatever the case
      {"table.dbf", text, FilterKind::none, false},
  };
  kelzo_test::ScratchDir dir;
  auto engine = std::make_unique<StreamEngine>();
  engine->text.dict_dir = dir.path().string() + "/";
  for (const Case& c : cases) {
    const std::string path = (dir.path() / c.name).string();
    kelzo_test::write_file(path, c.bytes);
    engine->filters.kind = FilterKind::binary_text;
    const FilterChoice choice = choose_filter_kind(path, *engine);
    const FilterKind expected = filter_kind_row(c.kind).enabled ? c.kind : FilterKind::none;
    EXPECT_EQ(choice.kind, expected) << c.name;
    EXPECT_EQ(engine->filters.kind, expected) << c.name;
    EXPECT_EQ(choice.text.has_value(), c.analysed) << c.name;
  }
  const FilterChoice missing = choose_filter_kind((dir.path() / "missing.txt").string(), *engine);
  EXPECT_EQ(missing.kind, FilterKind::none);
  EXPECT_FALSE(missing.text);
}

}  // namespace
}  // namespace kelzo
