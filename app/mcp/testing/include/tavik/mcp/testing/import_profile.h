#pragma once
// A profile in which the MCP import tool may write, for tests: the library
// listing cache emptied (rows of an earlier test's profile are not served),
// the vault open with no keys yet and this machine's mcp_allow_write on.

#include <gtest/gtest.h>

#include "tavik/foundation/app_state.h"
#include "tavik/library/library_rows.h"
#include "tavik/vault/vault_state.h"

namespace tavik::mcp::testing {

inline void open_for_imports(foundation::AppState& state, vault::VaultState& vault) {
  library::notify_library_changed();
  vault.set_keys(vault::DecryptedKeys{});
  EXPECT_TRUE(foundation::modify_machine_settings(state, [](foundation::MachineSettings& s) {
                s.mcp_allow_write = true;
              }).has_value());
}

}  // namespace tavik::mcp::testing
