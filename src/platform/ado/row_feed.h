// Rows handed to a clone by whoever already reads them, instead of the clone copying its source.
//
// A clone normally copies its source's rows (RowSnapshot), because the source's table may be
// emptied and rebuilt while the clone is read. When an unchanging twin of the source's table
// exists (the original of a work copy, say), the rows can come from there instead, read once,
// front to back, while the clone is walked.
#pragma once

#include <vector>

#include "jet/value.h"

namespace ado {

class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // The next row, one value per field of the source, valid until the next call; nullptr after
  // the last row. Throws jet::Error when the rows cannot be read.
  virtual const std::vector<jet::Value>* next() = 0;
};

}  // namespace ado
