// What a Database holds: shared by database.cpp (reading) and the write members.
#pragma once

#include <memory>
#include <optional>

#include "jet/catalog.h"
#include "jet/database.h"
#include "jet/page_file.h"

namespace jet {

struct Database::State {
  std::shared_ptr<PageFile> file;
  Header header;
  std::optional<Catalog> catalog;
};

// kReadOnly unless the file was opened for writing.
void requireWritable(const PageFile& file);

}  // namespace jet
