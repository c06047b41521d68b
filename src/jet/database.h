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
#include <optional>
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

// --- What the writer is asked to create ---

struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::kText;
  uint16_t length = 0;           // text: characters (1-255); binary: bytes; others: ignored
  bool autoNumber = false;       // Long only: numbered by the engine on insert
  bool required = false;
  bool allowZeroLength = false;  // text and memo
  bool compressedUnicode = true; // text and memo: stored one byte per character where it can
  uint8_t precision = 18;        // numeric only
  uint8_t scale = 0;             // numeric only
  std::optional<std::string> defaultValue;
  std::optional<std::string> description;
};

struct IndexColumnSpec {
  std::string column;
  bool ascending = true;
};

struct IndexSpec {
  std::string name;
  std::vector<IndexColumnSpec> columns;  // 1 to 10
  bool primary = false;                  // implies unique and required
  bool unique = false;
  bool ignoreNulls = false;
  bool required = false;
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;
};

struct CreateOptions {
  uint16_t sortOrder = 0x0409;  // General
  uint16_t codePage = 1252;
};

class PageFile;
class RowCursorImpl;
class TableWriter;

// Rows of one table in data-page order; deleted rows skipped, moved rows read where they lie now
// but returned at their original slot.
class RowCursor {
 public:
  RowCursor(RowCursor&&) noexcept;
  RowCursor& operator=(RowCursor&&) noexcept;
  ~RowCursor();

  bool next();  // false at the end; throws jet::Error on corrupt data
  const std::vector<Value>& values() const;  // one per column, in TableDef::columns order
  // Leaves column `index` (TableDef::columns order) NULL in every row without reading it: a
  // scan that needs a few columns skips the others' text and long values.
  void skipColumn(size_t index);
  // Starts again at data page `first` and ends before data page `end` (TableScan::limitPages).
  void limitPages(uint32_t first, uint32_t end);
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

  // --- Writing (a database opened kReadWrite; kReadOnly otherwise) ---
  // Every change is complete in the page cache when the call returns; flush() puts it on disk.
  // A call that fails with jet::Error before changing anything leaves the file as it was
  // (checks first: names, sizes, duplicates, sort order of text keys).

  // Creates a new, empty Jet 4 (Access 2000) database; kExists when the file exists.
  static Database create(const std::string& path, const CreateOptions& options = {});

  void createTable(const TableSpec& table);  // kExists when the name exists (any letter case)
  void addColumn(std::string_view table, const ColumnSpec& column);
  void dropColumn(std::string_view table, std::string_view column);  // fails while indexed
  void createIndex(std::string_view table, const IndexSpec& index);  // built from the rows
  void dropIndex(std::string_view table, std::string_view index);
  // Sets Required / AllowZeroLength / DefaultValue / Description of a stored column.
  void setColumnProperties(std::string_view table, std::string_view column,
                           const ColumnProperties& properties);

  // Row changes through a writer held for a series of rows (see TableWriter).
  TableWriter openTable(std::string_view table);
  void deleteAllRows(std::string_view table);

  // Puts every change in the file, for every reader of it (writeBack); also starts putting it
  // on disk without waiting (writeOut); puts it on disk (flush).
  void writeBack();
  void writeOut();
  void flush();

 private:
  struct State;
  explicit Database(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Inserts and deletes rows of one table, keeping every index of it in step.
//
// When the table is empty as the writer opens, the entries of every index are collected and the
// trees built in bulk by finish(). In a table with rows, and once a bulk load has ended (finish(),
// a remove(), or a key of a unique index that may repeat), every index is kept in step row by
// row. Call finish() before the writer is dropped; without it the indexes of a bulk load are not
// built.
class TableWriter {
 public:
  TableWriter(TableWriter&&) noexcept;
  TableWriter& operator=(TableWriter&&) noexcept;
  ~TableWriter();

  const TableDef& definition() const;
  // `values` in TableDef::columns order; a NULL in an autonumber column takes the next number.
  // kTooLarge for text over the column's length; kDuplicateKey for a unique key held already.
  RowId insert(const std::vector<Value>& values);
  void remove(RowId row);
  void finish();
  // A load into an empty table keeps the new index entries until finish(), in this much memory
  // (32 MB unless set) and beyond it in a temporary file beside the database (in the system's
  // temporary folder when the database's folder takes no new file).
  void setBulkMemoryLimit(size_t bytes);

 private:
  friend class Database;
  struct Impl;
  explicit TableWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace jet
