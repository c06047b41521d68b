#include "platform/ado/component.h"

#include <exception>

namespace ado {

Component::Component(Component* owner) : owner_(owner) {}

Component::~Component() = default;

void Component::DatabaseError(const std::string& text) const {
  // Inside a handler the error being handled stays reachable (std::nested_exception), so that
  // a caller can still learn its cause: the engine's error number of a full disk, say.
  std::throw_with_nested(EDatabaseError(name_.empty() ? text : name_ + ": " + text));
}

}  // namespace ado
