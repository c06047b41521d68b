// Table definitions, fields and indexes, new or stored, and their collections.
#include <algorithm>

#include "jet/error.h"
#include "platform/dao/dao.h"
#include "platform/dao/session.h"

namespace dao {

namespace detail {
struct NameOf {
  template <class T>
  const std::string& operator()(const T& object) const {
    return object.name_;
  }
};
}  // namespace detail

namespace {

// Names are compared as made: for a stored object that is the engine's own spelling, and no
// look-up in the engine is needed to find it.
const detail::NameOf nameOf;

using detail::Operation;
using detail::raise;

template <class T>
std::shared_ptr<T> findByName(const std::vector<std::shared_ptr<T>>& items, std::string_view name) {
  for (const auto& item : items) {
    if (jet::sameName(nameOf(*item), name)) return item;
  }
  return nullptr;
}

template <class T>
std::shared_ptr<T> itemByName(const std::vector<std::shared_ptr<T>>& items, std::string_view name) {
  auto found = findByName(items, name);
  if (!found) raise(errors::kItemNotFound);
  return found;
}

template <class T>
std::shared_ptr<T> itemAt(const std::vector<std::shared_ptr<T>>& items, int32_t position) {
  if (position < 0 || size_t(position) >= items.size()) raise(errors::kItemNotFound);
  return items[size_t(position)];
}

template <class T>
void eraseByName(std::vector<std::shared_ptr<T>>& items, std::string_view name) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const auto& item) { return jet::sameName(nameOf(*item), name); });
  if (it == items.end()) raise(errors::kItemNotFound);
  items.erase(it);
}

bool isText(jet::ColumnType type) {
  return type == jet::ColumnType::kText || type == jet::ColumnType::kMemo;
}

// Whether any index of `table` has `column` among its keys.
bool usedByIndex(const jet::TableDef& table, const jet::ColumnDef& column) {
  for (const jet::LogicalIndex& ix : table.logicalIndexes) {
    if (ix.realIndex >= table.realIndexes.size()) continue;
    for (const jet::IndexColumn& key : table.realIndexes[ix.realIndex].columns) {
      if (key.columnNumber == column.number) return true;
    }
  }
  return false;
}

bool hasPrimaryKey(const jet::TableDef& table) {
  return std::any_of(
      table.logicalIndexes.begin(), table.logicalIndexes.end(),
      [](const jet::LogicalIndex& ix) { return ix.kind == jet::IndexKind::kPrimaryKey; });
}

// The tables DAO lists: user and system tables; queries and links are other collections here.
std::vector<jet::TableInfo> storedTables(const jet::Database& db) {
  std::vector<jet::TableInfo> tables = db.tables();
  std::erase_if(tables, [](const jet::TableInfo& t) {
    return t.kind != jet::TableKind::kTable && t.kind != jet::TableKind::kSystemTable;
  });
  return tables;
}

// The object of `name` handed out before, or a new one made by `make` and remembered.
template <class T, class Make>
std::shared_ptr<T> handOutFrom(std::vector<std::shared_ptr<T>>& handedOut, const std::string& name,
                               Make&& make) {
  for (const auto& held : handedOut) {
    if (jet::sameName(nameOf(*held), name)) return held;
  }
  handedOut.push_back(make());
  return handedOut.back();
}

}  // namespace

// --- TableDefs ---

std::shared_ptr<TableDef> TableDefs::handOut(const std::string& name) {
  return handOutFrom(handedOut_, name,
                     [&] { return std::make_shared<TableDef>(session_, name, true); });
}

std::shared_ptr<TableDef> TableDefs::Item(std::string_view name) {
  jet::Database& db = session_->engine();
  jet::TableDef def = detail::engineCall(Operation::kRead, name, [&] { return db.tableDef(name); });
  return handOut(def.name);
}

std::shared_ptr<TableDef> TableDefs::Item(int32_t position) {
  std::vector<jet::TableInfo> tables = storedTables(session_->engine());
  if (position < 0 || size_t(position) >= tables.size()) raise(errors::kItemNotFound);
  return handOut(tables[size_t(position)].name);
}

int32_t TableDefs::Count() {
  return int32_t(storedTables(session_->engine()).size());
}

