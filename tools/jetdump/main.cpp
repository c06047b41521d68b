// jetdump: look inside a Jet 4 database with the project's own engine.
//
// Exit codes: 0 done, 1 the file could not be read (or `check` found problems), 2 wrong usage.
// Every failure is one line on stderr, so scripts and tests can rely on it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jetdump/check.h"
#include "jetdump/csv_export.h"
#include "jetdump/schema_dump.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: jetdump tables FILE          list tables (kind and name)\n"
    "       jetdump schema FILE [TABLE]  columns, indexes and counts of user tables or of TABLE\n"
    "       jetdump export FILE TABLE    rows of TABLE as CSV\n"
    "       jetdump check FILE           check every table's rows and indexes\n";

// Keeps an error message on a single line of stderr. Each break character becomes one space, so a
// CR LF pair leaves two.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int usageError(std::string_view why) {
  std::cerr << "jetdump: " << why << '\n' << kUsage;
  return kExitUsage;
}

// Expects arguments that argumentCountFits has accepted: the indexing of `args` below is not
// checked again. Errors from opening or reading the file pass through to main, which turns them
// into the exit code.
int run(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  const jet::Database db = jet::Database::open(args[1], jet::OpenMode::kReadOnly);
  if (command == "tables") {
    jetdump::writeTables(db, std::cout);
  } else if (command == "schema") {
    // Three arguments are the command, the file and a table name. A table named this way is shown
    // whatever its kind, while the loop below keeps to user tables.
    if (args.size() == 3) {
      jetdump::writeSchema(db, db.tableDef(args[2]), std::cout);
    } else {
      for (const auto& info : db.tables()) {
        if (info.kind == jet::TableKind::kTable) {
          jetdump::writeSchema(db, db.tableDefAt(info.tdefPage), std::cout);
        }
      }
    }
  } else if (command == "export") {
    jetdump::exportCsv(db, db.tableDef(args[2]), std::cout);
  } else {
    // Only `check` can get here, because main has already refused unknown commands. A new command
    // needs its own branch above as well as an entry in argumentCountFits.
    size_t problems = jetdump::checkDatabase(db, std::cout);
    if (problems) {
      // The findings go out before the summary on stderr, so the two appear in order when both
      // streams share a terminal.
      std::cout.flush();
      std::cerr << "jetdump: " << problems << " problem(s) in " << args[1] << '\n';
      return kExitFailure;
    }
  }
  return 0;
}

// Whether `count` arguments after the command suit it; `known` tells an unknown command apart.
bool argumentCountFits(const std::string& command, size_t count, bool& known) {
  // Set first and cleared only when no command matches. For `export FILE` the result is false with
  // `known` true, so main complains about the count and not the command.
  known = true;
  if (command == "tables" || command == "check") return count == 1;
  if (command == "schema") return count == 1 || count == 2;
  if (command == "export") return count == 2;
  known = false;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command given");
  if (args[0] == "-h" || args[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  bool known = false;
  if (!argumentCountFits(args[0], args.size() - 1, known)) {
    return usageError(known ? "wrong number of arguments for " + args[0]
                            : "unknown command '" + args[0] + "'");
  }

  // Without the sync, cout may hold output back in its own buffer, which is why each path below
  // flushes it before writing to stderr or returning.
  std::ios::sync_with_stdio(false);
  try {
    int code = run(args);
    std::cout.flush();
    // A failed write, on a full disk for instance, only marks the stream. Testing it after the
    // flush catches the last buffered part too, and the failure replaces the code from run.
    if (!std::cout) {
      std::cerr << "jetdump: cannot write the output\n";
      return kExitFailure;
    }
    return code;
  } catch (const jet::Error& e) {
    // Rows written before the error still come out, ahead of the message.
    std::cout.flush();
    std::cerr << "jetdump: " << oneLine(e.what()) << '\n';
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "jetdump: " << args[1] << ": " << oneLine(e.what()) << '\n';
  }
  return kExitFailure;
}
