/*
 * Describes the tables of a sample film catalogue and makes up the rows to put in them. Static
 * field lists hold the old and new film layouts, and the table functions turn them into specs with
 * their indexes. FilmGenerator hands out one film at a time in the full old layout: three
 * edge-case rows first, then random ones drawn from word pools through Prng. ColumnMap rearranges
 * such a row to fit a real table's columns, and toNewLayout converts it to the new layout. Field
 * positions tie these parts together, so the lists, the position constants and the numbered cases
 * must change together.
 */
#include "tools/mkcatalog/film_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jet/table_def.h"

namespace mkcatalog {

using jet::ColumnType;
using jet::Value;

// The SplitMix64 generator: the state advances by a fixed odd step and the result is mixed from
// the new state. Any seed works, zero included, because the step alone moves the state on. The
// arithmetic relies on unsigned 64-bit wrap-around.
uint64_t Prng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

// One column of a film layout. `length` matters for kText only; the other types in the lists carry
// 0.
struct Field {
  const char* name;
  ColumnType type;
  uint16_t length;  // text: characters
};

// The old films layout, in table order.
const Field kOldFields[kOldFilmFields] = {
    {"FILM_ID", ColumnType::kLong, 0},       {"T_ORG", ColumnType::kText, 100},
    {"T_PL", ColumnType::kText, 100},        {"GATUNEK", ColumnType::kText, 50},
    {"ROK_PROD", ColumnType::kLong, 0},      {"KRAJ", ColumnType::kText, 50},
    {"REZYSER", ColumnType::kText, 100},     {"SCENARIU", ColumnType::kText, 100},
    {"ZDJECIA", ColumnType::kText, 100},     {"AKTORZY", ColumnType::kMemo, 0},
    {"MUZYKA", ColumnType::kText, 100},      {"ILOSC_CD", ColumnType::kInteger, 0},
    {"ROZMIAR", ColumnType::kText, 50},      {"CVIDEO", ColumnType::kText, 50},
    {"ROZDZIEL", ColumnType::kText, 20},     {"FPS", ColumnType::kText, 20},
    {"CZAS", ColumnType::kText, 10},         {"VBITRATE", ColumnType::kText, 20},
    {"CAUDIO", ColumnType::kText, 50},       {"SAMPLE_R", ColumnType::kText, 20},
    {"ABITRATE", ColumnType::kText, 20},     {"KANALY", ColumnType::kText, 50},
    {"UWAGI", ColumnType::kText, 254},       {"TLUMACZ", ColumnType::kText, 50},
    {"OPIS", ColumnType::kMemo, 0},          {"DATA_DOD", ColumnType::kDateTime, 0},
    {"OBEJRZAN", ColumnType::kBoolean, 0},   {"OCENA", ColumnType::kText, 5},
    {"OKLADKA", ColumnType::kText, 3},       {"FOTO", ColumnType::kText, 255},
    {"JEST", ColumnType::kLong, 0},          {"AKA", ColumnType::kMemo, 0},
    {"SUBTYPE", ColumnType::kText, 50},      {"LOCATION", ColumnType::kText, 100},
    {"VideoDVD", ColumnType::kMemo, 0},      {"AudioDVD", ColumnType::kMemo, 0},
    {"LangSubTitles", ColumnType::kMemo, 0}, {"ID_CD", ColumnType::kLong, 0},
    {"SER_ID", ColumnType::kLong, 0},        {"T_ORG_S", ColumnType::kText, 150},
    {"T_PL_S", ColumnType::kText, 150},      {"SERIA", ColumnType::kLong, 0},
    {"ODCINEK", ColumnType::kLong, 0},
};

// Field numbers of the old layout that the generator fills specially.
enum OldField : uint32_t {
  // These are positions in kOldFields, kept in step by hand. Inserting a column there shifts the
  // later ones, and then these values, the bare numbers in FilmGenerator::text() and the cut-off
  // at 20 in oldFilmsTable() all have to follow.
  kFilmId = 0,
  kTOrg = 1,
  kTPl = 2,
  kGatunek = 3,
  kRokProd = 4,
  kKraj = 5,
  kRezyser = 6,
  kScenariusz = 7,
  kZdjecia = 8,
  kAktorzy = 9,
  kMuzyka = 10,
  kIloscCd = 11,
  kUwagi = 22,
  kTlumacz = 23,
  kDataDod = 25,
  kObejrzan = 26,
  kFoto = 29,
  kAka = 31,
  kVideoDvd = 34,
  kAudioDvd = 35,
  kLangSubTitles = 36,
  kIdCd = 37,
  kSerId = 38,
  kTOrgS = 39,
  kTPlS = 40,
};

// The new films layout, in table order.
const Field kNewFields[kNewFilmFields] = {
    {"FILM_ID", ColumnType::kLong, 0},       {"T_ORG", ColumnType::kText, 150},
    {"T_PL", ColumnType::kText, 150},        {"GATUNEK", ColumnType::kText, 100},
    {"ROK_PROD", ColumnType::kLong, 0},      {"KRAJ", ColumnType::kText, 100},
    {"REZYSER", ColumnType::kText, 254},     {"SCENARIU", ColumnType::kText, 254},
    {"ZDJECIA", ColumnType::kText, 254},     {"AKTORZY", ColumnType::kMemo, 0},
    {"MUZYKA", ColumnType::kText, 254},      {"ILOSC_CD", ColumnType::kLong, 0},
    {"ROZMIAR", ColumnType::kText, 254},     {"CVIDEO", ColumnType::kText, 150},
    {"ROZDZIEL", ColumnType::kText, 20},     {"FPS", ColumnType::kText, 20},
    {"CZAS", ColumnType::kText, 10},         {"VBITRATE", ColumnType::kText, 20},
    {"CAUDIO", ColumnType::kText, 150},      {"SAMPLE_R", ColumnType::kText, 20},
    {"ABITRATE", ColumnType::kText, 20},     {"KANALY", ColumnType::kText, 50},
    {"UWAGI", ColumnType::kText, 254},       {"TLUMACZ", ColumnType::kText, 50},
    {"OPIS", ColumnType::kMemo, 0},          {"DATA_DOD", ColumnType::kDateTime, 0},
    {"OBEJRZAN", ColumnType::kBoolean, 0},   {"OCENA", ColumnType::kText, 5},
    {"OKLADKA", ColumnType::kText, 3},       {"FOTO", ColumnType::kText, 255},
    {"JEST", ColumnType::kLong, 0},          {"AKA", ColumnType::kMemo, 0},
    {"SUBTYPE", ColumnType::kText, 50},      {"LOCATION", ColumnType::kText, 100},
    {"VideoDVD", ColumnType::kMemo, 0},      {"AudioDVD", ColumnType::kMemo, 0},
    {"LangSubTitles", ColumnType::kMemo, 0}, {"ID_CD", ColumnType::kLong, 0},
    {"URL", ColumnType::kText, 250},         {"EPISODE", ColumnType::kLong, 0},
    {"SER_ID", ColumnType::kLong, 0},
};
constexpr size_t kCarriedFields = 38;  // FILM_ID … ID_CD keep their position
// URL is the first column after the carried ones, hence the same number. Position 38 is SER_ID in
// the old layout, so old positions from 38 up must not be used on a new row.
constexpr size_t kNewUrl = 38;

jet::ColumnSpec column(const Field& f) {
  jet::ColumnSpec c;
  c.name = f.name;
  c.type = f.type;
  c.length = f.length;
  // The generator writes empty strings into texts and memos, allEmpty() into all of them, so these
  // columns have to permit them.
  if (f.type == ColumnType::kText || f.type == ColumnType::kMemo) c.allowZeroLength = true;
  return c;
}

// The index takes the name of its one column, so a table can have only one such index per column.
jet::IndexSpec plainIndex(const std::string& field) {
  jet::IndexSpec ix;
  ix.name = field;
  ix.columns = {{field, true}};
  return ix;
}

// Marked unique and required as well as primary, so each row needs its own non-null key: either
// the column is an autonumber or the caller supplies the number.
jet::IndexSpec primaryKey(const std::string& field) {
  jet::IndexSpec ix;
  ix.name = "PrimaryKey";
  ix.columns = {{field, true}};
  ix.primary = true;
  ix.unique = true;
  ix.required = true;
  return ix;
}

// --- Word pools ---

const char* const kPolishTitles[] = {"Rejs",
                                     "Czterej pancerni i pies",
                                     "Źródło",
                                     "Ziemia obiecana",
                                     "Noce i dnie",
                                     "Potop",
                                     "Ogniem i mieczem",
                                     "Seksmisja",
                                     "Miś",
                                     "Kiler",
                                     "Dzień świra",
                                     "Wesele",
                                     "Pianista",
                                     "Zimna wojna",
                                     "Boże Ciało",
                                     "Popiół i diament",
                                     "Człowiek z marmuru",
                                     "Nóż w wodzie",
                                     "Krótki film o zabijaniu",
                                     "Trzy kolory: Niebieski",
                                     "Dekalog",
                                     "Vabank",
                                     "Psy",
                                     "Kingsajz",
                                     "Pan Tadeusz",
                                     "Faraon",
                                     "Rękopis znaleziony w Saragossie",
                                     "Sanatorium pod Klepsydrą",
                                     "Żółty szalik",
                                     "Eroica",
                                     "Ucieczka z kina „Wolność”",
                                     "Dług",
                                     "Cześć Tereska",
                                     "Jańcio Wodnik",
                                     "Wszyscy jesteśmy Chrystusami",
                                     "Ida",
                                     "Róża",
                                     "Młode wilki",
                                     "Sól ziemi czarnej"};
// Several scripts are mixed on purpose of coverage: Latin-1 letters, Czech and Hungarian ones
// beyond Latin-1, Cyrillic and Greek. New entries should stay within the Basic Multilingual Plane,
// because cut() could otherwise split a surrogate pair.
const char* const kOriginalTitles[] = {"Le fabuleux destin d'Amélie Poulain",
                                       "Das Leben der Anderen",
                                       "El laberinto del fauno",
                                       "Amores perros",
                                       "Pelíšky",
                                       "Kolja",
                                       "Sátántangó",
                                       "Cidade de Deus",
                                       "Smultronstället",
                                       "Jules et Jim",
                                       "La vita è bella",
                                       "Ostře sledované vlaky",
                                       "Mies vailla menneisyyttä",
                                       "Der Himmel über Berlin",
                                       "Todo sobre mi madre",
                                       "Le Samouraï",
                                       "Fanny och Alexander",
                                       "It's a Wonderful Life",
                                       "Schindler's List",
                                       "The Shawshank Redemption",
                                       "Ирония судьбы",
                                       "Солярис",
                                       "Ο θίασος",
                                       "Zimna wojna",
                                       "Nóż w wodzie",
                                       "Les Quatre Cents Coups",
                                       "Lola rennt",
                                       "Y tu mamá también",
                                       "Hořící keř",
                                       "Az ember tragédiája",
                                       "Knockin' on Heaven's Door"};
const char* const kGenres[] = {"Dramat",     "Komedia", "Thriller",   "Kryminał", "Sci-Fi",
                               "Przygodowy", "Wojenny", "Obyczajowy", "Animacja", "Dokumentalny",
                               "Horror",     "Musical", "Western",    "Romans",   "Biograficzny"};
const char* const kCountries[] = {"Polska", "Francja", "Niemcy",           "Hiszpania",  "Czechy",
                                  "Węgry",  "USA",     "Wielka Brytania",  "Włochy",     "Szwecja",
                                  "Rosja",  "Japonia", "Polska / Francja", "Österreich", "España"};
const char* const kFirstNames[] = {"Andrzej",  "Krzysztof", "Agnieszka", "Małgorzata", "Łukasz",
                                   "Paweł",    "Jerzy",     "Wojciech",  "Żaneta",     "Józef",
                                   "François", "Jürgen",    "José",      "Zdeněk",     "Miloš",
                                   "Márta",    "Ingmar",    "Pedro",     "Sébastien",  "Åsa",
                                   "Grzegorz", "Mikołaj",   "Hélène",    "Halina",     "Ślęża"};
const char* const kLastNames[] = {
    "Wajda",     "Kieślowski", "Holland",   "Zanussi",   "Żuławski", "Śmigielska",    "Łoziński",
    "Kowalczyk", "Wróbel",     "Dąbrowski", "Gałązka",   "Truffaut", "Müller",        "Almodóvar",
    "Menzel",    "Forman",     "Jancsó",    "Bergman",   "Szabó",    "Núñez",         "Ołtarzewska",
    "O'Brien",   "Kozłowska",  "Źrebiecki", "Pawłowski", "Mercier",  "Nowak-Jeleński"};
// Typographic quotes, dashes and several languages occur here, so a memo may need characters
// outside Latin-1. No sentence may be empty, since prose() counts on each one to bring it nearer
// its target length.
const char* const kSentences[] = {
    "Akcja filmu rozgrywa się w Łodzi na początku lat siedemdziesiątych.",
    "Śledztwo prowadzi zmęczony życiem komisarz, który ma już dość swojej pracy.",
    "Ta opowieść o przyjaźni, zdradzie i przebaczeniu wzrusza kolejne pokolenia widzów.",
    "Główna bohaterka, wdowa po górniku, samotnie wychowuje trójkę dzieci.",
    "Obraz był przez lata zatrzymany przez cenzurę i trafił do kin dopiero w 1981 roku.",
    "Żartobliwa komedia omyłek, w której nikt nie jest tym, za kogo się podaje.",
    "Wersja reżyserska jest o dwadzieścia minut dłuższa od kinowej.",
    "Based on a true story — names and places have been changed \"for legal reasons\".",
    "Die Handlung spielt im Nachkriegsdeutschland, größtenteils in München und Köln.",
    "La película se rodó en Andalucía; el niño protagonista nunca había actuado antes.",
    "Le tournage a eu lieu à Marseille, où l'équipe a passé l'été 1962.",
    "Film zdobył Złote Lwy na festiwalu w Gdyni oraz nagrodę publiczności.",
    "Uwaga: kopia ma lekko przesunięte napisy (ok. 2 s) w drugiej połowie filmu.",
    "Gdy na horyzoncie pojawia się obcy, mieszkańcy wsi zaczynają się niepokoić.",
    "Příběh malého chlapce, který se ztratí na nádraží v Praze.",
    "A film about 1960s' Budapest: „Mindenki a saját útját járja” — say the posters."};
const char* const kCodecs[] = {"XviD", "DivX 5.0", "H.264", "MPEG-2", "x265 10-bit"};
const char* const kResolutions[] = {"640x272", "720x576", "1280x720", "1920x1080", "704x400"};
const char* const kFps[] = {"25", "23.976", "29.97", "24", "50"};
const char* const kAudio[] = {"MP3", "AC3 5.1", "DTS", "AAC stereo", "MP2"};
const char* const kChannels[] = {"stereo", "5.1", "mono", "2.0 / 5.1"};
// The last entry is empty, so SUBTYPE can come out as an empty string even without the random
// clearing at the end of text().
const char* const kSubtypes[] = {"napisy PL", "lektor", "dubbing", "wersja oryginalna", ""};
const char* const kLocations[] = {"Półka 3, pudełko B", "Szafa w salonie", "Segregator nr 2",
                                  "Pożyczone — Zosia", "Dysk zewnętrzny Ł:"};

// N is deduced from the array, so a pool can grow without other edits, but a plain pointer will
// not do. Changing a pool's size also changes which entries a given seed selects.
template <size_t N>
const char* pick(Prng& prng, const char* const (&pool)[N]) {
  return pool[prng.below(N)];
}

// Counts UTF-16 code units, the measure of text lengths in Jet (every character used here is
// in the Basic Multilingual Plane, so one unit each).
size_t units(std::string_view utf8) {
  size_t n = 0;
  // Read as unsigned char because plain char may be signed, and the test against 0xF0 would then
  // never hold. As an example, "Źródło" is nine bytes, three of them continuation bytes, and
  // counts as 6.
  for (unsigned char b : utf8) {
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;  // a lead byte; four-byte ones need a pair
  }
  return n;
}

// Shortens in UTF-16, where a length limit means code units; cutting the UTF-8 bytes could stop in
// the middle of a letter. Text already short enough comes back with the same content.
std::string cut(const std::string& utf8, size_t maxUnits) {
  std::u16string t = jet::utf8ToUtf16(utf8);
  if (t.size() > maxUnits) t.resize(maxUnits);
  return jet::utf16ToUtf8(t);
}

// `pattern` repeated to exactly `length` characters.
std::string fill(const std::string& pattern, size_t length) {
  // `pattern` must not be empty, or the loop would never reach the length. Whole repeats usually
  // overshoot, so the surplus is cut off: "abc" to length 7 grows to 9 characters and ends as
  // "abcabca".
  std::string out;
  while (units(out) < length) out += pattern;
  return cut(out, length);
}

std::string personName(Prng& prng) {
  return std::string(pick(prng, kFirstNames)) + " " + pick(prng, kLastNames);
}

// Joins names with ", " and gives an empty string for a count of 0. The public people(seed) is a
// separate overload that makes the rows of the OSOBY table.
std::string people(Prng& prng, uint32_t count) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out += (i ? ", " : "") + personName(prng);
  return out;
}

