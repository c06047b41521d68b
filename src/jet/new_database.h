// New, empty databases: the pages the Jet engine writes for a database that holds no tables.
//
// A new file has sixteen pages, laid out as an engine-created Access 2000 database has them:
//
//   0      header (masked area: code page, sort order, creation date, no password, key 0)
//   1      global page-usage map (row 0: a set bit = a free page; row 1: an empty map)
//   2–5    definitions of MSysObjects, MSysACEs, MSysQueries, MSysRelationships
//   6      the usage maps of all four system tables (owned, free space, memo/OLE, indexes)
//   7–13   the index roots: MSysObjects (ParentId+Name, Id), MSysACEs (ObjectId),
//          MSysQueries (ObjectId+Attribute+Order), MSysRelationships (three name indexes)
//   14, 15 the rows of MSysObjects (containers, MSysDb, the system tables) and of MSysACEs
//
// The pages are built from a description of the tables, their columns, indexes and rows; the
// definitions go through the same encoder as user tables, the index pages through the same
// node encoder as the index writer, so a new file follows the rules every later change keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/database.h"
#include "jet/page_file.h"

namespace jet {

// Ids of the catalogue's fixed objects (MSysObjects.Id) below the container root.
inline constexpr int32_t kTablesContainerId = 0x0F000001;
inline constexpr int32_t kDatabasesContainerId = 0x0F000002;
inline constexpr int32_t kRelationshipsContainerId = 0x0F000003;
inline constexpr int32_t kDatabaseObjectId = 0x10000000;  // "MSysDb"

// The pages of a new, empty database, page 0 first. kUnsupported for a sort order whose text
// keys this engine cannot write (only General, 0x0409, is known); nothing is written anywhere.
std::vector<Page> emptyDatabasePages(const CreateOptions& options);

}  // namespace jet
