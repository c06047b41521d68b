// What a Database holds: shared by database.cpp (reading) and the write members.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "jet/catalog.h"
#include "jet/database.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

struct Database::State {
  std::shared_ptr<PageFile> file;
  Header header;
  std::optional<Catalog> catalog;
  // Table definitions by their first page, as decoded while the file's change count was
  // `definitionsAt`: the layers above ask for the same definition many times between changes.
  std::map<uint32_t, TableDef> definitions;
  uint64_t definitionsAt = 0;
};

// kReadOnly unless the file was opened for writing.
void requireWritable(const PageFile& file);

}  // namespace jet
