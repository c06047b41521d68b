#include "platform/ado/component.h"

namespace ado {

Component::Component(Component* owner) : owner_(owner) {}

Component::~Component() = default;

void Component::DatabaseError(const std::string& text) const {
  if (name_.empty()) throw EDatabaseError(text);
  throw EDatabaseError(name_ + ": " + text);
}

}  // namespace ado
