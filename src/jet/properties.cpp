#include "jet/properties.h"

#include <cstring>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/text_codec.h"

namespace jet {

namespace {

constexpr size_t kChunkHeaderSize = 6;  // length (4), type (2)
constexpr size_t kRecordLength = 0;
constexpr size_t kRecordFlags = 2;
constexpr size_t kRecordType = 3;
constexpr size_t kRecordNameIndex = 4;
constexpr size_t kRecordValueLength = 6;

std::string utf16Name(const ByteReader& r, size_t at, size_t& end, const char* what) {
  uint16_t length = r.u16(at, what);
  std::string out;
  decodeUtf16Le(r.slice(at + 2, length, what), out);
  end = at + 2 + length;
  return out;
}

std::vector<std::string> parseNames(const ByteReader& r) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < r.size()) names.push_back(utf16Name(r, at, at, "property name"));
  return names;
}

Property parseRecord(const ByteReader& r, const std::vector<std::string>& names) {
  Property p;
  p.flags = r.u8(kRecordFlags, "property flags");
  p.type = r.u8(kRecordType, "property type");
  p.nameIndex = r.u16(kRecordNameIndex, "property name index");
  if (p.nameIndex >= names.size()) {
    r.fail("property refers to name " + std::to_string(p.nameIndex) + " of " +
           std::to_string(names.size()));
  }
  p.name = names[p.nameIndex];
  uint16_t length = r.u16(kRecordValueLength, "property value length");
  auto value = r.slice(kPropertyRecordHeaderSize, length, "property value");
  p.value.assign(value.begin(), value.end());
  return p;
}

PropertyChunk parseChunk(const ByteReader& r, uint16_t type,
                         const std::vector<std::string>& names) {
  PropertyChunk chunk;
  chunk.type = type;
  uint32_t nameBlock = r.u32(0, "property chunk name block");
  size_t nameEnd = 0;
  chunk.name = utf16Name(r, 4, nameEnd, "property chunk name");
  if (nameBlock < 4 || nameBlock > r.size()) r.fail("property chunk name block has a bad length");
  for (size_t at = nameBlock; at < r.size();) {
    uint16_t length = r.u16(at + kRecordLength, "property record length");
    if (length < kPropertyRecordHeaderSize)
      r.fail("property record of " + std::to_string(length) + " bytes");
    ByteReader record(r.slice(at, length, "property record"), r.context());
    chunk.properties.push_back(parseRecord(record, names));
    at += length;
  }
  return chunk;
}

}  // namespace

Value Property::typedValue() const {
  const uint8_t* p = value.data();
  size_t n = value.size();
  switch (ColumnType(type)) {
    case ColumnType::kBoolean:
      return n >= 1 ? Value(p[0] != 0) : Value();
    case ColumnType::kByte:
      return n >= 1 ? Value(p[0]) : Value();
    case ColumnType::kInteger:
      // Access writes some integer-typed properties with four value bytes.
      if (n >= 4) return Value(int32_t(decodeU32(p)));
      return n >= 2 ? Value(int16_t(decodeU16(p))) : Value();
    case ColumnType::kLong:
      return n >= 4 ? Value(int32_t(decodeU32(p))) : Value();
    case ColumnType::kText:
    case ColumnType::kMemo: {
      std::string text;
      decodeStoredText(value, text);
      return Value(std::move(text));
    }
    default:
      return Value::bytes(value);
  }
}

const Property* PropertyChunk::find(std::string_view wanted) const {
  for (const Property& p : properties) {
    if (sameName(p.name, wanted)) return &p;
  }
  return nullptr;
}

const PropertyChunk* PropertyBlob::columnChunk(std::string_view column) const {
  // The chunk is nearly always named exactly as the column: that cheap look goes first.
  for (const PropertyChunk& c : chunks) {
    if (c.type == kPropertyChunkColumn && c.name == column) return &c;
  }
  for (const PropertyChunk& c : chunks) {
    if (c.type == kPropertyChunkColumn && sameName(c.name, column)) return &c;
  }
  return nullptr;
}

PropertyBlob parsePropertyBlob(std::span<const uint8_t> blob, const std::string& context) {
  ByteReader r(blob, context + ": properties");
  PropertyBlob out;
  if (blob.size() < sizeof kPropertyBlobSignature ||
      std::memcmp(blob.data(), kPropertyBlobSignature, sizeof kPropertyBlobSignature) != 0) {
    r.fail("the property blob does not start with its signature");
  }
  for (size_t at = sizeof kPropertyBlobSignature; at < blob.size();) {
    uint32_t length = r.u32(at, "property chunk length");
    uint16_t type = r.u16(at + 4, "property chunk type");
    if (length < kChunkHeaderSize) r.fail("property chunk of " + std::to_string(length) + " bytes");
    ByteReader body(r.slice(at + kChunkHeaderSize, length - kChunkHeaderSize, "property chunk"),
                    r.context());
    if (type == kPropertyChunkNames) {
      out.names = parseNames(body);
    } else if (type == kPropertyChunkObject || type == kPropertyChunkColumn) {
      out.chunks.push_back(parseChunk(body, type, out.names));
    } else {
      // Nothing this engine reads, but the object's: a rewritten blob keeps it.
      PropertyChunk other;
      other.type = type;
      other.body.assign(body.bytes().begin(), body.bytes().end());
      out.chunks.push_back(std::move(other));
    }
    at += length;
  }
  return out;
}

void applyColumnProperties(const PropertyBlob& blob, TableDef& table) {
  for (ColumnDef& column : table.columns) {
    const PropertyChunk* chunk = blob.columnChunk(column.name);
    if (chunk == nullptr) continue;
    ColumnProperties& props = column.properties;
    auto flag = [&](const char* name, std::optional<bool>& into) {
      if (const Property* p = chunk->find(name)) {
        Value v = p->typedValue();
        if (v.is<bool>()) into = v.as<bool>();
      }
    };
    auto text = [&](const char* name, std::optional<std::string>& into) {
      if (const Property* p = chunk->find(name)) {
        Value v = p->typedValue();
        if (v.is<std::string>()) into = v.as<std::string>();
      }
    };
    flag("Required", props.required);
    flag("AllowZeroLength", props.allowZeroLength);
    text("DefaultValue", props.defaultValue);
    text("Description", props.description);
  }
}

}  // namespace jet
