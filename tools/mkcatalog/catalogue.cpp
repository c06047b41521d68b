#include "tools/mkcatalog/catalogue.h"

#include <vector>

#include "jet/database.h"

namespace mkcatalog {

namespace {

// Inserts the rows (laid out as `layout`'s columns) and returns where each landed.
std::vector<jet::RowId> insertAll(jet::Database& db, const std::string& table,
                                  const jet::TableSpec& layout,
                                  const std::vector<std::vector<jet::Value>>& rows) {
  jet::TableWriter writer = db.openTable(table);
  ColumnMap map(writer.definition(), layout);
  std::vector<jet::RowId> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(writer.insert(map.arrange(row)));
  writer.finish();
  return ids;
}

CatalogueStats writeFilms(jet::Database& db, const CatalogueOptions& options) {
  jet::TableSpec wanted = oldFilmsTable(options.variant);
  db.createTable(wanted);
  CatalogueStats stats;
  // Films stream in; only the places of those to delete are kept. They are deleted after all
  // are in, so the deleted slots lie between live rows on full pages and leave gaps in the
  // numbering, as in a catalogue that has been used for a while.
  std::vector<jet::RowId> doomed;
  {
    jet::TableWriter writer = db.openTable(wanted.name);
    ColumnMap map(writer.definition(), oldFilmsTable(Variant::kDefault));
    FilmGenerator films(options.seed, options.films);
    for (Film film; films.next(film);) {
      jet::RowId id = writer.insert(map.arrange(film.values));
      if (film.deleted) doomed.push_back(id);
      ++stats.inserted;
    }
    writer.finish();
  }
  jet::TableWriter writer = db.openTable(wanted.name);
  for (jet::RowId id : doomed) writer.remove(id);
  writer.finish();
  stats.deleted = uint32_t(doomed.size());
  return stats;
}

}  // namespace

CatalogueStats writeCatalogue(const std::string& path, const CatalogueOptions& options) {
  jet::Database db = jet::Database::create(path);
  return fillCatalogue(db, options);
}

CatalogueStats fillCatalogue(jet::Database& db, const CatalogueOptions& options) {
  CatalogueStats stats;
  if (options.variant == Variant::kNoFilmy) {
    jet::TableSpec other = otherTable();
    db.createTable(other);
    insertAll(db, other.name, other, otherRows(options.seed));
  } else {
    stats = writeFilms(db, options);
  }
  jet::TableSpec osoby = peopleTable();
  db.createTable(osoby);
  insertAll(db, osoby.name, osoby, people(options.seed));
  if (options.variant == Variant::kPatched) db.createTable(seriesTable());
  db.flush();
  return stats;
}

}  // namespace mkcatalog