// A memo of `length` characters: sentences, with CR LF between some of them.
std::string prose(Prng& prng, size_t length) {
  std::string out;
  size_t count = 0;
  while (count < length) {
    const char* gap = "";
    // No gap goes before the first sentence, so a memo never starts with a space or line break.
    if (count > 0) gap = prng.chance(20) ? (prng.chance(50) ? "\r\n\r\n" : "\r\n") : " ";
    const char* sentence = pick(prng, kSentences);
    out += gap;
    out += sentence;
    // The gaps are plain ASCII, so their byte length equals their length in units; the sentences
    // are not and need units(). The running count saves measuring the whole text on every round.
    count += std::strlen(gap) + units(sentence);
  }
  // The last sentence usually runs past the target, so the memo has exactly `length` characters
  // and may end inside a word.
  return cut(out, length);
}

Value date(Prng& prng) {
  // 2000-01-01 … 2012-12-31 with a time of day to the second.
  double day = 36526 + prng.below(4749);
  double second = prng.below(86400);
  // The time of day is the fraction of the day: second 43200 adds 0.5, which is noon.
  return Value(jet::DateTime{day + second / 86400.0});
}

}  // namespace

// Matches the exact, case-sensitive name. On failure `out` is left as it was, so the caller must
// look at the result before using it.
bool parseVariant(std::string_view name, Variant& out) {
  static const std::pair<const char*, Variant> kNames[] = {
      {"default", Variant::kDefault},       {"lowercase-name", Variant::kLowercaseName},
      {"no-serid", Variant::kNoSerId},      {"patched", Variant::kPatched},
      {"no-filmy", Variant::kNoFilmy},      {"short", Variant::kShort},
      {"extra-index", Variant::kExtraIndex}};
  for (const auto& [n, v] : kNames) {
    if (name == n) {
      out = v;
      return true;
    }
  }
  return false;
}

