// Short ways to spell the columns and indexes of a table a test creates.
#pragma once

#include <string>
#include <vector>

#include "jet/database.h"

namespace testsupport {

inline jet::ColumnSpec col(std::string name, jet::ColumnType type, uint16_t length = 0,
                           bool autoNumber = false) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  c.length = length;
  c.autoNumber = autoNumber;
  return c;
}

struct IndexFlags {
  bool unique = false;
  bool ignoreNulls = false;
};

inline jet::IndexSpec idx(std::string name, std::vector<jet::IndexColumnSpec> columns,
                          IndexFlags flags = {}) {
  jet::IndexSpec s;
  s.name = std::move(name);
  s.columns = std::move(columns);
  s.unique = flags.unique;
  s.ignoreNulls = flags.ignoreNulls;
  return s;
}

}  // namespace testsupport
