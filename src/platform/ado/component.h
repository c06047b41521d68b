// The component base of the ADO stand-in: a named object with an owner, the component states
// the dataset rules depend on, and the platform's database error.
//
// Errors that a component raises carry its name, so that a message tells the user which table
// or connection failed ("mdbFilmy: Cannot perform this operation on an open dataset").
#pragma once

#include <stdexcept>
#include <string>

namespace ado {

// The platform's database error; what() is the text the user sees.
class EDatabaseError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

class Component {
 public:
  explicit Component(Component* owner = nullptr);
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component();

  Component* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Being read from a stored layout.
  bool isLoading() const { return loading_; }
  void setLoading(bool on) { loading_ = on; }
  // Being edited in a designer rather than run.
  bool isDesigning() const { return designing_; }
  void setDesigning(bool on) { designing_ = on; }
  // Inside an update of several properties at once.
  bool isUpdating() const { return updating_; }
  void setUpdating(bool on) { updating_ = on; }

  // Throws EDatabaseError "Name: text", or "text" alone when the component has no name. Called
  // while an exception is handled, it keeps that one as the nested cause.
  [[noreturn]] void DatabaseError(const std::string& text) const;

 private:
  Component* owner_;
  std::string name_;
  bool loading_ = false;
  bool designing_ = false;
  bool updating_ = false;
};

}  // namespace ado
