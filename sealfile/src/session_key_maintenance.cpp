/*
 * Moves a folder's session key from an older held content key to the current one, leaving the
 * session key itself as it is. The key file names the public key it was wrapped for, and a rewrap
 * is due when that differs from the current one and its private half is still held. The new file
 * is written beside the old one, read back and compared, and then renamed over it.
 */
#include "tavik/sealfile/session_key_maintenance.h"

#include <mutex>

#include "key_store_state.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile {

namespace {

std::optional<crypto::Key32> maintained_key_for(const PublicKey& public_key) {
  detail::KeyState& state = detail::key_state();
  // The mutex covers the whole scan, and the match is returned as a copy that stays valid after
  // unlocking.
  std::lock_guard lock(state.mutex);
  for (const crypto::Key32& key : state.content_keys) {
    if (crypto::x25519_public_key(key) == public_key) return key;
  }
  return std::nullopt;
}

// A missing, unreadable or malformed key file all give nothing, which session_key_needs_rewrap
// takes as no rewrap.
std::optional<PublicKey> key_file_public_key(const std::filesystem::path& folder) {
  auto bytes = syncsafe::syncsafe_read(folder / KEY_FILE_NAME);
  if (!bytes) return std::nullopt;
  auto public_key = key_file_content_public_key(*bytes);
  if (!public_key) return std::nullopt;
  return *public_key;
}

SealResult<void> write_rewrapped(const std::filesystem::path& temp, const PublicKey& current,
                                 const crypto::Key32& session_key) {
  auto file = syncsafe::syncsafe_create(temp);
  if (!file) return std::unexpected(SealError::io(std::move(file).error()));
  const std::string text = wrap_session_key(current, session_key);
  if (auto written = file->write_all(text); !written) return std::unexpected(SealError::io(std::move(written).error()));
  // The bytes are synced before the caller renames the file, so the name doesn't come to point at
  // contents still unwritten after a crash.
  if (auto synced = file->sync(); !synced) return std::unexpected(SealError::io(std::move(synced).error()));
  if (auto closed = file->close(); !closed) return std::unexpected(SealError::io(std::move(closed).error()));
  auto back = syncsafe::syncsafe_read(temp);
  if (!back) return std::unexpected(SealError::io(std::move(back).error()));
  auto unwrapped = unwrap_key_file_with_held_key(current, *back);
  // Three cases fail here: no private half held for `current`, a failed unwrap, or a different
  // session key.
  if (!unwrapped || !*unwrapped || !(**unwrapped == session_key)) {
    return std::unexpected(SealError::format("the rewrapped key.json does not unwrap to the session key"));
  }
  return {};
}

}  // namespace

// The outer optional is empty when no held key matches; the inner result tells whether the unwrap
// worked.
std::optional<SealResult<crypto::Key32>> unwrap_key_file_with_held_key(const PublicKey& content_public_key,
                                                                       std::string_view key_file_bytes) {
  const auto held = maintained_key_for(content_public_key);
  if (!held) return std::nullopt;
  return unwrap_session_key(*held, key_file_bytes);
}

bool session_key_needs_rewrap(const std::filesystem::path& folder) {
  const auto current = current_content_public_key();
  if (!current) return false;
  const auto named = key_file_public_key(folder);
  if (!named || *named == *current) return false;
  return maintained_key_for(*named).has_value();
}

SealResult<bool> rewrap_session_key_file(const std::filesystem::path& folder) {
  const PathLockGuard guard = lock_path(folder);
  // Asked again under the lock, as another holder may have rewrapped meanwhile. False means there
  // was nothing to do.
  if (!session_key_needs_rewrap(folder)) return false;
  const auto current = current_content_public_key();
  if (!current) return std::unexpected(SealError::no_content_key());
  auto session_key = session_key_for_folder(folder);
  if (!session_key) return std::unexpected(std::move(session_key).error());

  const std::filesystem::path temp = folder / REWRAP_TEMP_NAME;
  auto written = write_rewrapped(temp, *current, *session_key);
  if (written) {
    // Up to this rename the old key file is untouched, so each earlier failure leaves the folder
    // as it was.
    if (auto renamed = syncsafe::syncsafe_rename(temp, folder / KEY_FILE_NAME); renamed) return true;
    else written = std::unexpected(SealError::io(std::move(renamed).error()));
  }
  (void)syncsafe::syncsafe_remove_file(temp);
  return std::unexpected(std::move(written).error());
}

}  // namespace tavik::sealfile
