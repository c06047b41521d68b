// The property blob of a catalogue object (MSysObjects.LvProp).
//
//   "MR2\0", then chunks: length (4, the whole chunk), type (2), body
//   type 0x80  name pool: names, each a 2-byte byte count + UTF-16LE; properties refer to them
//              by position
//   type 0x00  properties of the object itself;  type 0x01  properties of one column
//   body of 0x00/0x01: name block (4-byte length including itself, 2-byte byte count, UTF-16LE;
//              empty for the object), then records:
//              length (2, including itself), flags (1), type (1, column type codes), name index
//              (2), value length (2), value
//   chunks of other types: none seen in files Access wrote; kept as their bytes
// The blob is kept whole (names, chunks, records with raw values), so a writer can change a
// property and lay the blob out again without losing what it does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

inline constexpr uint8_t kPropertyBlobSignature[] = {'M', 'R', '2', 0};
inline constexpr size_t kPropertyRecordHeaderSize = 8;  // a record's fields before its value
inline constexpr uint16_t kPropertyChunkObject = 0x0000;
inline constexpr uint16_t kPropertyChunkColumn = 0x0001;
inline constexpr uint16_t kPropertyChunkNames = 0x0080;
inline constexpr uint8_t kPropertyDdl = 0x01;  // engine property (Required, AllowZeroLength ...)

struct Property {
  uint16_t nameIndex = 0;
  std::string name;  // from the name pool
  uint8_t flags = 0;
  uint8_t type = 0;  // a column type code
  std::vector<uint8_t> value;

  // The value typed by `type`: Yes/No, integers, text and memo as text, the rest as bytes. A
  // value shorter than its type needs reads as NULL.
  Value typedValue() const;
};

struct PropertyChunk {
  uint16_t type = kPropertyChunkObject;
  std::string name;  // column name; empty for the object itself
  std::vector<Property> properties;
  std::vector<uint8_t> body;  // a chunk of another type: its body as stored

  const Property* find(std::string_view name) const;
};

struct PropertyBlob {
  std::vector<std::string> names;
  std::vector<PropertyChunk> chunks;

  const PropertyChunk* columnChunk(std::string_view column) const;
};

// Parses a blob. `context` names the object for error texts; throws kCorrupt.
PropertyBlob parsePropertyBlob(std::span<const uint8_t> blob, const std::string& context);

// Fills ColumnDef::properties (Required, AllowZeroLength, DefaultValue, Description) of the
// table's columns from the blob's column chunks, matched by name without regard to case.
void applyColumnProperties(const PropertyBlob& blob, TableDef& table);

}  // namespace jet