void TableDefs::Append(const std::shared_ptr<TableDef>& tableDef) {
  if (!tableDef) raise(errors::kInvalidArgument);
  if (tableDef->stored_) raise(errors::kAlreadyInCollection);
  jet::Database& db = session_->writable();
  detail::checkName(tableDef->name_);
  const auto& fields = tableDef->fields_.items_;
  if (fields.empty()) raise(errors::kNoFields);

  jet::TableSpec definition;
  definition.name = tableDef->name_;
  for (const auto& field : fields) definition.columns.push_back(field->engineDefinition());
  for (const auto& index : tableDef->indexes_.items_) {
    for (const auto& key : index->fields_.items_) {
      if (!findByName(fields, key->name_)) raise(errors::kItemNotFound);
    }
    definition.indexes.push_back(index->engineDefinition());
  }
  detail::engineCall(Operation::kCreateTable, tableDef->name_, [&] { db.createTable(definition); });
  tableDef->session_ = session_;
  tableDef->becomeStored();
  std::erase_if(handedOut_,
                [&](const auto& held) { return jet::sameName(held->name_, definition.name); });
  handedOut_.push_back(tableDef);
}

void TableDefs::Delete(std::string_view name) {
  Item(name);
  // The engine has no way to drop a table; the program never asks for it.
  raise(errors::kNotSupported);
}

void TableDefs::Refresh() {
  // Nothing is cached: every look-up reads the engine's catalogue, which is the file's truth.
  session_->engine();
}

// --- TableDef ---

TableDef::TableDef(std::shared_ptr<detail::Session> session, std::string name, bool stored)
    : session_(std::move(session)),
      name_(std::move(name)),
      stored_(stored),
      fields_(this),
      indexes_(this) {}

std::string TableDef::Name() const {
  return name_;
}

dao::Fields& TableDef::Fields() {
  if (stored_) session_->engine();
  return fields_;
}

dao::Indexes& TableDef::Indexes() {
  if (stored_) session_->engine();
  return indexes_;
}

std::shared_ptr<Field> TableDef::CreateField(const std::string& name, int32_t type, int32_t size) {
  std::optional<jet::ColumnType> columnType = detail::columnTypeOf(type);
  if (!columnType) raise(errors::kBadType);
  bool sized = *columnType == jet::ColumnType::kText || *columnType == jet::ColumnType::kBinary;
  if (sized && (size < 0 || size > 255)) raise(errors::kInvalidArgument);
  return std::make_shared<Field>(name, type, size);
}

std::shared_ptr<Field> TableDef::CreateField(const std::string& name) {
  return std::make_shared<Field>(name, 0, 0);
}

std::shared_ptr<Index> TableDef::CreateIndex(const std::string& name) {
  return std::make_shared<Index>(name);
}

jet::TableDef TableDef::definition() const {
  jet::Database& db = session_->engine();
  return detail::engineCall(Operation::kRead, name_, [&] { return db.tableDef(name_); });
}

void TableDef::becomeStored() {
  stored_ = true;
  for (const auto& field : fields_.items_) field->bind(session_, name_);
  for (const auto& index : indexes_.items_) index->bind(session_, name_);
  // The objects that were appended are the stored ones from now on.
  fields_.handedOut_ = std::move(fields_.items_);
  indexes_.handedOut_ = std::move(indexes_.items_);
  fields_.items_.clear();
  indexes_.items_.clear();
}

// --- Fields ---

std::vector<std::shared_ptr<Field>> Fields::current() {
  std::shared_ptr<detail::Session> session;
  jet::TableDef table;
  std::vector<uint16_t> numbers;
  if (table_ != nullptr) {
    if (!table_->stored_) return items_;
    session = table_->session_;
    table = table_->definition();
    for (const jet::ColumnDef& c : table.columns) numbers.push_back(c.number);
  } else {
    if (!index_->session_) return items_;
    session = index_->session_;
    jet::LogicalIndex logical;
    jet::RealIndex real;
    index_->storedDefinition(logical, real, table);
    for (const jet::IndexColumn& key : real.columns) numbers.push_back(key.columnNumber);
  }
  std::vector<std::shared_ptr<Field>> fields;
  for (uint16_t number : numbers) {
    const jet::ColumnDef* c = table.columnByNumber(number);
    if (c == nullptr) continue;
    fields.push_back(handOutFrom(handedOut_, c->name, [&] {
      auto field = std::make_shared<Field>(c->name, detail::daoTypeOf(c->type), 0);
      field->appended_ = true;
      field->bind(session, table.name);
      return field;
    }));
  }
  return fields;
}

