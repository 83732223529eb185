// StreamEngine: everything mutable that one stream of files needs outside its
// coder: the filter-side state (the kind of the file being coded, the
// progress counter's scale and listener) and the text transform's engine
// (its dictionary scan, word table, encoder and decoder, and the analysis
// results kept between a file's filter choice and its coding).
//
// One per stream, created by the driver before the storage order is chosen
// and kept until the stream's last file is done; the stream's CoderStream
// refers to it, and the filters it makes get its parts by reference. One
// thread uses an engine (and its coder) at a time; two engines share nothing
// mutable, so streams on different threads run independently.
//
// The text analysis of a file depends on the analysis before it in the same
// engine (the sh dictionary choice favours the previous one), so the files
// of a stream must be analysed by its own engine, in the same order, for its
// archive to come out the same.
#pragma once

#include "filter/filter.h"
#include "transforms/word_transform.h"

namespace kelzo {

struct StreamEngine {
  StreamEngine() = default;
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  FilterState filters;
  WordTransform text;
};

}  // namespace kelzo
