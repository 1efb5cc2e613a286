#pragma once
// The key store's process-wide state, shared by its source files.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/path_identity.h"

namespace tavik::sealfile::detail {

struct KeyState {
  std::mutex mutex;
  std::vector<crypto::Key32> content_keys;
  std::optional<std::filesystem::path> key_folder;
  std::optional<std::string> active_marker_name;
  std::unordered_map<std::string, crypto::Key32> session_keys;  // by folder identity
  std::unordered_map<std::string, std::uint64_t> pins;          // by folder identity
  // The session keys each held content key derives for a folder name, in
  // the order of content_keys; emptied whenever content_keys changes.
  std::unordered_map<std::string, std::vector<crypto::Key32>> derived_keys;  // by folder name
  std::optional<PublicKey> content_public_key;

  // Folders whose key.json is being created, so creation is serialised per
  // folder without holding `mutex` across the write.
  std::mutex creating_mutex;
  std::condition_variable creating_done;
  std::set<std::string> creating;
};

KeyState& key_state();

inline std::string folder_identity(const std::filesystem::path& folder) {
  return path_identity(folder, PathSeparators::Slash);
}

}  // namespace tavik::sealfile::detail
