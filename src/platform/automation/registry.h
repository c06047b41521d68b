// The registry of automation servers, standing in for HKEY_CLASSES_ROOT: a ProgID names a
// factory that makes the server's top object.
//
// The process has one registry, empty until something registers its servers (the DAO stand-in
// registers "DAO.DBEngine.36"); tests build registries of their own to see how the program
// behaves with one engine, another or none. ProgIDs ignore letter case, as registry keys do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/automation/variant.h"

namespace automation {

class Registry {
 public:
  using Factory = std::function<std::shared_ptr<Object>()>;

  // Replaces an earlier factory of the same ProgID.
  void add(const std::string& progId, Factory factory);
  void remove(const std::string& progId);
  // "The key opens for reading."
  bool hasKey(const std::string& progId) const;
  // Throws automation::Error 429 when the ProgID is not registered or its factory fails to
  // make an object; an automation::Error of the factory passes on as it is.
  std::shared_ptr<Object> create(const std::string& progId) const;

  static Registry& system();

 private:
  static std::string keyOf(const std::string& progId);
  std::map<std::string, Factory> servers_;
};

}  // namespace automation
