// Which DAO error each engine failure becomes, by what the engine was asked to do.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>

#include "platform/automation/error.h"
#include "platform/dao/dao.h"
#include "platform/dao/session.h"

namespace {

using dao::detail::Operation;
using jet::ErrorCode;

struct Mapping {
  ErrorCode code;
  const char* engineText;
  Operation operation;
  int32_t number;
  const char* text;     // nullptr: not checked
  int systemError = 0;  // the engine's errno of a kIo error
};

TEST(DaoErrorMap, EngineFailuresBecomeTheClosestDaoError) {
  const Mapping cases[] = {
      {ErrorCode::kIo, "/d/kino.mdb: cannot open the file: Permission denied", Operation::kOpen,
       3051, nullptr, EACCES},
      {ErrorCode::kIo, "/d/kino.mdb: cannot open the file: Read-only file system", Operation::kOpen,
       3051, nullptr, EROFS},
      // The system's text follows the user's language; the error number does not.
      {ErrorCode::kIo, "/d/kino.mdb: cannot open the file: Brak dostępu", Operation::kOpen, 3051,
       nullptr, EACCES},
      {ErrorCode::kIo, "/d/kino.mdb: cannot open the file: Input/output error", Operation::kOpen,
       3043, "/d/kino.mdb: cannot open the file: Input/output error", EIO},
      {ErrorCode::kIo, "/d/kino.mdb: cannot sync the file to disk: No space left on device",
       Operation::kWriteBack, 3043,
       "/d/kino.mdb: cannot sync the file to disk: No space left on device", ENOSPC},
      // Only opening a file the system will not let us write means DAO's "no permission".
      {ErrorCode::kIo, "/d/kino.mdb: cannot write page 9: Read-only file system",
       Operation::kWriteBack, 3043, "/d/kino.mdb: cannot write page 9: Read-only file system",
       EROFS},
      {ErrorCode::kNotJet, "/d/kino.mdb is not an Access/Jet database", Operation::kOpen, 3343,
       "Unrecognized database format 'NAME'."},
      {ErrorCode::kUnsupported, "/d/kino.mdb is an Access 97 (Jet 3) database", Operation::kOpen,
       3343, "Unrecognized database format 'NAME'."},
      {ErrorCode::kUnsupported, "column OPIS: a memo cannot be a key", Operation::kCreateIndex,
       3251, nullptr},
      {ErrorCode::kCorrupt, "/d/kino.mdb is damaged", Operation::kOpen, 3049,
       "Cannot open database 'NAME'. It may not be a database that your application recognizes, "
       "or the file may be corrupt."},
      {ErrorCode::kCorrupt, "/d/kino.mdb: page 9 is not a data page", Operation::kAddColumn, 3049,
       "/d/kino.mdb: page 9 is not a data page"},
      {ErrorCode::kNotFound, "no such file", Operation::kOpen, 3024, "Could not find file 'NAME'."},
      {ErrorCode::kNotFound, "no table FILMY", Operation::kRead, 3265,
       "Item not found in this collection."},
      {ErrorCode::kInvalidArgument, "column SER_ID is used by index SER_ID", Operation::kDropColumn,
       3280, nullptr},
      {ErrorCode::kInvalidArgument, "index belongs to a relationship", Operation::kDropIndex, 3303,
       nullptr},
      {ErrorCode::kInvalidArgument, "table FILMY has a primary key already (PrimaryKey)",
       Operation::kCreateIndex, 3283, "Primary key already exists."},
      {ErrorCode::kInvalidArgument, "index must have 1 to 10 columns", Operation::kCreateIndex,
       3001, "Invalid argument."},
      {ErrorCode::kReadOnly, "/d/kino.mdb is open for reading only", Operation::kAddColumn, 3027,
       "Cannot update. Database or object is read-only."},
      {ErrorCode::kExists, "there is an object named Seriale already", Operation::kCreateTable,
       3010, "Table 'NAME' already exists."},
      {ErrorCode::kExists, "table FILMY has a column T_ORG already", Operation::kAddColumn, 3191,
       "Cannot define field more than once."},
      {ErrorCode::kTooLarge, "table FILMY has 32 indexes, the most Jet allows",
       Operation::kCreateIndex, 3001, "Invalid argument."},
      {ErrorCode::kExists, "table FILMY has an index T_ORG already", Operation::kCreateIndex, 3284,
       "Index already exists."},
      {ErrorCode::kDuplicateKey, "index would hold a key twice", Operation::kCreateIndex, 3022,
       nullptr},
      {ErrorCode::kTooLarge, "table FILMY has used all 255 column numbers", Operation::kAddColumn,
       3190, "Too many fields defined."},
      {ErrorCode::kTooLarge, "table Seriale has over 255 columns", Operation::kCreateTable, 3190,
       "Too many fields defined."},
      // A file at its 2 GB is no table with too many fields.
      {ErrorCode::kTooLarge,
       "/d/kino.mdb: cannot add a page: the file has reached 2 GB, the most a Jet database may "
       "hold",
       Operation::kAddColumn, 3001, "Invalid argument.", EFBIG},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.engineText);
    try {
      // Raised, as everywhere, while the engine's error is handled.
      try {
        throw jet::Error(c.code, c.engineText, c.systemError);
      } catch (const jet::Error& engine) {
        dao::detail::raiseEngineError(engine, c.operation, "NAME");
      }
      ADD_FAILURE() << "nothing raised";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), c.number);
      if (c.text) {
        EXPECT_STREQ(e.what(), c.text);
      }
      // The engine's error stays behind DAO's for whoever can tell the user more.
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      ASSERT_NE(nested, nullptr);
      try {
        nested->rethrow_nested();
      } catch (const jet::Error& engine) {
        EXPECT_EQ(engine.code(), c.code);
        EXPECT_EQ(engine.systemError(), c.systemError);
      } catch (...) {
        ADD_FAILURE() << "another error nested";
      }
    }
  }
}

}  // namespace
