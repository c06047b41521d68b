// The catalogue and table definitions of a database as readable text.
//
// One item per line, fields separated by tabs, so that people can read it and tests can parse it:
//
//   table<TAB>FILMY
//   tables:  <kind><TAB><name>                      kind: table, system, view, linked
//   schema:  table<TAB><name>
//              tdef page<TAB>12 / rows<TAB>12 / last autonumber<TAB>15 / system<TAB>no
//              column<TAB>#<number><TAB><name><TAB><type><TAB><bytes><TAB><flags><TAB><properties>
//              real index<TAB>#<n><TAB><columns><TAB><flags><TAB>root page <p>
//              index<TAB><name><TAB><columns><TAB><flags><TAB>real #<n><TAB>root page <p>
//
// A type is written as Access names it, with the length in characters for text ("Text (50)") and
// precision and scale for numerics ("Numeric (18, 2)"). Index columns are "+NAME" (ascending) or
// "-NAME" (descending), comma-separated. Property texts are quoted with C-style escapes.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "jet/database.h"

namespace jetdump {

std::string_view kindName(jet::TableKind kind);

void writeTables(const jet::Database& db, std::ostream& out);

// The type as a schema shows it: "Long Integer", "Text (50)", "Numeric (18, 2)".
std::string columnTypeText(const jet::ColumnDef& column);

// `db` names the other side of foreign keys.
void writeSchema(const jet::Database& db, const jet::TableDef& table, std::ostream& out);

}  // namespace jetdump
