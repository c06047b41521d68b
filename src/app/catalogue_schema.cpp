#include "app/catalogue_schema.h"

namespace app::catalogue {

ado::FieldType openedTypeOf(int32_t daoType) {
  switch (daoType) {
    case kDbBoolean:
      return ado::FieldType::ftBoolean;
    case kDbLong:
      return ado::FieldType::ftInteger;
    case kDbDate:
      return ado::FieldType::ftDateTime;
    case kDbText:
      return ado::FieldType::ftWideString;
    case kDbMemo:
      return ado::FieldType::ftMemo;
    default:
      return ado::FieldType::ftUnknown;
  }
}

std::optional<std::string> filmsLayoutDifference(const std::vector<OpenedField>& fields) {
  // The first field that is not where the layout wants it tells the user the most: a field
  // that could not be dropped stands before all the new ones and shifts every position.
  for (size_t i = 0; i < kFilmFields.size(); ++i) {
    const FilmField& wanted = kFilmFields[i];
    if (i >= fields.size())
      return "brakuje pola " + std::string(wanted.name) +
             " (liczba pól w tabeli: " + std::to_string(fields.size()) + ")";
    const OpenedField& found = fields[i];
    if (found.name != wanted.name)
      return "na pozycji " + std::to_string(i + 1) + " jest pole " + found.name + " zamiast " +
             std::string(wanted.name);
    if (found.type != openedTypeOf(wanted.daoType) ||
        (wanted.daoType == kDbText && found.size != wanted.size))
      return "pole " + found.name + " ma inny typ lub rozmiar niż w nowym układzie";
  }
  if (fields.size() > kFilmFields.size())
    return "po nowych polach zostało pole " + fields[kFilmFields.size()].name;
  return std::nullopt;
}

}  // namespace app::catalogue
