// Command objects and the option enumerations of the ADO stand-in.
#pragma once

#include <string>

#include "platform/ado/component.h"

namespace ado {

class Connection;

enum class LockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum class CursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum class CommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };

// A command's text, how that text is meant, and the connection it runs on. A dataset's own
// command names what the dataset opens.
class Command : public Component {
 public:
  using Component::Component;

  std::string CommandText;
  CommandType Type = CommandType::cmdText;
  Connection* conn = nullptr;
};

}  // namespace ado
