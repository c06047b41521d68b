// Rows handed to a clone by whoever already reads them, instead of the clone copying its source.
//
// A clone normally copies its source's rows (RowSnapshot), because the source's table may be
// emptied and rebuilt while the clone is read. When an unchanging twin of the source's table
// exists (the original of a work copy, say), the rows can come from there instead, read once,
// front to back, while the clone is walked.
#pragma once

#include <vector>

#include "platform/automation/variant.h"

namespace ado {

class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // The next row as the clone shows it, one variant per field of the source (toVariant of its
  // value), valid until the next call; nullptr after the last row. Throws jet::Error when the
  // rows cannot be read. Made where the rows are read, the variants cost the clone no
  // conversion.
  virtual const std::vector<automation::Variant>* next() = 0;
};

}  // namespace ado
