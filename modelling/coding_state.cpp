/*
 * Defines namespace-scope objects, distinct from the members with the same names in each
 * StreamState.
 */
#include "modelling/coding_state.h"

namespace kelzo {

int level = 0;
CodingState coding_state;
HistoryBuffer history;

}  // namespace kelzo
