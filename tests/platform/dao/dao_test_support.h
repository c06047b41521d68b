// Helpers of the DAO tests: databases to work on, the error number a call raises, and what the
// independent mdbtools readers say about a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dao/dao.h"
#include "support/fixtures.h"

namespace daotest {

inline constexpr char kConnect[] = ";UID=Admin;PWD=;";

// A new, empty Jet 4 database in a fresh scratch folder.
std::filesystem::path newDatabase(const std::string& folder);
// A new database holding FILMY, a films table in the catalogue's manner with 40 rows (two of
// them deleted again), memos long enough for long-value pages, and the indexes PrimaryKey
// (FILM_ID, an autonumber), T_ORG, SER_ID and T_ORG_S.
std::filesystem::path filmsDatabase(const std::string& folder);
// The file opened through an engine and workspace as the program opens it.
std::shared_ptr<dao::Database> open(const std::filesystem::path& path, bool readOnly = false);
// The DAO error number `call` raises; nothing when it returns.
std::optional<int32_t> errorOf(const std::function<void()>& call);
// Marks the file as password-protected (the password "kino") in its header.
void setPassword(const std::filesystem::path& path);
// What a command prints; empty when the tool is missing.
std::string run(const std::string& command);
bool haveMdbTools();

}  // namespace daotest
