/*
 * Gives the tests two independent ways to the same rows: through a connection and dataset, and
 * straight through the engine. Both yield rows of variants, so a test can compare them with one
 * equality check. It also builds the table that the append tests fill, and prints variants for
 * failure messages.
 */
#include "ado_test_support.h"

#include "platform/ado/value_convert.h"

namespace adotest {

std::string connectionStringFor(const std::filesystem::path& file) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=" + file.string();
}

// The connection comes back already open and belongs to the caller.
std::unique_ptr<ado::Connection> connect(const std::filesystem::path& file) {
  auto connection = std::make_unique<ado::Connection>();
  connection->setName("dbFilm");
  connection->setConnectionString(connectionStringFor(file));
  connection->Open();
  return connection;
}

// The dataset is given the connection's address and no ownership, so create the connection first
// and let it go last. Clone targets pass an empty table name, as they are filled by Clone and not
// opened.
std::unique_ptr<ado::CustomADODataSet> tableDataSet(ado::Connection& connection,
                                                    const std::string& table,
                                                    const std::string& name) {
  auto dataSet = std::make_unique<ado::CustomADODataSet>();
  dataSet->setName(name);
  dataSet->setConnectionObject(&connection);
  dataSet->command().CommandText = table;
  dataSet->command().Type = ado::CommandType::cmdTable;
  return dataSet;
}

std::filesystem::path newTypesDatabase(const std::string& scratch) {
  std::filesystem::path file = testsupport::scratchDir(scratch) / "typy.mdb";
  jet::Database db = jet::Database::create(file.string());
  jet::TableSpec definition;
  definition.name = "Typy";
  // The returned pointer leads into the vector and may dangle after the next push_back. Use it
  // before adding another column; `amount` below stays valid because its column is the last.
  auto column = [&definition](std::string name, jet::ColumnType type, uint16_t length = 0) {
    jet::ColumnSpec c;
    c.name = std::move(name);
    c.type = type;
    c.length = length;
    c.allowZeroLength = true;
    definition.columns.push_back(c);
    return &definition.columns.back();
  };
  column("Id", jet::ColumnType::kLong)->autoNumber = true;
  column("Flag", jet::ColumnType::kBoolean);
  column("Small", jet::ColumnType::kByte);
  column("Short", jet::ColumnType::kInteger);
  // Whole is the required column: a row with no value at index 4 is refused.
  column("Whole", jet::ColumnType::kLong)->required = true;
  column("Money", jet::ColumnType::kCurrency);
  column("Ratio", jet::ColumnType::kSingle);
  column("Real", jet::ColumnType::kDouble);
  column("Stamp", jet::ColumnType::kDateTime);
  column("Raw", jet::ColumnType::kBinary, 16);
  column("Title", jet::ColumnType::kText, 50);
  column("Picture", jet::ColumnType::kOle);
  column("Notes", jet::ColumnType::kMemo);
  column("Ident", jet::ColumnType::kGuid);
  jet::ColumnSpec* amount = column("Amount", jet::ColumnType::kNumeric);
  amount->precision = 10;
  amount->scale = 2;
  definition.indexes.push_back({"PrimaryKey", {{"Id", true}}, true, true, false, true});
  // Titles are unique, so tests that append several rows must vary them.
  definition.indexes.push_back({"Title", {{"Title", true}}, false, true, false, false});
  definition.indexes.push_back({"Stamp", {{"Stamp", false}}, false, false, false, false});
  definition.indexes.push_back(
      {"Pair", {{"Whole", true}, {"Short", false}}, false, false, false, false});
  db.createTable(definition);
  // Flushed before the path is handed out, since the callers open the file anew.
  db.flush();
  return file;
}

// Goes around the dataset layer, but shares its value conversion through toVariant.
std::vector<std::vector<automation::Variant>> engineRows(const jet::Database& db,
                                                         const std::string& table) {
  std::vector<std::vector<automation::Variant>> rows;
  jet::TableDef def = db.tableDef(table);
  for (jet::RowCursor cursor = db.scan(def); cursor.next();) {
    // The reference holds just for this pass, as the next emplace_back may move the rows.
    std::vector<automation::Variant>& row = rows.emplace_back();
    for (const jet::Value& v : cursor.values()) row.push_back(ado::toVariant(v));
  }
  return rows;
}

// Moves the dataset and leaves it at Eof. On a clone that can be read once, this uses up its rows.
std::vector<std::vector<automation::Variant>> dataSetRows(ado::CustomADODataSet& dataSet) {
  std::vector<std::vector<automation::Variant>> rows;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    std::vector<automation::Variant>& row = rows.emplace_back();
    for (int32_t i = 0; i < dataSet.FieldCount(); ++i) row.push_back(dataSet.Fields(i).Value());
  }
  return rows;
}

}  // namespace adotest

namespace automation {

// Lives in the namespace of Variant so that GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Variant& value, std::ostream* out) {
  // Indexed by the numeric value of VarType, so the names must keep the order of that enum.
  static const char* const kNames[] = {"Empty",    "Null", "Bool",   "I2",      "I4",    "R8",
                                       "Currency", "Date", "String", "WString", "Bytes", "Object"};
  *out << kNames[int(value.type())];
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kObject:
      return;
    case VarType::kBytes:
      *out << "(" << value.asBytes().size() << " bytes)";
      return;
    // Shows the raw scaled integer: an amount of 12.5 prints as 125000/10000, which hides no
    // rounding.
    case VarType::kCurrency:
      *out << "(" << value.asCurrency() << "/10000)";
      return;
    default:
      *out << "(" << value.toString() << ")";
  }
}

}  // namespace automation
