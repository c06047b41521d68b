#include "jet/property_writer.h"

#include <algorithm>
#include <string>

#include "jet/coding.h"
#include "jet/error.h"

namespace jet {

namespace {

constexpr uint8_t kPropertyApplication = 0x00;

class Out {
 public:
  size_t size() const { return bytes_.size(); }
  void u16(uint16_t v) { encodeU16(grow(2), v); }
  void u32(uint32_t v) { encodeU32(grow(4), v); }
  void raw(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  // A 2-byte byte count and the UTF-16LE text.
  void name(const std::string& utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    if (text.size() * 2 > UINT16_MAX) {
      throw Error(ErrorCode::kTooLarge, "property name or value too long: " + utf8.substr(0, 64));
    }
    u16(uint16_t(text.size() * 2));
    for (char16_t c : text) u16(uint16_t(c));
  }
  void patchU32(size_t at, uint32_t v) { encodeU32(&bytes_[at], v); }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  uint8_t* grow(size_t n) {
    bytes_.resize(bytes_.size() + n);
    return bytes_.data() + bytes_.size() - n;
  }
  std::vector<uint8_t> bytes_;
};

// Starts a chunk with its length (4, filled in by endChunk) and type (2); the returned offset is
// where its length goes once the body is written.
size_t beginChunk(Out& out, uint16_t type) {
  size_t at = out.size();
  out.u32(0);
  out.u16(type);
  return at;
}

void endChunk(Out& out, size_t at) {
  out.patchU32(at, uint32_t(out.size() - at));
}

void record(Out& out, const Property& p) {
  if (p.value.size() > UINT16_MAX - kPropertyRecordHeaderSize) {
    throw Error(ErrorCode::kTooLarge, "property " + p.name + ": value too long");
  }
  out.u16(uint16_t(kPropertyRecordHeaderSize + p.value.size()));
  out.raw(std::span<const uint8_t>(&p.flags, 1));
  out.raw(std::span<const uint8_t>(&p.type, 1));
  out.u16(p.nameIndex);
  out.u16(uint16_t(p.value.size()));
  out.raw(p.value);
}

uint16_t nameIndex(PropertyBlob& blob, const char* name) {
  for (size_t i = 0; i < blob.names.size(); ++i) {
    if (blob.names[i] == name) return uint16_t(i);
  }
  blob.names.push_back(name);
  return uint16_t(blob.names.size() - 1);
}

std::vector<uint8_t> utf16Bytes(const std::string& utf8) {
  std::vector<uint8_t> out;
  for (char16_t c : utf8ToUtf16(utf8)) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

void setProperty(PropertyBlob& blob, PropertyChunk& chunk, const char* name, uint8_t flags,
                 ColumnType type, std::vector<uint8_t> value) {
  for (Property& p : chunk.properties) {
    if (sameName(p.name, name)) {
      p.value = std::move(value);
      return;
    }
  }
  Property p;
  p.nameIndex = nameIndex(blob, name);
  p.name = name;
  p.flags = flags;
  p.type = uint8_t(type);
  p.value = std::move(value);
  chunk.properties.push_back(std::move(p));
}

}  // namespace

std::vector<uint8_t> encodePropertyBlob(const PropertyBlob& blob) {
  Out out;
  out.raw(kPropertyBlobSignature);
  if (!blob.names.empty()) {
    size_t pool = beginChunk(out, kPropertyChunkNames);
    for (const std::string& n : blob.names) out.name(n);
    endChunk(out, pool);
  }
  for (const PropertyChunk& chunk : blob.chunks) {
    size_t at = beginChunk(out, chunk.type);
    if (chunk.type != kPropertyChunkObject && chunk.type != kPropertyChunkColumn) {
      out.raw(chunk.body);
      endChunk(out, at);
      continue;
    }
    size_t nameBlock = out.size();
    out.u32(0);
    out.name(chunk.name);
    out.patchU32(nameBlock, uint32_t(out.size() - nameBlock));
    for (const Property& p : chunk.properties) record(out, p);
    endChunk(out, at);
  }
  return out.take();
}

void setColumnProperties(PropertyBlob& blob, std::string_view column,
                         const ColumnProperties& properties) {
  auto it = std::find_if(blob.chunks.begin(), blob.chunks.end(), [&](const PropertyChunk& c) {
    return c.type == kPropertyChunkColumn && sameName(c.name, column);
  });
  if (it == blob.chunks.end()) {
    PropertyChunk chunk;
    chunk.type = kPropertyChunkColumn;
    chunk.name = std::string(column);
    blob.chunks.push_back(std::move(chunk));
    it = blob.chunks.end() - 1;
  }
  PropertyChunk& chunk = *it;
  if (properties.allowZeroLength) {
    setProperty(blob, chunk, "AllowZeroLength", kPropertyDdl, ColumnType::kBoolean,
                {uint8_t(*properties.allowZeroLength ? 1 : 0)});
  }
  if (properties.required) {
    setProperty(blob, chunk, "Required", kPropertyDdl, ColumnType::kBoolean,
                {uint8_t(*properties.required ? 1 : 0)});
  }
  if (properties.defaultValue) {
    setProperty(blob, chunk, "DefaultValue", kPropertyDdl, ColumnType::kText,
                utf16Bytes(*properties.defaultValue));
  }
  if (properties.description) {
    setProperty(blob, chunk, "Description", kPropertyApplication, ColumnType::kText,
                utf16Bytes(*properties.description));
  }
}

void removeColumnChunk(PropertyBlob& blob, std::string_view column) {
  std::erase_if(blob.chunks, [&](const PropertyChunk& c) {
    return c.type == kPropertyChunkColumn && sameName(c.name, column);
  });
}

}  // namespace jet