// The same names as in parseVariant(), repeated by hand; a new variant has to be added in both
// places. The list is built on the first call and the reference stays valid until the program
// ends.
const std::vector<std::string>& variantNames() {
  static const std::vector<std::string> names = {
      "default", "lowercase-name", "no-serid", "patched", "no-filmy", "short", "extra-index"};
  return names;
}

jet::TableSpec oldFilmsTable(Variant variant) {
  jet::TableSpec t;
  t.name = variant == Variant::kLowercaseName ? "Filmy" : "FILMY";
  // Used for both the column and its index, because the presence check below compares names
  // exactly and would miss "ser_id" when looking for "SER_ID".
  const std::string serId = variant == Variant::kLowercaseName ? "ser_id" : "SER_ID";
  for (size_t i = 0; i < kOldFilmFields; ++i) {
    if (variant == Variant::kNoSerId && i == kSerId) continue;
    // The short variant keeps positions 0 to 19 and SER_ID, which makes 21 columns.
    if (variant == Variant::kShort && i >= 20 && i != kSerId) continue;
    jet::ColumnSpec c = column(kOldFields[i]);
    if (i == kSerId) c.name = serId;
    // The generator leaves FILM_ID null in every row and relies on the autonumber to fill it.
    if (i == kFilmId) c.autoNumber = true;
    t.columns.push_back(std::move(c));
  }
  t.indexes.push_back(primaryKey("FILM_ID"));
  for (const char* name :
       {"T_ORG", "T_PL", "GATUNEK", "ID_CD", "SER_ID", "T_ORG_S", "T_PL_S", "SERIA", "ODCINEK"}) {
    std::string field = std::string(name) == "SER_ID" ? serId : name;
    // An index on a column that the variant left out would refer to nothing, so it is skipped. The
    // short variant keeps only T_ORG, T_PL, GATUNEK and SER_ID of this list; the one without
    // SER_ID loses just that index.
    bool present = std::any_of(t.columns.begin(), t.columns.end(),
                               [&](const jet::ColumnSpec& c) { return c.name == field; });
    if (present) t.indexes.push_back(plainIndex(field));
  }
  if (variant == Variant::kExtraIndex) t.indexes.push_back(plainIndex("KRAJ"));
  return t;
}

