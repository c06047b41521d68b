/*
 * Maps ProgIDs to factories and calls the factory on each create. Every access goes through keyOf,
 * so the map holds lower-case keys only.
 */
#include "platform/automation/registry.h"

#include "platform/automation/error.h"

namespace automation {

std::string Registry::keyOf(const std::string& progId) {
  // Folds ASCII letters alone, independent of locale; other bytes must match exactly.
  std::string key = progId;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return key;
}

void Registry::add(const std::string& progId, Factory factory) {
  servers_[keyOf(progId)] = std::move(factory);
}

void Registry::remove(const std::string& progId) {
  servers_.erase(keyOf(progId));
}

bool Registry::hasKey(const std::string& progId) const {
  return servers_.count(keyOf(progId)) != 0;
}

std::shared_ptr<Object> Registry::create(const std::string& progId) const {
  auto cannotCreate = [&] {
    return Error(kCannotCreateObject, "ActiveX component can't create object: " + progId,
                 kAutomationSource);
  };
  auto it = servers_.find(keyOf(progId));
  // An empty std::function may be registered: hasKey then reports true, yet create fails here.
  if (it == servers_.end() || !it->second) throw cannotCreate();
  std::shared_ptr<Object> object;
  try {
    object = it->second();
  } catch (const Error&) {
    // Must precede the std::exception handler, which would otherwise catch Error too and replace
    // its number and text.
    throw;
  } catch (const std::exception&) {
    throw cannotCreate();
  }
  if (!object) throw cannotCreate();
  return object;
}

Registry& Registry::system() {
  static Registry registry;
  return registry;
}

}  // namespace automation
