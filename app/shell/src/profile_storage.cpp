/*
 * Points the key store and the session locator at the same profile folder; the key store also gets
 * the vault's active marker name.
 */
#include "tavik/shell/profile_storage.h"

#include "tavik/foundation/profile.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/vault/content_key_files.h"

namespace tavik::shell {

void open_profile_storage(const std::filesystem::path& profile) {
  sealfile::set_key_folder(profile, vault::active_marker_name());
  syncsafe::syncsafe_register_root(foundation::sessions_path(profile));
}

}  // namespace tavik::shell