jet::TableSpec peopleTable() {
  jet::TableSpec t;
  t.name = "OSOBY";
  // Not an autonumber: people(seed) supplies the ids itself, and the primary key needs them
  // distinct.
  t.columns.push_back(column({"ID_OSOBY", ColumnType::kLong, 0}));
  jet::ColumnSpec name = column({"NAZWISKO", ColumnType::kText, 100});
  // Turns compression off for this column only, so the catalogue also has a text column stored
  // uncompressed.
  name.compressedUnicode = false;
  t.columns.push_back(name);
  t.indexes.push_back(primaryKey("ID_OSOBY"));
  t.indexes.push_back(plainIndex("NAZWISKO"));
  return t;
}

jet::TableSpec otherTable() {
  jet::TableSpec t;
  t.name = "Inne";
  jet::ColumnSpec id = column({"ID", ColumnType::kLong, 0});
  // otherRows() passes a null ID and leaves the numbering to this flag.
  id.autoNumber = true;
  t.columns = {id, column({"NAZWA", ColumnType::kText, 100}),
               column({"UWAGI", ColumnType::kMemo, 0}), column({"ILOSC", ColumnType::kLong, 0})};
  t.indexes = {primaryKey("ID"), plainIndex("NAZWA")};
  return t;
}

jet::TableSpec seriesTable() {
  jet::TableSpec t;
  t.name = "Seriale";
  t.columns = {
      column({"SER_ID", ColumnType::kLong, 0}),   column({"T_ORG_S", ColumnType::kText, 150}),
      column({"T_PL_S", ColumnType::kText, 150}), column({"SEASON", ColumnType::kLong, 0}),
      column({"GENRE", ColumnType::kText, 100}),  column({"YEAR", ColumnType::kLong, 0}),
      column({"PLOT", ColumnType::kMemo, 0}),     column({"URL", ColumnType::kText, 250})};
  for (const char* name : {"SER_ID", "T_ORG_S", "T_PL_S", "SEASON", "GENRE", "YEAR"}) {
    t.indexes.push_back(plainIndex(name));
  }
  return t;
}

