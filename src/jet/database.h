// A Jet 4 database file: the entry point of the engine.
//
//   jet::Database db = jet::Database::open("kino.mdb", jet::OpenMode::kReadOnly);
//   jet::TableDef films = db.tableDef("FILMY");
//   for (jet::RowCursor rows = db.scan(films); rows.next();) use(rows.values());
//
// Reading streams: a scan holds one data page and the values of one row, never the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

enum class OpenMode { kReadOnly, kReadWrite };

// What page 0 says about the file.
struct Header {
  uint32_t formatCode = 0;       // 1 = Jet 4
  uint32_t pageSize = 4096;
  uint32_t pageCount = 0;        // file length / page size
  uint16_t codePage = 0;
  uint16_t sortOrder = 0;        // default locale id for new text columns (0x0409 General)
  uint8_t sortVersion = 0;
  uint32_t databaseKey = 0;      // non-zero: pages are encrypted
  bool hasPassword = false;
  double creationDate = 0;
};

// MSysObjects types this engine tells apart.
enum class ObjectType : int16_t {
  kTable = 1,
  kDatabase = 2,
  kContainer = 3,
  kLinkedOdbc = 4,
  kQuery = 5,
  kLinkedTable = 6,
  kRelationship = 8,
};

// One row of the catalogue, MSysObjects.
struct CatalogEntry {
  int32_t id = 0;        // for tables, the TDEF page (low 24 bits)
  int32_t parentId = 0;
  std::string name;
  int16_t type = 0;
  uint32_t flags = 0;
};

// How a provider lists a catalogue object that has rows.
enum class TableKind { kTable, kSystemTable, kView, kLinked };

struct TableInfo {
  std::string name;
  TableKind kind = TableKind::kTable;
  uint32_t tdefPage = 0;  // 0 for views and linked tables
};

// Where a row lies: its data page and slot.
struct RowId {
  uint32_t page = 0;
  uint16_t row = 0;
  bool operator==(const RowId&) const = default;
  auto operator<=>(const RowId&) const = default;
};

class PageFile;
class RowCursorImpl;

// Rows of one table in data-page order; deleted rows skipped, moved rows read where they lie now
// but returned at their original slot.
class RowCursor {
 public:
  RowCursor(RowCursor&&) noexcept;
  RowCursor& operator=(RowCursor&&) noexcept;
  ~RowCursor();

  bool next();  // false at the end; throws jet::Error on corrupt data
  const std::vector<Value>& values() const;  // one per column, in TableDef::columns order
  RowId rowId() const;

 private:
  friend class Database;
  explicit RowCursor(std::unique_ptr<RowCursorImpl> impl);
  std::unique_ptr<RowCursorImpl> impl_;
};

class Database {
 public:
  // Throws jet::Error naming the file: not a Jet database, Jet 3 / ACE, encrypted, damaged.
  static Database open(const std::string& path, OpenMode mode = OpenMode::kReadOnly);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  const std::string& path() const;
  const Header& header() const;
  const std::vector<CatalogEntry>& catalog() const;
  std::vector<TableInfo> tables() const;

  // The named table (letter case ignored); kNotFound when there is none.
  TableDef tableDef(std::string_view name) const;
  TableDef tableDefAt(uint32_t tdefPage) const;

  RowCursor scan(const TableDef& table) const;

  PageFile& pages() const;

 private:
  struct State;
  explicit Database(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace jet
