// Errors of the storage engine.
//
// Everything that goes wrong inside the engine surfaces as a jet::Error: a code the layers above
// can map to their own error numbers, and a one-line text that names the file and what is wrong.
// Nothing read from a file is trusted: every corruption check ends in an Error, never in a crash.
#pragma once

#include <stdexcept>
#include <string>

namespace jet {

enum class ErrorCode {
  kIo,             // the operating system refused a read, write, open or sync
  kNotJet,         // the file is not a Jet database at all
  kUnsupported,    // a Jet database of a format this engine does not handle (Jet 3, ACE, encrypted)
  kCorrupt,        // the bytes contradict the format
  kNotFound,       // a named table, column or index does not exist
  kInvalidArgument,// a caller's request the engine cannot carry out as asked
  kReadOnly,       // a write to a database opened read-only
  kExists,         // an object with that name exists already
  kDuplicateKey,   // a unique index would hold the same key twice
  kTooLarge,       // a value or structure over a size limit of the format
};

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& what, int systemError = 0)
      : std::runtime_error(what), code_(code), systemError_(systemError) {}
  ErrorCode code() const { return code_; }
  // The operating system's error number behind a kIo error (ENOSPC for a full disk, say); 0
  // when there is none.
  int systemError() const { return systemError_; }

 private:
  ErrorCode code_;
  int systemError_;
};

}  // namespace jet