// Unlike the old layout, FILM_ID is neither an autonumber nor a primary key here, only a plain
// indexed column, so nothing in this spec numbers the rows or keeps the ids distinct.
jet::TableSpec newFilmsTable() {
  jet::TableSpec t;
  t.name = "FILMY";
  for (const Field& f : kNewFields) t.columns.push_back(column(f));
  for (const char* name : {"FILM_ID", "T_ORG", "T_PL", "GATUNEK", "ID_CD", "SER_ID", "EPISODE"}) {
    t.indexes.push_back(plainIndex(name));
  }
  return t;
}

// --- Films ---

bool FilmGenerator::next(Film& film) {
  // live_ is the number of rows that stay, so deleted ones come on top. With live_ at 5 and no
  // random deletions, rows 1 to 4 and row 6 stay and row 5 is deleted: six calls return true and
  // the seventh returns false.
  if (liveSoFar_ >= live_) return false;
  // Resets the whole row, so a caller can pass the same Film again and no value of the previous
  // one shows through.
  film.values.assign(kOldFilmFields, Value());
  film.deleted = false;
  // Counted before the switch, whose cases number the rows from 1. The three special rows are
  // never marked deleted, so they are in the finished table whenever at least three films are
  // asked for.
  ++inserted_;
  switch (inserted_) {
    case 1:
      longest(film);
      break;
    case 2:
      allNull(film);
      break;
    case 3:
      allEmpty(film);
      break;
    default:
      ordinary(film);
      // Row 5 is deleted for certain, so a run that gets that far has at least one deletion; the
      // others are left to chance. The flag only marks the film, and the caller does the removing
      // once the row is in.
      film.deleted = inserted_ == 5 || prng_.chance(4);
  }
  if (!film.deleted) ++liveSoFar_;
  return true;
}

