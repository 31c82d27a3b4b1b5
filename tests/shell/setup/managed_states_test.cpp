/*
 * Checks that start-up registers its managed states once and in a fixed order, and that pending
 * text is handed out a single time. The first test reads the registration order back from a
 * headless application; the second uses a bare PendingPath without one.
 */
#include "shell/setup/managed_states.hpp"

#include "gorun_auth/sign_in_state.hpp"
#include "lan_share/lan_share_state.hpp"
#include "plugin_http/plugin_net.hpp"
#include "support/headless_app.hpp"
#include "workspace/watch/watch_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace yeru::shell {
namespace {

TEST(ManagedStates, RegisteredOnceInStartUpOrder) {
  yeru::testing::HeadlessApp fixture;
  ASSERT_TRUE(register_managed_states(fixture.app));
  const auto order = fixture.app.states().registration_order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], std::type_index(typeid(PendingPath)));
  EXPECT_EQ(order[1], std::type_index(typeid(PendingUri)));
  EXPECT_EQ(order[2], std::type_index(typeid(CaptureSource)));
  EXPECT_EQ(order[3], std::type_index(typeid(plugin_http::PluginNet)));  // the first feature state
  // The feature states come between CaptureSource and the LAN share.
  const auto features_end = order.end() - 1;
  // The search starts at index 3 and stops before the last entry, so a state registered too early
  // or after the LAN share counts as not found.
  EXPECT_NE(std::find(order.begin() + 3, features_end, std::type_index(typeid(workspace::WorkspaceWatchers))),
            features_end);
  EXPECT_NE(std::find(order.begin() + 3, features_end, std::type_index(typeid(gorun_auth::SignInState))), features_end);
  EXPECT_EQ(order.back(), std::type_index(typeid(lan_share::LanShareState)));  // registered last
  EXPECT_FALSE(register_managed_states(fixture.app));  // a second registration is refused
}

TEST(ManagedStates, LockedTextIsTakenOnce) {
  PendingPath pending;
  pending.replace("/notes/a.md");
  // The second replace overwrites the first, so nothing queues up.
  pending.replace("/notes/b.md");
  EXPECT_EQ(pending.take(), "/notes/b.md");
  EXPECT_EQ(pending.take(), std::nullopt);
}

}  // namespace
}  // namespace yeru::shell
