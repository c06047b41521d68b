// The map from the platform's field types to DAO type codes, the size rule, and the column
// arrays CreateTable builds from field definitions.
#include <gtest/gtest.h>

#include "db/dorvan_adodb.h"

namespace {

using ado::FieldType;

TEST(FieldTypeToDaoType, EveryFieldTypeByOrdinal) {
  // Indexed by ordinal, ftUnknown (0) to ftFMTBcd (37).
  const int32_t expected[] = {
      1024,                                                   // ftUnknown
      10,   3,    4,     4,    1,    6,    5,    5, 8, 8, 8,  // ftString .. ftDateTime
      15,   12,   40000, 11,   12,   11,   12,                // ftBytes .. ftFmtMemo
      11,   11,   11,                             // ftParadoxOle, ftDBaseOle, ftTypedBinary
      1024, 1024,                                 // ftCursor, ftFixedChar
      10,                                         // ftWideString
      1024, 1024, 1024,  1024, 1024, 1024,        // ftLargeint .. ftOraBlob
      1024, 1024, 1024,  1024, 1024, 1024, 1024,  // ftOraClob .. ftFMTBcd
  };
  static_assert(std::size(expected) == 38);
  for (int ordinal = 0; ordinal < 38; ++ordinal) {
    EXPECT_EQ(db::FieldTypeToDaoType(static_cast<FieldType>(ordinal)), expected[ordinal])
        << "field type ordinal " << ordinal;
  }
  // The two a reader would most likely get wrong, by name.
  EXPECT_EQ(db::FieldTypeToDaoType(FieldType::ftFloat), 6);         // Single, not Double
  EXPECT_EQ(db::FieldTypeToDaoType(FieldType::ftFixedChar), 1024);  // not text
}

TEST(DaoFieldSize, OnlySizedTypesKeepTheirSize) {
  struct Case {
    int32_t daoType;
    int32_t expected;  // for a size of 150
  };
  const Case cases[] = {
      {9, 150}, {10, 150}, {11, 150}, {12, 150},  {15, 150}, {17, 150}, {18, 150},
      {1, 0},   {2, 0},    {3, 0},    {4, 0},     {5, 0},    {6, 0},    {7, 0},
      {8, 0},   {16, 0},   {0, 0},    {40000, 0}, {1024, 0}, {-1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::DaoFieldSize(c.daoType, 150), c.expected) << "DAO type " << c.daoType;
  }
  EXPECT_EQ(db::DaoFieldSize(12, 1), 1);
  EXPECT_EQ(db::DaoFieldSize(10, 0), 0);
}

TEST(ColumnArrays, FieldDefinitionsBecomeTypesSizesAndFlags) {
  struct Case {
    const char* name;
    FieldType type;
    int32_t size;
    uint32_t attributes;
    int32_t daoType, daoSize, required, allowZeroLength;
  };
  const Case cases[] = {
      {"T_ORG", FieldType::ftString, 150, 0, 10, 150, 0, 0},
      {"T_WIDE", FieldType::ftWideString, 40, ado::faFixed, 10, 40, 0, 1},
      {"SER_ID", FieldType::ftInteger, 20, ado::faRequired, 4, 0, 1, 0},
      {"LICZNIK", FieldType::ftAutoInc, 4, 0, 40000, 0, 0, 0},
      {"STALY", FieldType::ftFixedChar, 10, 0, 1024, 0, 0, 0},
      {"DUZY", FieldType::ftLargeint, 8, 0, 1024, 0, 0, 0},
      {"OPIS", FieldType::ftMemo, 1, ado::faRequired | ado::faFixed, 12, 1, 1, 1},
      {"ZNACZNIK", FieldType::ftBytes, 16, ado::faHiddenCol, 15, 16, 0, 0},
      {"FOTO", FieldType::ftBlob, 0, 0, 11, 0, 0, 0},
      {"KWOTA", FieldType::ftBCD, 19, 0, 5, 0, 0, 0},
  };
  ado::FieldDefs defs;
  for (const Case& c : cases) defs.Add(c.name, c.type, c.size).Attributes = c.attributes;

  db::DaoColumnArrays arrays = db::TDorvanADOTable::ColumnArrays(defs);
  for (automation::Array* array : {&arrays.names, &arrays.types, &arrays.sizes, &arrays.required,
                                   &arrays.allowZeroLength, &arrays.indexFlags}) {
    EXPECT_EQ(array->lowBound(), 0);
    EXPECT_EQ(array->highBound(), int32_t(std::size(cases)) - 1);
  }
  for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arrays.names.get(i).toString(), c.name);
    EXPECT_EQ(arrays.types.get(i).toInt(), c.daoType);
    EXPECT_EQ(arrays.sizes.get(i).toInt(), c.daoSize);
    EXPECT_EQ(arrays.required.get(i).toInt(), c.required);
    EXPECT_EQ(arrays.allowZeroLength.get(i).toInt(), c.allowZeroLength);
    EXPECT_EQ(arrays.indexFlags.get(i).toInt(), 0);
  }
}

// A field added as required is required in the arrays, as one whose attributes say so.
TEST(ColumnArrays, AFieldAddedAsRequiredIsRequired) {
  ado::FieldDefs defs;
  defs.Add("SER_ID", FieldType::ftInteger, 0, true);
  defs.Add("T_ORG", FieldType::ftWideString, 150, false);
  defs.Add("OPIS", FieldType::ftMemo, 0, true).Attributes |= ado::faFixed;
  db::DaoColumnArrays arrays = db::TDorvanADOTable::ColumnArrays(defs);
  EXPECT_EQ(arrays.required.get(0).toInt(), 1);
  EXPECT_EQ(arrays.required.get(1).toInt(), 0);
  EXPECT_EQ(arrays.required.get(2).toInt(), 1);
  EXPECT_EQ(arrays.allowZeroLength.get(2).toInt(), 1);
}

TEST(ColumnArrays, NoDefinitionsGiveEmptyArrays) {
  ado::FieldDefs defs;
  db::DaoColumnArrays arrays = db::TDorvanADOTable::ColumnArrays(defs);
  EXPECT_EQ(arrays.types.count(), 0);
  EXPECT_EQ(arrays.types.highBound(), -1);
}

}  // namespace