// Makes a text that suits the column at position `field` in the old layout and cuts it to
// `maxLength` characters. It never returns null; ordinary() decides about nulls before calling.
Value FilmGenerator::text(uint32_t field, uint16_t maxLength) {
  std::string s;
  switch (field) {
    case kTOrg:
      s = pick(prng_, kOriginalTitles);
      break;
    case kTPl:
      s = pick(prng_, kPolishTitles);
      if (prng_.chance(15)) s += " " + std::to_string(prng_.between(2, 4));
      break;
    case kGatunek:
      s = pick(prng_, kGenres);
      if (prng_.chance(25)) s += std::string(" / ") + pick(prng_, kGenres);
      break;
    case kKraj:
      s = pick(prng_, kCountries);
      break;
    case kRezyser:
    case kScenariusz:
    case kZdjecia:
    case kMuzyka:
    case kTlumacz:
      // A translator field gets below(1), which can only be 0, and so one name; the other credits
      // get one to three.
      s = people(prng_, 1 + prng_.below(field == kTlumacz ? 1 : 3));
      break;
    case 12:  // ROZMIAR
      s = std::to_string(prng_.between(350, 4700)) + " MB";
      break;
    case 13:  // CVIDEO
      s = pick(prng_, kCodecs);
      break;
    case 14:  // ROZDZIEL
      s = pick(prng_, kResolutions);
      break;
    case 15:  // FPS
      s = pick(prng_, kFps);
      break;
    case 16:  // CZAS
      // Minutes and seconds start at 10, so they have two digits without padding. The result, such
      // as "1:42:17", takes 7 of the column's 10 characters.
      s = std::to_string(prng_.between(1, 3)) + ":" + std::to_string(prng_.between(10, 59)) + ":" +
          std::to_string(prng_.between(10, 59));
      break;
    case 17:  // VBITRATE
    case 20:  // ABITRATE
      s = std::to_string(prng_.between(64, 2500)) + " kb/s";
      break;
    case 18:  // CAUDIO
      s = pick(prng_, kAudio);
      break;
    case 19:  // SAMPLE_R
      s = prng_.chance(70) ? "48000 Hz" : "44100 Hz";
      break;
    case 21:  // KANALY
      s = pick(prng_, kChannels);
      break;
    case kUwagi:
      s = pick(prng_, kSentences);
      break;
    case 27:  // OCENA
      s = std::to_string(prng_.between(1, 10)) + "/10";
      break;
    case 28:  // OKLADKA
      s = prng_.chance(60) ? "tak" : "nie";
      break;
    case kFoto:
      s = "C:\\Filmy\\Okładki\\" + std::to_string(prng_.between(1, 99999)) + ".jpg";
      break;
    case 32:  // SUBTYPE
      s = pick(prng_, kSubtypes);
      break;
    case 33:  // LOCATION
      s = pick(prng_, kLocations);
      break;
    case kTOrgS:
      s = pick(prng_, kOriginalTitles);
      break;
    case kTPlS:
      s = pick(prng_, kPolishTitles);
      break;
    default:
      s = pick(prng_, kGenres);
  }
  // Some texts are empty strings, which are not NULL.
  if (prng_.chance(2)) s.clear();
  return Value::text(cut(s, maxLength));
}

