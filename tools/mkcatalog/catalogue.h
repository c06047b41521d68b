// Writing a whole sample catalogue through the engine's public write API.
#pragma once

#include <cstdint>
#include <string>

#include "jet/database.h"
#include "tools/mkcatalog/film_data.h"

namespace mkcatalog {

struct CatalogueOptions {
  uint32_t films = 0;  // rows left in the films table (or in Inne, which always has 10)
  uint64_t seed = 1;
  Variant variant = Variant::kDefault;
};

struct CatalogueStats {
  uint32_t inserted = 0;  // films inserted, deleted ones included
  uint32_t deleted = 0;
};

// Creates `path` (which must not exist) and fills it: the films table (or Inne), OSOBY, and for
// the patched variant an empty Seriale. Throws jet::Error.
CatalogueStats writeCatalogue(const std::string& path, const CatalogueOptions& options);
// The same tables in `db`, a database open for writing that has none of them yet (one another
// program made, say).
CatalogueStats fillCatalogue(jet::Database& db, const CatalogueOptions& options);

}  // namespace mkcatalog
