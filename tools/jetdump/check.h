// A consistency walk over a whole database, for `jetdump check`.
#pragma once

#include <ostream>

#include "jet/database.h"

namespace jetdump {

// Reads every table's definition and rows and checks every index against its rows. Writes one
// line per table ("ok" or its problems) to `out`; returns the number of problems found.
// Problems a table's data raises are reported, and the walk goes on with the next table.
size_t checkDatabase(const jet::Database& db, std::ostream& out);

}  // namespace jetdump