// Makes a memo for the column at position `field`. The special columns return their own short
// format; OPIS has no case and goes straight to the prose below, as do the three DVD columns now
// and then through their break.
Value FilmGenerator::memo(uint32_t field) {
  switch (field) {
    case kAktorzy:
      return Value::text(people(prng_, 1 + prng_.below(12)));
    case kAka: {
      std::string titles = pick(prng_, kOriginalTitles);
      // Adds none, one or two further titles, each on a line of its own.
      for (uint32_t n = prng_.below(3); n > 0; --n)
        titles += "\r\n" + std::string(pick(prng_, kPolishTitles));
      return Value::text(titles);
    }
    case kVideoDvd:
      if (!prng_.chance(5)) {
        return Value::text(std::string("PAL ") + (prng_.chance(50) ? "16:9" : "4:3") + ", " +
                           pick(prng_, kResolutions) + ", " + pick(prng_, kFps) + " fps");
      }
      break;
    case kAudioDvd:
      if (!prng_.chance(5)) {
        return Value::text(std::string("Polski ") + pick(prng_, kAudio) + "\r\nEnglish " +
                           pick(prng_, kAudio));
      }
      break;
    case kLangSubTitles:
      if (!prng_.chance(5)) return Value::text(prng_.chance(50) ? "PL, EN" : "PL, EN, DE, CZ, HU");
      break;
  }
  // Descriptions: a few bytes (kept in the row) to several pages (a chain of long-value pages).
  uint32_t kind = prng_.below(100);
  size_t length;
  if (kind < 35) {
    length = 3 + prng_.below(58);
  } else if (kind < 85) {
    length = 60 + prng_.below(540);
  } else if (kind < 97) {
    length = 600 + prng_.below(2400);
  } else {
    // The rare large class starts well above the one before it, so no ordinary description has
    // between 3000 and 4199 characters.
    length = 4200 + prng_.below(4000);
  }
  return Value::text(prose(prng_, length));
}

// Fills a row that next() has just cleared, so a skipped field stays null. longest() and
// allEmpty() call it first and then overwrite what they need, which means that a change here
// alters their rows too.
void FilmGenerator::ordinary(Film& film) {
  auto& v = film.values;
  // Starts at 1 because position 0 is FILM_ID, which the table numbers itself.
  for (uint32_t i = 1; i < kOldFilmFields; ++i) {
    const Field& f = kOldFields[i];
    // A Yes/No column cannot hold null, so it is left out of the draw and always gets a value.
    if (f.type != ColumnType::kBoolean && prng_.chance(10)) continue;  // NULL
    switch (f.type) {
      case ColumnType::kText:
        v[i] = text(i, f.length);
        break;
      case ColumnType::kMemo:
        v[i] = memo(i);
        break;
      case ColumnType::kInteger:
        // The value's type has to match the column's: 16 bits for an Integer column, 32 for the
        // Long ones below.
        v[i] = Value(int16_t(prng_.between(1, 3)));
        break;
      case ColumnType::kDateTime:
        v[i] = date(prng_);
        break;
      case ColumnType::kBoolean:
        v[i] = Value(prng_.chance(40));
        break;
      default:  // Long
        if (i == kRokProd) {
          v[i] = Value(int32_t(prng_.between(1920, 2012)));
        } else if (i == kIdCd) {
          v[i] = Value(int32_t(prng_.between(1, 900)));
        } else if (i == kSerId) {
          v[i] = Value(int32_t(prng_.between(1, 40)));
        } else {
          // Covers the Long columns without a range of their own: JEST, SERIA and ODCINEK.
          v[i] = Value(int32_t(prng_.between(0, 30)));
        }
    }
  }
}

// Every text at its maximum size: T_ORG, T_PL and UWAGI with Polish letters (stored two bytes a
// character), the rest Latin-1 only (stored one), some of them ending in a space; memos of
// 2 500–4 500 Polish characters. The row fits a data page only with the Latin-1 texts
// compressed.
void FilmGenerator::longest(Film& film) {
  // Supplies the numbers, the date and the Yes/No value; the loop then replaces each text and memo
  // and fills what was left null.
  ordinary(film);
  auto& v = film.values;
  for (uint32_t i = 1; i < kOldFilmFields; ++i) {
    const Field& f = kOldFields[i];
    if (f.type == ColumnType::kText) {
      // Only these three use letters outside Latin-1. Adding a column here makes its text take
      // twice the room, and the row might then no longer fit a page.
      bool polish = i == kTOrg || i == kTPl || i == kUwagi;
      std::string pattern = polish ? std::string(f.name) + "  – żółć ĄĘŚ éüöñ"
                                   : std::string(f.name) + "  àéüöñ ÄÖÜ ç-";
      std::string s = fill(pattern, f.length);
      // Drops one character to make room for the space, so the text keeps its full length:
      // GATUNEK, at position 3 with 50 characters, becomes 49 and a space. It shows whether
      // trailing spaces survive being stored.
      if (!polish && i % 3 == 0) s = cut(s, f.length - 1u) + " ";
      v[i] = Value::text(s);
    } else if (f.type == ColumnType::kMemo) {
      v[i] = Value::text(prose(prng_, 2500 + prng_.below(2001)));
    } else if (f.type != ColumnType::kBoolean && v[i].isNull()) {
      // Fills what ordinary() left null, so only FILM_ID stays unset in this row. An Integer
      // column first gets a 32-bit 1 here, and the next line replaces it with a 16-bit one.
      v[i] = f.type == ColumnType::kDateTime ? date(prng_) : Value(int32_t(1));
      if (f.type == ColumnType::kInteger) v[i] = Value(int16_t(1));
    }
  }
}