std::shared_ptr<Field> Fields::Item(std::string_view name) {
  return itemByName(current(), name);
}
std::shared_ptr<Field> Fields::Item(int32_t position) {
  return itemAt(current(), position);
}
int32_t Fields::Count() {
  return int32_t(current().size());
}

void Fields::Append(const std::shared_ptr<Field>& field) {
  if (!field) raise(errors::kInvalidArgument);
  if (field->appended_) raise(errors::kAlreadyInCollection);
  if (index_ != nullptr) {
    if (index_->session_) raise(errors::kInvalidOperation);
    if (findByName(items_, field->name_)) raise(errors::kFieldTwice);
    items_.push_back(field);
    field->appended_ = true;
    return;
  }
  detail::checkName(field->name_);
  std::optional<jet::ColumnType> type = detail::columnTypeOf(field->type_);
  if (!type) raise(errors::kBadType);
  if ((field->Attributes() & dbAutoIncrField) && *type != jet::ColumnType::kLong) {
    raise(errors::kBadType);
  }
  if (!table_->stored_) {
    if (findByName(items_, field->name_)) raise(errors::kFieldTwice);
    items_.push_back(field);
    field->appended_ = true;
    return;
  }
  jet::Database& db = table_->session_->writable();
  if (table_->definition().findColumn(field->name_) != nullptr) raise(errors::kFieldTwice);
  detail::engineCall(Operation::kAddColumn, field->name_,
                     [&] { db.addColumn(table_->name_, field->engineDefinition()); });
  field->appended_ = true;
  field->bind(table_->session_, table_->name_);
  std::erase_if(handedOut_,
                [&](const auto& held) { return jet::sameName(held->name_, field->name_); });
  handedOut_.push_back(field);
}

void Fields::Delete(std::string_view name) {
  if (index_ != nullptr) {
    if (index_->session_) raise(errors::kInvalidOperation);
    eraseByName(items_, name);
    return;
  }
  if (!table_->stored_) {
    eraseByName(items_, name);
    return;
  }
  jet::Database& db = table_->session_->writable();
  jet::TableDef table = table_->definition();
  const jet::ColumnDef* column = table.findColumn(name);
  if (column == nullptr) raise(errors::kItemNotFound);
  if (usedByIndex(table, *column)) raise(errors::kFieldInIndex);
  detail::engineCall(Operation::kDropColumn, name,
                     [&] { db.dropColumn(table.name, column->name); });
}

// --- Field ---

Field::Field(std::string name, int32_t type, int32_t size)
    : name_(std::move(name)), type_(type), size_(size) {}

void Field::bind(std::shared_ptr<detail::Session> session, std::string table) {
  session_ = std::move(session);
  table_ = std::move(table);
}

jet::ColumnDef Field::column() const {
  jet::Database& db = session_->engine();
  jet::TableDef table =
      detail::engineCall(Operation::kRead, table_, [&] { return db.tableDef(table_); });
  const jet::ColumnDef* c = table.findColumn(name_);
  if (c == nullptr) raise(errors::kItemNotFound);
  return *c;
}

jet::ColumnSpec Field::engineDefinition() const {
  jet::ColumnSpec c;
  c.name = name_;
  c.type = detail::columnTypeOf(type_).value_or(jet::ColumnType::kText);
  if (c.type == jet::ColumnType::kText || c.type == jet::ColumnType::kBinary) {
    // A text or binary field created without a size is as large as the database allows: 255.
    c.length = uint16_t(size_ == 0 ? 255 : size_);
  }
  c.autoNumber = (Attributes() & dbAutoIncrField) != 0;
  c.required = required_;
  c.allowZeroLength = isText(c.type) && allowZeroLength_;
  return c;
}

