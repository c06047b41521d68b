#include "platform/automation/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/automation/error.h"

namespace {

using automation::Registry;

struct Server : automation::Object {
  int id = 0;
};

int32_t createError(const Registry& registry, const std::string& progId) {
  try {
    registry.create(progId);
  } catch (const automation::Error& e) {
    return e.number();
  }
  return 0;
}

TEST(Registry, KeysOpenAndCreateTheirServerUntilRemoved) {
  Registry registry;
  EXPECT_FALSE(registry.hasKey("DAO.DBEngine.36"));
  EXPECT_EQ(createError(registry, "DAO.DBEngine.36"), automation::kCannotCreateObject);

  int made = 0;
  registry.add("DAO.DBEngine.36", [&] {
    auto s = std::make_shared<Server>();
    s->id = ++made;
    return s;
  });
  EXPECT_TRUE(registry.hasKey("DAO.DBEngine.36"));
  EXPECT_TRUE(registry.hasKey("dao.dbengine.36"));  // registry keys ignore letter case
  EXPECT_FALSE(registry.hasKey("DAO.DBEngine.35"));

  auto first = std::dynamic_pointer_cast<Server>(registry.create("DAO.DBEngine.36"));
  auto second = std::dynamic_pointer_cast<Server>(registry.create("DAO.DBENGINE.36"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);  // each creation makes a new object
  EXPECT_EQ(made, 2);

  registry.remove("dao.DBEngine.36");
  EXPECT_FALSE(registry.hasKey("DAO.DBEngine.36"));
  EXPECT_EQ(createError(registry, "DAO.DBEngine.36"), automation::kCannotCreateObject);
}

TEST(Registry, AFactoryThatFailsMeansTheObjectCannotBeCreated) {
  Registry registry;
  registry.add("Broken.Null", [] { return std::shared_ptr<automation::Object>(); });
  registry.add("Broken.Throws",
               []() -> std::shared_ptr<automation::Object> { throw std::runtime_error("no"); });
  registry.add("Broken.Automation", []() -> std::shared_ptr<automation::Object> {
    throw automation::Error(3000, "server's own failure");
  });
  EXPECT_TRUE(registry.hasKey("Broken.Null"));  // the key opens, the creation fails
  EXPECT_EQ(createError(registry, "Broken.Null"), automation::kCannotCreateObject);
  EXPECT_EQ(createError(registry, "Broken.Throws"), automation::kCannotCreateObject);
  EXPECT_EQ(createError(registry, "Broken.Automation"), 3000);
}

TEST(Registry, TheSystemRegistryIsOneObject) {
  EXPECT_EQ(&Registry::system(), &Registry::system());
}

}  // namespace
