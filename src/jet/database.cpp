// Database and RowCursor: the public face of the reader.
//
// Opening reads page 0 (format check, header) and the catalogue; table definitions are read when
// asked for. The PageFile is shared with every cursor, so a cursor stays usable (and its file
// open) even if the Database object is moved or destroyed first.
#include "jet/database.h"

#include <array>
#include <fstream>

#include "jet/catalog.h"
#include "jet/database_state.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/page_file.h"
#include "jet/table_scan.h"
#include "jet/tdef_reader.h"

namespace jet {

// A cursor owns copies of what its scan refers to.
class RowCursorImpl {
 public:
  RowCursorImpl(std::shared_ptr<PageFile> file, TableDef table)
      : file_(std::move(file)), table_(std::move(table)), scan_(*file_, table_) {}
  TableScan& scan() { return scan_; }

 private:
  std::shared_ptr<PageFile> file_;
  TableDef table_;
  TableScan scan_;
};

RowCursor::RowCursor(std::unique_ptr<RowCursorImpl> impl) : impl_(std::move(impl)) {}
RowCursor::RowCursor(RowCursor&&) noexcept = default;
RowCursor& RowCursor::operator=(RowCursor&&) noexcept = default;
RowCursor::~RowCursor() = default;

bool RowCursor::next() {
  return impl_->scan().next();
}
const std::vector<Value>& RowCursor::values() const {
  return impl_->scan().values();
}
RowId RowCursor::rowId() const {
  return impl_->scan().rowId();
}
void RowCursor::limitPages(uint32_t first, uint32_t end) {
  impl_->scan().limitPages(first, end);
}
void RowCursor::skipColumn(size_t index) {
  impl_->scan().decoder().skipColumn(index);
}

namespace {

// Files shorter than one page cannot be read as pages; they are told apart here so that a
// stray small file is "not a database" and a cut-short database, one that begins as every Access
// database does, is "damaged".
bool beginsAsADatabase(const std::string& path) {
  std::array<uint8_t, page0::kSignatureOffset + sizeof page0::kJetSignature> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  return beginsAsDatabaseHeader(std::span(head).first(size_t(in.gcount())));
}

void checkTinyFile(const PageFile& file) {
  if (file.pageCount() > 0) return;
  if (file.fileSize() == 0) {
    throw Error(ErrorCode::kNotJet,
                file.path() + " is not an Access/Jet database (the file is empty)");
  }
  if (!beginsAsADatabase(file.path())) {
    throw Error(ErrorCode::kNotJet, file.path() + " is not an Access/Jet database (it is only " +
                                        std::to_string(file.fileSize()) + " bytes long)");
  }
  throw Error(ErrorCode::kCorrupt, file.path() + " is damaged: it is only " +
                                       std::to_string(file.fileSize()) +
                                       " bytes long, less than one page");
}

}  // namespace

Database Database::open(const std::string& path, OpenMode mode) {
  auto state = std::make_unique<State>();
  state->file = std::make_shared<PageFile>(path, mode);
  checkTinyFile(*state->file);
  PageRef page0 = state->file->read(0, "header page");
  state->header = decodeHeader(*page0, state->file->fileSize(), mode, path);
  state->catalog.emplace(*state->file);
  return Database(std::move(state));
}

Database::Database(std::unique_ptr<State> state) : state_(std::move(state)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

const std::string& Database::path() const {
  return state_->file->path();
}
const Header& Database::header() const {
  return state_->header;
}
const std::vector<CatalogEntry>& Database::catalog() const {
  return state_->catalog->entries();
}
std::vector<TableInfo> Database::tables() const {
  return state_->catalog->tables();
}
PageFile& Database::pages() const {
  return *state_->file;
}

TableDef Database::tableDef(std::string_view name) const {
  const CatalogEntry* entry = state_->catalog->findTable(name);
  if (entry == nullptr) {
    throw Error(ErrorCode::kNotFound, path() + ": there is no table " + std::string(name));
  }
  return tableDefAt(uint32_t(entry->id) & kTdefPageMask);
}

TableDef Database::tableDefAt(uint32_t tdefPage) const {
  PageFile& file = *state_->file;
  if (state_->definitionsAt != file.changes()) {
    state_->definitions.clear();
    state_->definitionsAt = file.changes();
  }
  if (auto known = state_->definitions.find(tdefPage); known != state_->definitions.end()) {
    return known->second;
  }
  const CatalogEntry* entry = state_->catalog->findTableAt(tdefPage);
  std::string name = entry ? entry->name : "at page " + std::to_string(tdefPage);
  TableDef table = readTableDef(file, tdefPage, name);
  if (entry != nullptr) {
    if (std::optional<PropertyBlob> blob = state_->catalog->properties(file, *entry)) {
      applyColumnProperties(*blob, table);
    }
  }
  state_->definitions.emplace(tdefPage, table);
  return table;
}

RowCursor Database::scan(const TableDef& table) const {
  return RowCursor(std::make_unique<RowCursorImpl>(state_->file, table));
}

}  // namespace jet
