// The archive layout's helpers: the storage-order key, header lines and the
// magic line.
#include "format/layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelzo {
namespace {

// Text (kind 4) sorts before executables (2) before untransformed files (0);
// a lower dictionary choice and a smaller option word sort later.
TEST(OrderKey, FixedKeysForKindsAndAnalysisResults) {
  struct Case {
    int main;
    int kind;
    int sh;
    uint32_t options;
    int32_t key;
  };
  const Case cases[] = {
      {0, 4, 0, 0xC0, 1072658240},  {0, 2, 0, 0, 1073182720},       {0, 0, 0, 0, 1073707008},
      {-1, 4, -1, 0x4CC, 1072692020}, {2, 4, 0, 0x4CD, 1072591667}, {-1, 4, -1, 0xC0, 1072693056},
  };
  for (const Case& c : cases) EXPECT_EQ(order_key(c.main, c.kind, c.sh, c.options), c.key);
}

}  // namespace
}  // namespace kelzo
