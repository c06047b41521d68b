/*
 * Checks that property blobs keep their meaning, and where nothing was changed their exact bytes,
 * when they are parsed, edited and encoded again. The usual path is to parse stored bytes or build
 * a PropertyBlob in memory, edit it by column name, encode it and parse the result, so that
 * expectations rest on the written bytes. A property refers to its name by an index into the name
 * pool of its blob, so it has to be read together with that pool.
 */
#include "jet/property_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "jet/catalog.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "jet/properties.h"
#include "jet/table_scan.h"
#include "support/fixtures.h"

namespace jet {
namespace {

// The label is the file name, a space and the object name. It goes into failure messages, and one
// test looks a blob up by its exact text, so the format matters.
struct StoredBlob {
  std::string where;
  std::vector<uint8_t> bytes;
};

// The LvProp value of every catalogue object of every Jet 4 fixture that has one.
std::vector<StoredBlob> everyStoredBlob(const std::vector<const char*>& folders = {"access",
                                                                                   "catalogues"}) {
  std::vector<StoredBlob> out;
  for (const char* folder : folders) {
    for (const auto& path : testsupport::fixtureFiles(folder)) {
      if (path.filename() == "testV1997.mdb") continue;
      PageFile file(path.string(), OpenMode::kReadOnly);
      Catalog catalog(file);
      const TableDef& t = catalog.definition();
      // The pointer from findColumn lies inside t.columns, so the distance from its start is the
      // column's index, which is also its index in scan.values(). This relies on the catalogue
      // having both columns.
      size_t name = size_t(t.findColumn("Name") - t.columns.data());
      size_t lvProp = size_t(t.findColumn("LvProp") - t.columns.data());
      for (TableScan scan(file, t); scan.next();) {
        const Value& blob = scan.values()[lvProp];
        // A NULL is not Bytes and fails the first test. Both it and an empty value are left out,
        // so the parser is handed only blobs with content.
        if (!blob.is<Value::Bytes>() || blob.as<Value::Bytes>().empty()) continue;
        std::string object =
            scan.values()[name].is<std::string>() ? scan.values()[name].as<std::string>() : "?";
        out.push_back({path.filename().string() + " " + object, blob.as<Value::Bytes>()});
      }
    }
  }
  return out;
}

TEST(PropertyBlobEncode, WritesEveryStoredBlobBackByteForByte) {
  REQUIRE_FIXTURE(testsupport::fixture("access"));
  std::vector<StoredBlob> all = everyStoredBlob();
  // Without a minimum, the loop below would pass on an empty list and prove nothing.
  ASSERT_GT(all.size(), 50u);
  for (const StoredBlob& b : all) {
    SCOPED_TRACE(b.where);
    PropertyBlob parsed = parsePropertyBlob(b.bytes, b.where);
    EXPECT_EQ(encodePropertyBlob(parsed), b.bytes);
  }
}

// The column properties this engine sets carry a flag and type Access gives them in the fixtures
// it wrote: engine properties (flag 01), the Yes/No ones as Yes/No and the text ones as text
// (Access has memo too for a long default value).
TEST(PropertyBlobEncode, ColumnPropertiesHaveTheFlagsAndTypesAccessGivesThem) {
  REQUIRE_FIXTURE(testsupport::fixture("access"));
  // For each property name, the pairs of flags and type seen in the fixtures. It is a set because
  // one property may come with more than one type.
  std::map<std::string, std::set<std::pair<uint8_t, uint8_t>>> access;
  for (const StoredBlob& b : everyStoredBlob({"access"})) {
    for (const PropertyChunk& chunk : parsePropertyBlob(b.bytes, b.where).chunks) {
      for (const Property& p : chunk.properties) access[p.name].insert({p.flags, p.type});
    }
  }
  ColumnProperties all;
  all.required = true;
  all.allowZeroLength = false;
  all.defaultValue = "0";
  PropertyBlob blob;
  setColumnProperties(blob, "A", all);
  PropertyBlob written = parsePropertyBlob(encodePropertyBlob(blob), "written");
  ASSERT_EQ(written.chunks.size(), 1u);
  // The description was left unset and gets no property, while allowZeroLength is written although
  // it is false: being set counts, not the value.
  ASSERT_EQ(written.chunks[0].properties.size(), 3u);
  for (const Property& p : written.chunks[0].properties) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(access.count(p.name)) << "no fixture has the property";
    EXPECT_TRUE(access[p.name].count({p.flags, p.type}))
        << "flags " << int(p.flags) << ", type " << int(p.type);
  }
}

// Low byte first, with no length or terminator: U+017C becomes 7C 01.
std::vector<uint8_t> utf16(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

TEST(PropertyBlobEncode, BuildsColumnChunksAsAccessLaysThemOut) {
  // Two columns that accept empty strings and are not required: the name pool first, then one
  // chunk per column with its name block and two Yes/No engine properties (140 bytes).
  std::vector<uint8_t> want = {'M', 'R', '2', 0};
  // The chunk length 0x38 counts its own four bytes: 4 + 2 for the type, 2 + 30 for
  // AllowZeroLength and 2 + 16 for Required make 56. Name lengths are in bytes, so 15 characters
  // give 0x1E.
  append(want, {0x38, 0, 0, 0, 0x80, 0, 0x1E, 0});
  auto name = utf16(u"AllowZeroLength");
  want.insert(want.end(), name.begin(), name.end());
  append(want, {0x10, 0});
  name = utf16(u"Required");
  want.insert(want.end(), name.begin(), name.end());
  for (std::u16string_view column : {u"Title", u"Notes"}) {
    // Chunk length 0x28 is 6 for length and type, 16 for the name block and 18 for two properties.
    // The name block's 0x10 is its own four bytes, two for the name length and ten for the five
    // letters.
    append(want, {0x28, 0, 0, 0, 0x01, 0, 0x10, 0, 0, 0, 0x0A, 0});
    name = utf16(column);
    want.insert(want.end(), name.begin(), name.end());
    // Two records of nine bytes: record length, flag, type, index in the name pool, value length,
    // value. The first is name 0 with value 1, the second name 1 with value 0.
    append(want, {9, 0, 1, 1, 0, 0, 1, 0, 1, 9, 0, 1, 1, 1, 0, 1, 0, 0});
  }
  ASSERT_EQ(want.size(), 140u);

  PropertyBlob blob;
  ColumnProperties props;
  props.allowZeroLength = true;
  props.required = false;
  setColumnProperties(blob, "Title", props);
  // The second column must reuse names 0 and 1; adding them to the pool again would make the blob
  // longer than 140 bytes.
  setColumnProperties(blob, "Notes", props);
  EXPECT_EQ(encodePropertyBlob(blob), want);
}

TEST(PropertyBlobEncode, ChangesOneColumnAndLeavesTheRestAsStored) {
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  Database db = Database::open(testsupport::fixture("access/testV2000.mdb").string());
  Catalog catalog(db.pages());
  std::optional<PropertyBlob> stored = catalog.properties(db.pages(), *catalog.findTable("Table1"));
  ASSERT_TRUE(stored);
  ASSERT_NE(stored->columnChunk("A"), nullptr);

  PropertyBlob changed = *stored;
  ColumnProperties props;
  props.allowZeroLength = true;
  props.defaultValue = "zażółć";
  props.description = "Opis kolumny";
  setColumnProperties(changed, "a", props);  // letter case of the name ignored
  ColumnProperties required;
  required.required = true;
  setColumnProperties(changed, "Nowa", required);
  PropertyBlob reread = parsePropertyBlob(encodePropertyBlob(changed), "changed");

  TableDef table = db.tableDef("Table1");
  // The definition already carries the stored properties, so the reread ones must replace them:
  // allowZeroLength of A goes from false to true.
  applyColumnProperties(reread, table);
  const ColumnProperties& a = table.findColumn("A")->properties;
  EXPECT_EQ(a.allowZeroLength, true);
  // Required was not set in the edit, so the stored value has to survive it.
  EXPECT_EQ(a.required, stored->columnChunk("A")->find("Required")->value.at(0) != 0);
  EXPECT_EQ(a.defaultValue, "zażółć");
  EXPECT_EQ(a.description, "Opis kolumny");
  ASSERT_NE(reread.columnChunk("Nowa"), nullptr);
  EXPECT_EQ(reread.columnChunk("Nowa")->find("Required")->value, std::vector<uint8_t>{1});
  // Every other chunk is untouched.
  ASSERT_EQ(reread.chunks.size(), stored->chunks.size() + 1);
  // Comparing by index also demands that the old chunks keep their places and that the one for
  // Nowa comes after them.
  for (size_t i = 0; i < stored->chunks.size(); ++i) {
    if (sameName(stored->chunks[i].name, "A")) continue;
    PropertyBlob one{stored->names, {stored->chunks[i]}};
    PropertyBlob other{reread.names, {reread.chunks[i]}};
    one.names.resize(other.names.size());  // the pool only gained names at its end
    EXPECT_EQ(encodePropertyBlob(one), encodePropertyBlob(other)) << stored->chunks[i].name;
  }

  removeColumnChunk(reread, "A");
  PropertyBlob dropped = parsePropertyBlob(encodePropertyBlob(reread), "dropped");
  EXPECT_EQ(dropped.columnChunk("A"), nullptr);
  // Nowa was added and A removed, which brings the count back to the stored one.
  EXPECT_EQ(dropped.chunks.size(), stored->chunks.size());
}

TEST(PropertyBlobEncode, KeepsAChunkOfAnotherTypeWhenTheBlobIsWrittenAgain) {
  // No file Access wrote has one, but a later version may: changing a column's properties must
  // not lose it.
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  std::vector<StoredBlob> all = everyStoredBlob();
  auto stored = std::find_if(all.begin(), all.end(),
                             [](const StoredBlob& b) { return b.where == "testV2000.mdb Table1"; });
  ASSERT_NE(stored, all.end());
  // A chunk of twelve bytes, its length field included, with type 2 and a body of six arbitrary
  // bytes. It can simply be appended, since chunks follow one another with no total count before
  // them.
  const std::vector<uint8_t> other = {0x0C, 0, 0, 0, 0x02, 0, 'a', 0, 0xFF, 0x7F, 0, 1};
  std::vector<uint8_t> blob = stored->bytes;
  blob.insert(blob.end(), other.begin(), other.end());

  EXPECT_EQ(encodePropertyBlob(parsePropertyBlob(blob, "extended")), blob);
  PropertyBlob changed = parsePropertyBlob(blob, "extended");
  ColumnProperties props;
  props.description = "Opis kolumny";
  setColumnProperties(changed, "A", props);
  removeColumnChunk(changed, "B");
  std::vector<uint8_t> written = encodePropertyBlob(changed);
  // Keeps the subtraction below from reaching before the start of the buffer.
  ASSERT_GE(written.size(), other.size());
  EXPECT_TRUE(std::equal(other.begin(), other.end(), written.end() - other.size()));
  EXPECT_EQ(
      parsePropertyBlob(written, "written").columnChunk("A")->find("Description")->typedValue(),
      Value::text("Opis kolumny"));
}

// A dropped column named as its table takes its own chunk and leaves the table's chunk.
TEST(PropertyBlobEncode, DroppingAColumnNamedAsTheTableKeepsTheTablesChunk) {
  PropertyBlob blob;
  PropertyChunk object;
  object.type = kPropertyChunkObject;
  object.name = "Filmy";
  blob.chunks.push_back(object);
  ColumnProperties required;
  required.required = true;
  // The name equals the object chunk's but for case, yet the type differs, so this must add a
  // column chunk and not edit the table's.
  setColumnProperties(blob, "FILMY", required);
  setColumnProperties(blob, "rok", required);
  removeColumnChunk(blob, "FILMY");
  PropertyBlob written = parsePropertyBlob(encodePropertyBlob(blob), "written");
  ASSERT_EQ(written.chunks.size(), 2u);
  EXPECT_EQ(written.chunks[0].type, kPropertyChunkObject);
  EXPECT_EQ(written.chunks[0].name, "Filmy");
  EXPECT_EQ(written.chunks[1].name, "rok");
}

// --- Reading a blob ---

Property textProperty(PropertyBlob& blob, const char* name, std::u16string_view text) {
  Property p;
  // The index is taken before the name is pushed, so it is the new name's own place. With Required
  // and AllowZeroLength already in the pool, the next name gets 2.
  p.nameIndex = uint16_t(blob.names.size());
  blob.names.push_back(name);
  p.name = name;
  p.type = uint8_t(ColumnType::kText);
  p.value = utf16(text);
  return p;
}

TEST(PropertyBlobParse, FindsEachColumnsPropertiesAsAccessNamesThem) {
  PropertyBlob blob;
  // The table's own chunk, named as the table, comes first; one column has the same name.
  PropertyChunk object;
  object.type = kPropertyChunkObject;
  object.name = "T";
  blob.chunks.push_back(object);
  ColumnProperties required;
  required.required = true;
  setColumnProperties(blob, "T", required);
  ColumnProperties zeroLength;
  zeroLength.allowZeroLength = true;
  setColumnProperties(blob, "TITLE", zeroLength);  // the chunk of column Title
  PropertyChunk notes;
  notes.type = kPropertyChunkColumn;
  notes.name = "Notes";
  // Built by hand to get a lower-case name, which must still be recognised as the description.
  notes.properties.push_back(textProperty(blob, "description", u"Opis"));
  blob.chunks.push_back(notes);
  PropertyChunk empty;
  empty.type = kPropertyChunkColumn;
  empty.name = "Empty";
  empty.properties.push_back(textProperty(blob, "DefaultValue", u""));
  blob.chunks.push_back(empty);

  TableDef table;
  for (const char* name : {"T", "Title", "Notes", "Empty"}) {
    ColumnDef column;
    column.name = name;
    table.columns.push_back(column);
  }
  applyColumnProperties(parsePropertyBlob(encodePropertyBlob(blob), "t.mdb: object T"), table);
  EXPECT_EQ(table.findColumn("T")->properties.required, true);
  EXPECT_EQ(table.findColumn("Title")->properties.allowZeroLength, true);
  EXPECT_EQ(table.findColumn("Notes")->properties.description, "Opis");
  // An empty default is a value of its own: an unset optional would not equal the empty string.
  EXPECT_EQ(table.findColumn("Empty")->properties.defaultValue, "");
}

TEST(PropertyBlobParse, RefusesABlobThatContradictsItselfNamingTheObject) {
  PropertyBlob good;
  ColumnProperties required;
  required.required = true;
  setColumnProperties(good, "Title", required);
  ASSERT_EQ(good.names.size(), 1u);
  // The undamaged blob must parse, so that the refusals below can only come from the damage.
  ASSERT_NO_THROW(parsePropertyBlob(encodePropertyBlob(good), "t.mdb: object T"));

  PropertyBlob pastPool = good;
  // The pool holds one name, so 1 is the first index past its end.
  pastPool.chunks[0].properties[0].nameIndex = 1;
  std::vector<uint8_t> shortNameBlock = encodePropertyBlob(good);
  // The column chunk follows the signature and the name pool; its body opens with the length
  // of its name block, which counts its own four bytes.
  const size_t column = 4 + decodeU32(&shortNameBlock[4]);
  ASSERT_EQ(decodeU16(&shortNameBlock[column + 4]), kPropertyChunkColumn);
  // Two is less than the four bytes the length field itself takes.
  encodeU32(&shortNameBlock[column + 6], 2);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"refers to name 1 of 1", encodePropertyBlob(pastPool)},
      {"name block has a bad length", shortNameBlock},
  };
  for (const auto& [mentions, bytes] : cases) {
    try {
      parsePropertyBlob(bytes, "t.mdb: object T");
      // Records the failure without leaving the test, so the remaining case still runs.
      ADD_FAILURE() << mentions << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kCorrupt) << e.what();
      EXPECT_NE(std::string(e.what()).find("t.mdb: object T"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace jet
