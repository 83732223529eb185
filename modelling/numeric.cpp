#include "modelling/numeric.h"

#include <mutex>

#include "modelling/context_map.h"
#include "modelling/state_map.h"

namespace kelzo {

int16_t logit_table[4096];
uint8_t log16_table[65536];

void Random32::seed() {
  words[0] = 123456789;
  words[1] = 987654321;
  for (int i = 2; i < 64; ++i) {
    // The product is reduced mod 2^32 before the logical shift.
    words[i] = ((words[i - 2] * 23u) >> 4) + words[i - 1] * 11u;
  }
  step = 0;
}

namespace {

// logit_table[p] = the least x in -2047..2047 with sigmoid(x) >= p, filled in
// one ascending pass; 4095 is out of sigmoid's reach and gets 2047.
void build_logit_table() {
  int f = 0;
  for (int x = -logit_limit; x <= logit_limit; ++x) {
    const int v = sigmoid(x);
    for (int p = f; p <= v; ++p) logit_table[p] = static_cast<int16_t>(x);
    if (v >= f) f = v + 1;
  }
  logit_table[probability_one - 1] = logit_limit;
}

// Adds ln(x / (x - 1)) ~ 2 / (2x - 1), the leading term of its atanh series,
// in 8.24 fixed point scaled by 16 / ln 2; the start value absorbs the error
// up to x = 2. The top byte is 16 * log2 x give or take the truncated terms'
// drift, which the format keeps.
void build_log16_table() {
  log16_table[0] = 0;
  log16_table[1] = 0;
  uint32_t acc = 14155776;
  for (uint32_t x = 2; x < 65536; ++x) {
    acc += 774541002u / (2 * x - 1);
    log16_table[x] = static_cast<uint8_t>(acc >> 24);
  }
}

}  // namespace

void init_modelling_tables() {
  static std::once_flag built;
  std::call_once(built, [] {
    build_logit_table();
    build_log16_table();
    fill_state_input_rows();
    fill_run_magnitudes();
  });
}

}  // namespace kelzo
