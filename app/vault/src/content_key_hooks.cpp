/*
 * Holds callbacks registered from outside, so the content key code can drop a cache and ask for
 * sealing progress without depending on whoever does that work.
 */
#include "tavik/vault/content_key_hooks.h"

#include <mutex>

namespace tavik::vault {

namespace {
std::mutex g_mutex;
ContentKeyHooks g_hooks;

// Returns a copy so that the callbacks run without the mutex. A hook may therefore call
// set_content_key_hooks without deadlock, and a call in progress keeps the hooks it started with.
ContentKeyHooks current_hooks() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}
}  // namespace

const json::Record<SealProgress>& json_record(json::Tag<SealProgress>) {
  static const json::Record<SealProgress> record("SealProgress", {
                                                                     json::field<&SealProgress::done>("done"),
                                                                     json::field<&SealProgress::total>("total"),
                                                                 });
  return record;
}

void set_content_key_hooks(ContentKeyHooks hooks) {
  std::lock_guard lock(g_mutex);
  g_hooks = std::move(hooks);
}

void run_drop_session_list_cache() {
  if (auto hooks = current_hooks(); hooks.drop_session_list_cache) hooks.drop_session_list_cache();
}

// Without a hook the result is a default SealProgress.
SealProgress run_seal_migration_progress(const std::filesystem::path& profile) {
  if (auto hooks = current_hooks(); hooks.seal_migration_progress) return hooks.seal_migration_progress(profile);
  return {};
}

}  // namespace tavik::vault
