// The process's open Jet databases, shared by the DAO objects and the ADO provider.
//
// On the platform the program was written for, DAO and the Jet OLE DB provider load one Jet
// engine into the process, and every opening of the same file works on the same database:
// a table the DAO side creates is there at once for the ADO side, and the other way round.
// Here both layers open files through this registry, which hands out one jet::Database per
// file for as long as anyone holds it. Two page caches never write the same file.
//
// Changes stay in the database's page cache until someone writes them to the file (writeBack,
// writeOut) or syncs them to the disk (flush). The layers above write them to the file, without
// syncing it, when they close a database they changed. Dropping the last holder writes nothing
// back.
#pragma once

#include <memory>
#include <string>

#include "jet/database.h"

namespace platform::engine {

// The open database of `path`, read-write; opens it when no one holds it yet. Paths name the
// same file when they resolve to the same file on disk. Throws jet::Error as Database::open.
std::shared_ptr<jet::Database> openDatabase(const std::string& path);

// Whether anyone in this process holds the database of `path` open (tests use it to see that a
// layer released what it opened).
bool isOpen(const std::string& path);

}  // namespace platform::engine