std::string Field::Name() const {
  return session_ ? column().name : name_;
}

int32_t Field::Type() const {
  return session_ ? detail::daoTypeOf(column().type) : type_;
}

int32_t Field::Size() const {
  if (session_) {
    jet::ColumnDef c = column();
    if (c.type == jet::ColumnType::kText) return c.textLength();
    if (c.type == jet::ColumnType::kBinary) return c.size;
    return detail::fixedSizeOf(c.type);
  }
  // The type fixes the size of everything but text and binary; memo and OLE report 0.
  std::optional<jet::ColumnType> type = detail::columnTypeOf(type_);
  if (type && *type != jet::ColumnType::kText && *type != jet::ColumnType::kBinary) {
    return detail::fixedSizeOf(*type);
  }
  return size_;
}

int32_t Field::Attributes() const {
  if (session_) {
    jet::ColumnDef c = column();
    int32_t a = (c.isFixed() ? dbFixedField : dbVariableField) | dbUpdatableField;
    if (c.isAutoNumber()) a |= dbAutoIncrField;
    if (c.flags & jet::kColumnHyperlink) a |= dbHyperlinkField;
    return a;
  }
  if (attributesSet_) return attributes_;
  std::optional<jet::ColumnType> type = detail::columnTypeOf(type_);
  if (!type) return 0;
  return detail::fixedSizeOf(*type) != 0 || *type == jet::ColumnType::kBoolean ? dbFixedField
                                                                               : dbVariableField;
}

void Field::setAttributes(int32_t attributes) {
  if (session_) {
    // What a stored column is cannot change; asking for what it has already is harmless.
    constexpr int32_t kKind = dbAutoIncrField | dbHyperlinkField;
    if ((Attributes() ^ attributes) & kKind) raise(errors::kInvalidOperation);
    return;
  }
  attributes_ = attributes;
  attributesSet_ = true;
}

bool Field::Required() const {
  return session_ ? column().properties.required.value_or(false) : required_;
}

void Field::setRequired(bool required) {
  if (!session_) {
    required_ = required;
    return;
  }
  jet::Database& db = session_->writable();
  jet::ColumnDef c = column();
  jet::ColumnProperties properties;
  properties.required = required;
  detail::engineCall(Operation::kSetProperties, c.name,
                     [&] { db.setColumnProperties(table_, c.name, properties); });
}

bool Field::AllowZeroLength() const {
  if (!session_) return allowZeroLength_;
  jet::ColumnDef c = column();
  return isText(c.type) && c.properties.allowZeroLength.value_or(false);
}

void Field::setAllowZeroLength(bool allowed) {
  if (!session_) {
    allowZeroLength_ = allowed;
    return;
  }
  jet::Database& db = session_->writable();
  jet::ColumnDef c = column();
  // Only text and memo know the empty string; on other types the setting means nothing.
  if (!isText(c.type)) return;
  jet::ColumnProperties properties;
  properties.allowZeroLength = allowed;
  detail::engineCall(Operation::kSetProperties, c.name,
                     [&] { db.setColumnProperties(table_, c.name, properties); });
}

// --- Indexes ---

std::vector<std::shared_ptr<Index>> Indexes::current() {
  if (!owner_->stored_) return items_;
  jet::TableDef table = owner_->definition();
  std::vector<std::shared_ptr<Index>> indexes;
  for (const jet::LogicalIndex& ix : table.logicalIndexes) {
    indexes.push_back(handOutFrom(handedOut_, ix.name, [&] {
      auto index = std::make_shared<Index>(ix.name);
      index->appended_ = true;
      index->bind(owner_->session_, table.name);
      return index;
    }));
  }
  return indexes;
}

std::shared_ptr<Index> Indexes::Item(std::string_view name) {
  return itemByName(current(), name);
}
std::shared_ptr<Index> Indexes::Item(int32_t position) {
  return itemAt(current(), position);
}
int32_t Indexes::Count() {
  return int32_t(current().size());
}

