// Sample film catalogues: the tables of the old catalogue layout and rows to fill them.
//
// Everything here is deterministic for a seed: the generator uses its own small PRNG and its
// own arithmetic, never the standard distributions, whose output differs between library
// versions. The same seed gives the same rows on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/value.h"

namespace mkcatalog {

// SplitMix64: small, fast, and its output is fixed by its definition.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // 0 … n−1 (n > 0).
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  // lo … hi inclusive.
  int32_t between(int32_t lo, int32_t hi) { return lo + int32_t(below(uint32_t(hi - lo + 1))); }
  // True with the probability percent / 100.
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

// The catalogue variants of the sample set.
enum class Variant { kDefault, kLowercaseName, kNoSerId, kPatched, kNoFilmy, kShort, kExtraIndex };

// "default", "lowercase-name", ... → the variant; false for an unknown name.
bool parseVariant(std::string_view name, Variant& out);
const std::vector<std::string>& variantNames();

// The films table of the old layout (43 fields, primary key and the single-field indexes), as
// the variant shapes it: name, fields and indexes.
jet::TableSpec oldFilmsTable(Variant variant);
// OSOBY: people, text stored without compression.
jet::TableSpec peopleTable();
// The other table of a database without films.
jet::TableSpec otherTable();
// The series table of the new layout (8 fields, 6 indexes).
jet::TableSpec seriesTable();
// The films table of the new layout (41 fields, 7 indexes).
jet::TableSpec newFilmsTable();

// Fields of the old layout, in table order (FILM_ID … ODCINEK).
inline constexpr size_t kOldFilmFields = 43;
// Fields of the new layout.
inline constexpr size_t kNewFilmFields = 41;

// One generated film: its values in the old layout's field order, and whether the catalogue
// deletes it again after inserting it.
struct Film {
  std::vector<jet::Value> values;  // kOldFilmFields; FILM_ID is NULL (numbered by the engine)
  bool deleted = false;
};

// Films in insertion order. The first three are the edge rows (every text at its maximum size;
// every nullable cell NULL; every text empty), the fifth and about 4% of the others are
// deleted, and `live` films remain.
class FilmGenerator {
 public:
  FilmGenerator(uint64_t seed, uint32_t live) : prng_(seed), live_(live) {}
  // The next film, or false when `live` films have been handed out.
  bool next(Film& film);

 private:
  jet::Value text(uint32_t field, uint16_t maxLength);
  jet::Value memo(uint32_t field);
  void ordinary(Film& film);
  void longest(Film& film);
  void allNull(Film& film);
  void allEmpty(Film& film);

  Prng prng_;
  uint32_t live_;
  uint32_t liveSoFar_ = 0;
  uint32_t inserted_ = 0;
};

// Values of a film carried into the new layout: fields 0–37 as they are (the 16-bit ILOSC_CD
// widened to a long), URL the empty string, EPISODE and SER_ID NULL.
std::vector<jet::Value> toNewLayout(const std::vector<jet::Value>& old);

// Rows of the other tables.
std::vector<std::vector<jet::Value>> people(uint64_t seed);     // OSOBY, 25 rows
std::vector<std::vector<jet::Value>> otherRows(uint64_t seed);  // Inne, 10 rows

// Where each column of a stored table takes its value from in rows laid out as a TableSpec's
// columns: matched by name, letter case ignored; columns the TableSpec lacks stay NULL.
class ColumnMap {
 public:
  ColumnMap(const jet::TableDef& table, const jet::TableSpec& wanted);
  // `values` laid out as the TableSpec's columns → values in the table's column order.
  std::vector<jet::Value> arrange(const std::vector<jet::Value>& values) const;

 private:
  std::vector<int> source_;  // per table column: index in the TableSpec, or −1
};

}  // namespace mkcatalog
