// Index keys: the bytes an index entry holds for a row, before its row pointer.
//
// Access compares index entries as unsigned bytes and trusts them blindly, so a key that differs
// by one byte from what Jet would write is silent corruption. Every column contributes a segment:
// a flag byte (value or null, ascending or descending) and the value in an order-preserving
// encoding. Text and memo follow the General sort order (locale 1033, version 0) only; keys of
// any other sort order, and of the types whose encoding is not known (Binary, OLE, Numeric), are
// refused with kUnsupported rather than guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// The flag byte that opens every column segment.
inline constexpr uint8_t kKeyValueAscending = 0x7F;
inline constexpr uint8_t kKeyValueDescending = 0x80;
inline constexpr uint8_t kKeyNullAscending = 0x00;
inline constexpr uint8_t kKeyNullDescending = 0xFF;

// The locale and version of the General sort order, the only one whose text keys we know.
inline constexpr uint16_t kGeneralSortOrder = 0x0409;
inline constexpr uint8_t kGeneralSortVersion = 0;

// Why keys of `column` cannot be encoded, or nothing when they can.
std::optional<std::string> keyUnsupportedReason(const ColumnDef& column);

// Appends the segment of one value (flag byte included). Throws kUnsupported for columns whose
// keys are unknown and kInvalidArgument when the value does not belong to the column's type.
void appendKeySegment(std::vector<uint8_t>& key, const ColumnDef& column, const Value& value,
                      bool ascending);

// The key of a row (values in TableDef::columns order) in `index`, without the row pointer.
std::vector<uint8_t> encodeIndexKey(const TableDef& table, const RealIndex& index,
                                    const std::vector<Value>& row);
// The same key appended to `out`, for callers that keep one buffer for many keys.
void appendIndexKey(std::vector<uint8_t>& out, const TableDef& table, const RealIndex& index,
                    const std::vector<Value>& row);

// Whether every column of the index is null in the row: such rows get no entry in an index that
// ignores nulls. Yes/No columns are never null in a key.
bool isAllNullKey(const TableDef& table, const RealIndex& index, const std::vector<Value>& row);

// The value bytes of a text in the General sort order (flag byte not included).
std::vector<uint8_t> generalSortTextKey(std::u16string_view text, bool ascending);

// Position in TableDef::columns of the column numbered `number`; kCorrupt when there is none.
size_t columnPosition(const TableDef& table, uint16_t number);

}  // namespace jet