void Indexes::Append(const std::shared_ptr<Index>& index) {
  if (!index) raise(errors::kInvalidArgument);
  if (index->appended_) raise(errors::kAlreadyInCollection);
  detail::checkName(index->name_);
  if (index->fields_.items_.empty()) raise(errors::kNoFields);
  if (!owner_->stored_) {
    for (const auto& held : items_) {
      if (jet::sameName(held->name_, index->name_)) raise(errors::kIndexExists);
      if (held->primary_ && index->primary_) raise(errors::kPrimaryKeyExists);
    }
    items_.push_back(index);
    index->appended_ = true;
    return;
  }
  jet::Database& db = owner_->session_->writable();
  jet::TableDef table = owner_->definition();
  if (table.findIndex(index->name_) != nullptr) raise(errors::kIndexExists);
  if (index->primary_ && hasPrimaryKey(table)) raise(errors::kPrimaryKeyExists);
  for (const auto& key : index->fields_.items_) {
    if (table.findColumn(key->name_) == nullptr) raise(errors::kItemNotFound);
  }
  detail::engineCall(Operation::kCreateIndex, index->name_,
                     [&] { db.createIndex(table.name, index->engineDefinition()); });
  index->appended_ = true;
  index->bind(owner_->session_, table.name);
  std::erase_if(handedOut_,
                [&](const auto& held) { return jet::sameName(held->name_, index->name_); });
  handedOut_.push_back(index);
}

void Indexes::Delete(std::string_view name) {
  if (!owner_->stored_) {
    eraseByName(items_, name);
    return;
  }
  jet::Database& db = owner_->session_->writable();
  jet::TableDef table = owner_->definition();
  const jet::LogicalIndex* index = table.findIndex(name);
  if (index == nullptr) raise(errors::kItemNotFound);
  detail::engineCall(Operation::kDropIndex, name, [&] { db.dropIndex(table.name, index->name); });
}

// --- Index ---

Index::Index(std::string name) : name_(std::move(name)), fields_(this) {}

void Index::bind(std::shared_ptr<detail::Session> session, std::string table) {
  session_ = std::move(session);
  table_ = std::move(table);
  // Its key fields stand for the table's columns now.
  for (const auto& key : fields_.items_) key->bind(session_, table_);
  fields_.handedOut_ = std::move(fields_.items_);
  fields_.items_.clear();
}

void Index::storedDefinition(jet::LogicalIndex& index, jet::RealIndex& real,
                             jet::TableDef& table) const {
  jet::Database& db = session_->engine();
  table = detail::engineCall(Operation::kRead, table_, [&] { return db.tableDef(table_); });
  const jet::LogicalIndex* found = table.findIndex(name_);
  if (found == nullptr || found->realIndex >= table.realIndexes.size()) {
    raise(errors::kItemNotFound);
  }
  index = *found;
  real = table.realIndexes[found->realIndex];
}

jet::IndexSpec Index::engineDefinition() const {
  jet::IndexSpec definition;
  definition.name = name_;
  for (const auto& key : fields_.items_) {
    // dbDescending (1) on a key field sorts that key from high to low.
    bool descending = key->attributesSet_ && (key->attributes_ & 1) != 0;
    definition.columns.push_back({key->name_, !descending});
  }
  definition.primary = primary_;
  definition.unique = unique_ || primary_;
  definition.required = primary_;
  return definition;
}

std::string Index::Name() const {
  return name_;
}

bool Index::Primary() const {
  if (!session_) return primary_;
  jet::LogicalIndex index;
  jet::RealIndex real;
  jet::TableDef table;
  storedDefinition(index, real, table);
  return index.kind == jet::IndexKind::kPrimaryKey;
}

void Index::setPrimary(bool primary) {
  if (session_) raise(errors::kInvalidOperation);
  primary_ = primary;
}

bool Index::Unique() const {
  if (!session_) return unique_ || primary_;
  jet::LogicalIndex index;
  jet::RealIndex real;
  jet::TableDef table;
  storedDefinition(index, real, table);
  return real.isUnique() || index.kind == jet::IndexKind::kPrimaryKey;
}

void Index::setUnique(bool unique) {
  if (session_) raise(errors::kInvalidOperation);
  unique_ = unique;
}

dao::Fields& Index::Fields() {
  if (session_) session_->engine();
  return fields_;
}

}  // namespace dao
