/*
 * Prints a database's table list and one table's definition as tab-separated text. writeTables
 * gives a line per table, while writeSchema gives the table's own facts, then its columns, real
 * indexes and logical indexes, in that order. Small helpers each build one field, joining flag
 * words with addWord and putting "-" for an empty list through orDash, so that a parser still
 * finds something in the field. A logical index takes its columns and root page from the real
 * index it refers to, and a foreign key makes the code read a second table from the database. No
 * state is kept between calls.
 */
#include "jetdump/schema_dump.h"

#include <cstdio>

#include "jet/error.h"

namespace jetdump {
namespace {

// Property texts come from the file and may hold tabs or line breaks, which would break the
// one-item-per-line layout.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other bytes pass through unchanged, so UTF-8 sequences stay whole.
        out += c;
    }
  }
  return out + "\"";
}

std::string yesNo(bool b) {
  return b ? "yes" : "no";
}

void addWord(std::string& words, std::string_view word) {
  if (!words.empty()) words += ' ';
  words += word;
}

std::string orDash(std::string text) {
  return text.empty() ? "-" : text;
}

std::string columnFlags(const jet::ColumnDef& c) {
  std::string words;
  if (c.isFixed()) addWord(words, "fixed");
  // The stored bit says "nullable", so the word appears when the bit is clear.
  if (!(c.flags & jet::kColumnNullable)) addWord(words, "not-nullable");
  if (c.isAutoNumber()) addWord(words, "autonumber");
  if (c.flags & jet::kColumnAutoGuid) addWord(words, "auto-guid");
  if (c.flags & jet::kColumnHyperlink) addWord(words, "hyperlink");
  if (c.isCompressedUnicode()) addWord(words, "compressed-unicode");
  if (c.type == jet::ColumnType::kText || c.type == jet::ColumnType::kMemo) {
    addWord(words, "sort=" + std::to_string(c.sortOrder) + "/" + std::to_string(c.sortVersion));
  }
  return orDash(words);
}

// A property that is not set adds no word, which keeps "not set" apart from "Required=no".
std::string columnProperties(const jet::ColumnProperties& p) {
  std::string words;
  if (p.required) addWord(words, "Required=" + yesNo(*p.required));
  if (p.allowZeroLength) addWord(words, "AllowZeroLength=" + yesNo(*p.allowZeroLength));
  if (p.defaultValue) addWord(words, "DefaultValue=" + escaped(*p.defaultValue));
  if (p.description) addWord(words, "Description=" + escaped(*p.description));
  return orDash(words);
}

std::string indexColumns(const jet::TableDef& table, const jet::RealIndex& real) {
  std::string out;
  for (const auto& ic : real.columns) {
    if (!out.empty()) out += ',';
    out += ic.ascending ? '+' : '-';
    // Looked up by column number, not by position in the list. An unknown number still prints, for
    // example as "+#7?".
    const jet::ColumnDef* column = table.columnByNumber(ic.columnNumber);
    out += column ? column->name : "#" + std::to_string(ic.columnNumber) + "?";
  }
  return out;
}

// Returns an empty string, not "-", when no flag is set, since logicalIndexFlags merges the result
// into its own words; writeSchema adds the dash itself.
std::string realIndexFlags(const jet::RealIndex& real) {
  std::string words;
  if (real.isUnique()) addWord(words, "unique");
  if (real.ignoresNulls()) addWord(words, "ignore-nulls");
  if (real.isRequired()) addWord(words, "required");
  return words;
}

// The result points into table.realIndexes, so it must not outlive the table. It is null when no
// real index has the number, and callers have to handle that.
const jet::RealIndex* realIndexOf(const jet::TableDef& table, const jet::LogicalIndex& index) {
  for (const auto& real : table.realIndexes) {
    if (real.number == index.realIndex) return &real;
  }
  return nullptr;
}