// Every nullable cell NULL; Yes/No cannot be, and reads false.
void FilmGenerator::allNull(Film& film) {
  // FILM_ID is null here as well, which the autonumber of the old table takes care of.
  film.values.assign(kOldFilmFields, Value());
  film.values[kObejrzan] = Value(false);
}

// Every text and memo the empty string; the other fields hold values.
void FilmGenerator::allEmpty(Film& film) {
  // The number and date columns keep what ordinary() drew, which can include a null.
  ordinary(film);
  for (uint32_t i = 1; i < kOldFilmFields; ++i) {
    ColumnType t = kOldFields[i].type;
    // An empty string is a value of its own, different from the nulls of the row before.
    if (t == ColumnType::kText || t == ColumnType::kMemo) film.values[i] = Value::text("");
  }
}

// Converts a row of the old layout. `old` must hold at least the 38 carried fields, since the copy
// does not check. SER_ID, the series titles, SERIA and ODCINEK are not taken over. The new text
// columns are at least as long as the old ones, so no text needs cutting.
std::vector<Value> toNewLayout(const std::vector<Value>& old) {
  std::vector<Value> out(old.begin(), old.begin() + kCarriedFields);
  // ILOSC_CD is an Integer in the old layout and a Long in the new one. A null is not an int16_t
  // and passes through as it is.
  if (out[kIloscCd].is<int16_t>()) out[kIloscCd] = Value(int32_t(out[kIloscCd].as<int16_t>()));
  // The added places, URL, EPISODE and SER_ID, start as null; URL then becomes an empty string.
  out.resize(kNewFilmFields);
  out[kNewUrl] = Value::text("");
  return out;
}

std::vector<std::vector<Value>> people(uint64_t seed) {
  // The seed is altered by a constant, a different one in otherRows(), so that the two tables do
  // not begin from the same generator state.
  Prng prng(seed ^ 0x05F0B1E5);
  std::vector<std::vector<Value>> rows;
  for (int32_t id = 1; id <= 25; ++id) {
    // The ids run from 1 to 25 and fill the primary key of OSOBY, which has no autonumber.
    rows.push_back({Value(id), Value::text(personName(prng))});
  }
  return rows;
}

std::vector<std::vector<Value>> otherRows(uint64_t seed) {
  Prng prng(seed ^ 0x1EE);
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 10; ++i) {
    // The values follow the column order of otherTable(): ID, left null for the autonumber, then
    // NAZWA, UWAGI and ILOSC.
    rows.push_back({Value(), Value::text(pick(prng, kPolishTitles)),
                    Value::text(prose(prng, 60 + prng.below(300))),
                    Value(int32_t(prng.between(1, 20)))});
  }
  return rows;
}

// For each column of the real table, remembers where its value stands in a row laid out as
// `wanted`, or -1 when there is none. Columns are paired by name, so the table may have them in
// another order or lack some of them.
ColumnMap::ColumnMap(const jet::TableDef& table, const jet::TableSpec& wanted) {
  for (const jet::ColumnDef& c : table.columns) {
    int from = -1;
    for (size_t i = 0; i < wanted.columns.size(); ++i) {
      // sameName() decides what counts as equal, and the "ser_id" column of the lowercase variant
      // depends on it to be paired with SER_ID. If several names matched, the last would win.
      if (jet::sameName(wanted.columns[i].name, c.name)) from = int(i);
    }
    source_.push_back(from);
  }
}

// Returns one value per table column. With source_ holding 2, -1, 0 and the values a, b, c, the
// result is c, null, a; b is dropped because no column asks for it.
std::vector<Value> ColumnMap::arrange(const std::vector<Value>& values) const {
  std::vector<Value> out(source_.size());
  for (size_t i = 0; i < source_.size(); ++i) {
    // A row shorter than the layout is accepted, and the columns it does not reach stay null.
    if (source_[i] >= 0 && size_t(source_[i]) < values.size()) out[i] = values[size_t(source_[i])];
  }
  return out;
}

}  // namespace mkcatalog
