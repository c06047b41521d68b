// Registering tables in the system catalogue: the MSysObjects row of a table and the MSysACEs
// rows that give the workgroup its rights on it.
//
// A new local table's row copies what Access writes: parent the "Tables" container, type 1,
// flags 0, both dates now, the owner of the database (the Owner of the MSysDb row), the
// property blob as a long value. Its rights are those the container hands down: every
// inheritable row of the container except the creator placeholder (rights 0x000F00FE), copied
// with the new table's id and not inheritable. Rows, index entries and row counts are changed
// through TableRows, as for any table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint32_t kAceTdefPage = 3;
inline constexpr uint32_t kCreatorPlaceholderRights = 0x000F00FE;

// Now as Jet stores dates: local time, days since 1899-12-30.
double jetNow();

// The LvProp blob for a table's column properties, or nothing when no column has any.
std::optional<std::vector<uint8_t>> columnPropertyBlob(const TableDef& table);

class CatalogWriter {
 public:
  CatalogWriter(PageFile& file, PageAllocator& pages);

  // The rows of a new local table whose definition is on `tdefPage`. The caller has checked the
  // name (kDuplicateKey from the name index otherwise).
  void addTable(const std::string& name, uint32_t tdefPage,
                const std::optional<std::vector<uint8_t>>& properties);

  // After a design change: DateUpdate becomes now and, when `properties` is given, LvProp is
  // replaced (an empty vector removes it).
  void updateTable(uint32_t tdefPage, const std::optional<std::vector<uint8_t>>& properties);

 private:
  PageFile& file_;
  PageAllocator& pages_;
};

}  // namespace jet
