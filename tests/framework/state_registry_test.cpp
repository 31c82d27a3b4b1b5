/*
 * Checks that StateRegistry keeps one shared object per C++ type and finds it again by that type
 * alone, with no name or key.
 */
#include "framework/state_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace yeru::framework {
namespace {

struct PendingThing {
  std::optional<std::string> value;
};
struct OtherThing {
  int count = 0;
};

TEST(StateRegistry, OneValuePerTypeReachedByType) {
  StateRegistry registry;
  ASSERT_TRUE(registry.manage(std::make_shared<PendingThing>(PendingThing{"first"})));
  ASSERT_TRUE(registry.manage(std::make_shared<OtherThing>()));
  // The refused object leaves the first in place: the value is still "first", and the type appears
  // once in the registration order.
  auto second = registry.manage(std::make_shared<PendingThing>(PendingThing{"second"}));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already managed"), std::string::npos);
  EXPECT_EQ(registry.get<PendingThing>().value, "first");
  // get answers a reference to the managed object, so this write is visible through find.
  registry.get<OtherThing>().count = 3;
  EXPECT_EQ(registry.find<OtherThing>()->count, 3);
  EXPECT_EQ(registry.registration_order(),
            (std::vector<std::type_index>{typeid(PendingThing), typeid(OtherThing)}));
}

TEST(StateRegistry, AMissingStateIsAFaultNotACrash) {
  StateRegistry registry;
  EXPECT_EQ(registry.find<OtherThing>(), nullptr);
  EXPECT_THROW(registry.get<OtherThing>(), std::logic_error);
}

}  // namespace
}  // namespace yeru::framework
