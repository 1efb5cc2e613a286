/*
 * Fills AppOptions through use_machine_settings, then calls its hooks directly and checks that a
 * stored choice can be read back through both the hook and the settings.
 */
#include "tavik/shell/machine_hooks.h"

#include <gtest/gtest.h>

#include "tavik/foundation/settings_store.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

TEST(MachineHooksTest, TheCloseChoiceIsReadAndStoredInThisMachinesSettings) {
  tavik::testing::TempDir profile;
  auto state = foundation::new_app_state(profile.path());
  int notified = 0;
  // The weights tell the two kinds apart: a total of 1 means one machine notification and no
  // other, while one of each would give 101.
  state->set_settings_notifier([&](bool machine) { notified += machine ? 1 : 100; });
  AppOptions options;
  use_machine_settings(options, state, [] { return true; });

  // No choice yet is distinct from a stored false.
  EXPECT_EQ(options.close_hooks.minimize_on_close(), std::nullopt);
  EXPECT_TRUE(options.show_tray_icon());
  EXPECT_TRUE(options.close_hooks.vault_is_open());

  ASSERT_TRUE(options.close_hooks.save_minimize_on_close(true));
  EXPECT_EQ(options.close_hooks.minimize_on_close(), std::optional<bool>(true));
  EXPECT_EQ(foundation::load_machine_settings(state->settings_json()).minimize_on_close, std::optional<bool>(true));
  EXPECT_EQ(notified, 1);

  ASSERT_TRUE(options.close_hooks.save_minimize_on_close(false));
  EXPECT_EQ(options.close_hooks.minimize_on_close(), std::optional<bool>(false));
}

}  // namespace
}  // namespace tavik::shell
