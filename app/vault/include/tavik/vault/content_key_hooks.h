#pragma once
// What the content-key code asks of subsystems above the vault: the session
// library's cached list (dropped when the held keys change) and the sealing
// migration's progress (reported by the encryption status). The shell
// installs them at start-up; until then they do nothing and report zero.
//
// Thread contract: install once before other threads use the vault; the
// hooks are then called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tavik/json/json.h"

namespace tavik::vault {

// Progress of the migration that seals old session folders.
struct SealProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const SealProgress&) const = default;
};
const json::Record<SealProgress>& json_record(json::Tag<SealProgress>);

struct ContentKeyHooks {
  std::function<void()> drop_session_list_cache;
  std::function<SealProgress(const std::filesystem::path& profile)> seal_migration_progress;
};

void set_content_key_hooks(ContentKeyHooks hooks);
void run_drop_session_list_cache();
SealProgress run_seal_migration_progress(const std::filesystem::path& profile);

}  // namespace tavik::vault
