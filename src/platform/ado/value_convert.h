// Conversions between the engine's cell values and automation variants, and the field type a
// column shows as.
//
//   jet -> variant: Boolean kBool, Byte/Integer kI2, Long kI4, Currency kCurrency, Single/Double
//   and Numeric kR8, DateTime kDate, Text/Memo kWString, Binary/OLE kBytes, GUID kWString
//   "{...}", NULL Null.
//   variant -> jet: by the column's type; Null and Empty give NULL.
#pragma once

#include <cstdint>

#include "jet/table_def.h"
#include "jet/value.h"
#include "platform/ado/field_defs.h"
#include "platform/automation/variant.h"

namespace ado {

// Copies the cell.
automation::Variant toVariant(const jet::Value& value);
// Moves text and bytes out of the cell, leaving it unspecified.
automation::Variant takeVariant(jet::Value& value);
// `out = toVariant(value)`, in place: text is copied into the room `out` has
// (Variant::assignWide), numbers and dates are set.
void assignVariant(automation::Variant& out, const jet::Value& value);

// The cell `value` gives in `column`. A value the column's type cannot hold throws jet::Error
// (kInvalidArgument) naming the column; text over the column's length is left to the engine.
// A variant that converts to nothing throws automation::Error.
jet::Value fromVariant(const automation::Variant& value, const jet::ColumnDef& column);
// The same, taking the text of a string for a text or memo column instead of copying it.
jet::Value fromVariant(automation::Variant&& value, const jet::ColumnDef& column);
// The same, into `cell`: a string for a text or memo column is copied into the cell's own
// string when it holds one, reusing its room.
void assignFromVariant(jet::Value& cell, const automation::Variant& value,
                       const jet::ColumnDef& column);

// A GUID as text, as the engine prints it (jet::guidText), and back (braces optional, letter
// case ignored; false when malformed).
using jet::guidText;
bool parseGuid(std::string_view text, jet::Guid& guid);

// How a column shows in FieldDefs and Fields. Currency and Numeric depend on `enableBcd`.
FieldType fieldTypeOf(const jet::ColumnDef& column, bool enableBcd);
// Text: characters; Binary: bytes; GUID: the length of its text form; BCD types: the scale.
int32_t fieldSizeOf(const jet::ColumnDef& column, FieldType type);
// faRequired for a required column, faFixed for a fixed-length one.
uint32_t fieldAttributesOf(const jet::ColumnDef& column);

}  // namespace ado
