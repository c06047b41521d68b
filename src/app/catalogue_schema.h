// The catalogue's tables as the patch produces them, in one place: the series table Seriale,
// the films table FILMY in its new layout, what is dropped from the old FILMY, and how an old
// film row is carried into the new one.
//
// The run builds both tables from these arrays and checks the rebuilt films table against them
// before a single row goes in; the guard verifies the patched file against them once more with
// the engine's own reader. Nothing else in the program spells these names, types or sizes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/field_defs.h"
#include "platform/automation/variant.h"

namespace app::catalogue {

// DAO field type codes the two tables use.
inline constexpr int32_t kDbBoolean = 1;
inline constexpr int32_t kDbLong = 4;
inline constexpr int32_t kDbDate = 8;
inline constexpr int32_t kDbText = 10;
inline constexpr int32_t kDbMemo = 12;

// Text and memo fields accept the empty string; the others have no such property to set.
constexpr bool allowsZeroLength(int32_t daoType) {
  return daoType == kDbText || daoType == kDbMemo;
}

// --- Seriale: described to the table component as field and index definitions ---

inline constexpr std::string_view kSeriesTable = "Seriale";

struct SeriesField {
  std::string_view name;
  ado::FieldType type;
  int32_t size;
  bool fixed;  // faFixed: the component then lets the field take the empty string
};

inline constexpr std::array<SeriesField, 8> kSeriesFields{{
    {"SER_ID", ado::FieldType::ftInteger, 0, false},
    {"T_ORG_S", ado::FieldType::ftString, 150, true},
    {"T_PL_S", ado::FieldType::ftString, 150, true},
    {"SEASON", ado::FieldType::ftInteger, 0, false},
    {"GENRE", ado::FieldType::ftString, 100, true},
    {"YEAR", ado::FieldType::ftInteger, 0, false},
    {"PLOT", ado::FieldType::ftMemo, 1, true},
    {"URL", ado::FieldType::ftString, 250, true},
}};

// One plain index per field, named as the field, in this order; no primary key.
inline constexpr std::array<std::string_view, 6> kSeriesIndexes{"SER_ID", "T_ORG_S", "T_PL_S",
                                                                "SEASON", "GENRE",   "YEAR"};

// --- FILMY after the patch: fields appended one by one with their DAO type and size ---

inline constexpr std::string_view kFilmsTable = "FILMY";
// The field that tells a catalogue carrying the earlier patch.
inline constexpr std::string_view kSerIdField = "SER_ID";

struct FilmField {
  std::string_view name;
  int32_t daoType;
  int32_t size;  // text: characters; memo: passed on as it is; others: 0
};

inline constexpr std::array<FilmField, 41> kFilmFields{{
    {"FILM_ID", kDbLong, 0},       {"T_ORG", kDbText, 150},    {"T_PL", kDbText, 150},
    {"GATUNEK", kDbText, 100},     {"ROK_PROD", kDbLong, 0},   {"KRAJ", kDbText, 100},
    {"REZYSER", kDbText, 254},     {"SCENARIU", kDbText, 254}, {"ZDJECIA", kDbText, 254},
    {"AKTORZY", kDbMemo, 0},       {"MUZYKA", kDbText, 254},   {"ILOSC_CD", kDbLong, 0},
    {"ROZMIAR", kDbText, 254},     {"CVIDEO", kDbText, 150},   {"ROZDZIEL", kDbText, 20},
    {"FPS", kDbText, 20},          {"CZAS", kDbText, 10},      {"VBITRATE", kDbText, 20},
    {"CAUDIO", kDbText, 150},      {"SAMPLE_R", kDbText, 20},  {"ABITRATE", kDbText, 20},
    {"KANALY", kDbText, 50},       {"UWAGI", kDbText, 254},    {"TLUMACZ", kDbText, 50},
    {"OPIS", kDbMemo, 1},          {"DATA_DOD", kDbDate, 0},   {"OBEJRZAN", kDbBoolean, 0},
    {"OCENA", kDbText, 5},         {"OKLADKA", kDbText, 3},    {"FOTO", kDbText, 255},
    {"JEST", kDbLong, 0},          {"AKA", kDbMemo, 0},        {"SUBTYPE", kDbText, 50},
    {"LOCATION", kDbText, 100},    {"VideoDVD", kDbMemo, 0},   {"AudioDVD", kDbMemo, 0},
    {"LangSubTitles", kDbMemo, 0}, {"ID_CD", kDbLong, 0},      {"URL", kDbText, 250},
    {"EPISODE", kDbLong, 0},       {"SER_ID", kDbLong, 0},
}};

// Created together after all fields, each over the field of its name; no primary key.
inline constexpr std::array<std::string_view, 7> kFilmIndexes{
    "FILM_ID", "T_ORG", "T_PL", "GATUNEK", "ID_CD", "SER_ID", "EPISODE"};

// The old fields whose indexes are deleted before the fields are; an index on any other field
// keeps that field in the table (the run then refuses to fill it).
inline constexpr std::array<std::string_view, 10> kDroppedIndexFields{
    "FILM_ID", "T_ORG",   "T_PL",   "GATUNEK", "ID_CD",
    "SER_ID",  "T_ORG_S", "T_PL_S", "SERIA",   "ODCINEK"};

// Old fields 0 to 37 hold, by position, the values of new fields 0 to 37 (FILM_ID … ID_CD);
// whatever the old table has after them is dropped.
inline constexpr int kCarriedFields = 38;
inline constexpr int kUrlField = 38;
inline constexpr int kEpisodeField = 39;
inline constexpr int kNewSerIdField = 40;

// The 41 values of a new film row from an old row: `oldValue(i)` for i in 0 … 37 gives the old
// row's field i as a variant (Null stays Null); URL is the empty string, EPISODE and SER_ID are
// Null, so that no film belongs to a series after the patch. The values are not copied: the row
// points at the variants `oldValue` gives, which must stay as they are until it is appended.
using FilmRow = std::array<const automation::Variant*, kFilmFields.size()>;
template <class OldValue>
FilmRow carryRow(OldValue&& oldValue) {
  static const automation::Variant kEmptyText{std::string()};
  static const automation::Variant kNull = automation::Variant::null();
  FilmRow values;
  for (int i = 0; i < kCarriedFields; ++i) values[size_t(i)] = &oldValue(i);
  values[kUrlField] = &kEmptyText;
  values[kEpisodeField] = &kNull;
  values[kNewSerIdField] = &kNull;
  return values;
}

// What an opened table shows of one field: its name, the dataset's field type and its size.
struct OpenedField {
  std::string name;
  ado::FieldType type = ado::FieldType::ftUnknown;
  int32_t size = 0;
};

// The dataset's field type a new films field opens with.
ado::FieldType openedTypeOf(int32_t daoType);

// Empty when `fields` are exactly the new films layout (41 fields in order, names, types and
// text sizes); otherwise a Polish sentence naming the first difference.
std::optional<std::string> filmsLayoutDifference(const std::vector<OpenedField>& fields);

}  // namespace app::catalogue