// "table Table2, index PrimaryKey" for the other side of a foreign key; the page and number when
// the other table cannot be read, since a damaged neighbour must not hide this table's schema.
std::string relatedIndexName(const jet::Database& db, const jet::LogicalIndex& index) {
  // Built before the try block because two outcomes need it: "tdef 12 index 3" when the table
  // cannot be read, and "table Orders, tdef 12 index 3" when it can but has no index of that
  // number.
  std::string fallback = "tdef " + std::to_string(index.relatedTablePage) + " index " +
                         std::to_string(index.relatedIndex);
  try {
    const jet::TableDef related = db.tableDefAt(index.relatedTablePage);
    for (const auto& other : related.logicalIndexes) {
      if (int32_t(other.number) == index.relatedIndex) {
        return "table " + related.name + ", index " + other.name;
      }
    }
    return "table " + related.name + ", " + fallback;
  } catch (const jet::Error&) {
    return fallback;
  }
}

// "primary" comes from the logical index, while "unique" and the like come from the real one, so
// they are missing when `real` is null.
std::string logicalIndexFlags(const jet::Database& db, const jet::LogicalIndex& index,
                              const jet::RealIndex* real) {
  std::string words;
  if (index.kind == jet::IndexKind::kPrimaryKey) addWord(words, "primary");
  if (real) addWord(words, realIndexFlags(*real));
  if (index.kind == jet::IndexKind::kForeignKey) {
    addWord(words, "foreign-key(" + relatedIndexName(db, index) + ")");
    if (index.cascadeUpdate) addWord(words, "cascade-update");
    if (index.cascadeDelete) addWord(words, "cascade-delete");
  }
  return orDash(words);
}

}  // namespace

std::string_view kindName(jet::TableKind kind) {
  switch (kind) {
    case jet::TableKind::kTable:
      return "table";
    case jet::TableKind::kSystemTable:
      return "system";
    case jet::TableKind::kView:
      return "view";
    case jet::TableKind::kLinked:
      return "linked";
  }
  // Reached only by a value outside the enumerators above.
  return "unknown";
}

void writeTables(const jet::Database& db, std::ostream& out) {
  for (const auto& info : db.tables()) out << kindName(info.kind) << '\t' << info.name << '\n';
}

std::string columnTypeText(const jet::ColumnDef& column) {
  std::string text = jet::typeName(column.type);
  if (column.type == jet::ColumnType::kText) {
    text += " (" + std::to_string(column.textLength()) + ")";
  } else if (column.type == jet::ColumnType::kNumeric) {
    text += " (" + std::to_string(column.precision) + ", " + std::to_string(column.scale) + ")";
  }
  return text;
}

void writeSchema(const jet::Database& db, const jet::TableDef& table, std::ostream& out) {
  out << "table\t" << table.name << '\n';
  out << "  tdef page\t" << table.tdefPage << '\n';
  out << "  system\t" << yesNo(table.isSystem) << '\n';
  out << "  rows\t" << table.rowCount << '\n';
  out << "  last autonumber\t" << table.lastAutoNumber << '\n';
  for (const auto& c : table.columns) {
    out << "  column\t#" << c.number << '\t' << c.name << '\t' << columnTypeText(c) << '\t'
        << c.size << '\t' << columnFlags(c) << '\t' << columnProperties(c.properties) << '\n';
  }
  for (const auto& real : table.realIndexes) {
    out << "  real index\t#" << real.number << '\t' << indexColumns(table, real) << '\t'
        << orDash(realIndexFlags(real)) << "\troot page " << real.rootPage << '\n';
  }
  for (const auto& index : table.logicalIndexes) {
    // May be null; the columns and root page then print as "?", but the number the index refers to
    // is still shown.
    const jet::RealIndex* real = realIndexOf(table, index);
    out << "  index\t" << index.name << '\t' << (real ? indexColumns(table, *real) : "?") << '\t'
        << logicalIndexFlags(db, index, real) << "\treal #" << index.realIndex << "\troot page "
        << (real ? std::to_string(real->rootPage) : "?") << '\n';
  }
}

}  // namespace jetdump
