// Laying out a property blob (MSysObjects.LvProp) again after a change, and changing the
// properties of one column in it. The layout is the one properties.h describes: the signature,
// the name pool first, then the chunks in their order; records keep their flags, type and value
// bytes, so an unchanged blob is written back byte for byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "jet/properties.h"
#include "jet/table_def.h"

namespace jet {

std::vector<uint8_t> encodePropertyBlob(const PropertyBlob& blob);

// Sets the properties `properties` names (unset ones are left as they are) in the chunk of
// `column`, adding the chunk and pool names when needed. Required and AllowZeroLength are
// engine Yes/No properties; DefaultValue an engine text property; Description an application
// text property, as Access stores them.
void setColumnProperties(PropertyBlob& blob, std::string_view column,
                         const ColumnProperties& properties);

// Removes the chunk of a dropped column, so that a later column of the same name does not take
// over its properties. Nothing happens when there is none.
void removeColumnChunk(PropertyBlob& blob, std::string_view column);

}  // namespace jet
