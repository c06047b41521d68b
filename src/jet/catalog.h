// The system catalogue, MSysObjects: every object of the database with its id, parent, name,
// type and flags.
//
// MSysObjects is an ordinary table whose definition is always on page 2, so it is read with the
// same TDEF reader and row decoder as any table. Property blobs (LvProp) are not decoded while
// the catalogue is loaded: one damaged blob must not make the whole database unreadable, so
// they are read per object, when its definition is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/page_file.h"
#include "jet/properties.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint32_t kCatalogPage = 2;
inline constexpr uint32_t kTdefPageMask = 0x00FFFFFF;
// The parent of the top-level containers ("Tables", "Databases", ...).
inline constexpr int32_t kContainerRootId = 0x0F000000;
// Flags of system objects.
inline constexpr uint32_t kObjectSystemFlags = 0x80000000 | 0x00000002;
// In a query's flags, the query kind; 0 is a select query.
inline constexpr uint32_t kQueryKindMask = 0xF0;

class Catalog {
 public:
  // Reads MSysObjects. Throws jet::Error naming the file when it cannot be read.
  explicit Catalog(PageFile& file);

  const TableDef& definition() const { return definition_; }
  const std::vector<CatalogEntry>& entries() const { return entries_; }
  std::vector<TableInfo> tables() const;

  // The entry of a table (type 1) named `name` (case ignored) in the "Tables" container.
  const CatalogEntry* findTable(std::string_view name) const;
  const CatalogEntry* findTableAt(uint32_t tdefPage) const;

  // The property blob of `entry`, or nothing when it has none.
  std::optional<PropertyBlob> properties(PageFile& file, const CatalogEntry& entry) const;

 private:
  bool isInTables(const CatalogEntry& e) const { return tablesId_ && e.parentId == *tablesId_; }

  TableDef definition_;
  std::vector<CatalogEntry> entries_;
  std::vector<RowId> rows_;  // where each entry's row lies, for reading its LvProp later
  std::optional<int32_t> tablesId_;
};

// How an entry is listed, or nothing when it is no table-like object.
std::optional<TableKind> tableKindOf(const CatalogEntry& entry);

}  // namespace jet
