#pragma once
// The key order every sealed session file is opened with: the folder's
// session key alone first, then its candidate keys, and the key lookup's
// own error when nothing authenticates and the lookup failed.

#include <filesystem>
#include <span>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile::detail {

// `open` takes a span of keys and returns a SealResult.
template <class Open>
auto open_with_folder_keys(const std::filesystem::path& folder, Open&& open)
    -> decltype(open(std::span<const crypto::Key32>{})) {
  auto lookup = session_key_for_folder(folder);
  if (lookup) {
    auto first = open(std::span<const crypto::Key32>(&*lookup, 1));
    if (first || !first.error().is(SealError::Kind::Auth)) return first;
  }
  const std::vector<crypto::Key32> candidates = session_key_candidates(folder);
  if (!candidates.empty()) {
    auto second = open(std::span<const crypto::Key32>(candidates));
    if (second || !second.error().is(SealError::Kind::Auth)) return second;
  }
  if (!lookup) return std::unexpected(std::move(lookup).error());
  return std::unexpected(SealError::auth());
}

// Every key of the folder: its session key (when the lookup succeeds)
// followed by its candidate keys; the lookup's error is kept for callers
// that report it when nothing opens.
struct FolderKeyList {
  std::vector<crypto::Key32> keys;
  std::optional<SealError> lookup_error;
};

inline FolderKeyList folder_key_list(const std::filesystem::path& folder) {
  FolderKeyList list;
  auto lookup = session_key_for_folder(folder);
  if (lookup) {
    list.keys.push_back(*lookup);
  } else {
    list.lookup_error = std::move(lookup).error();
  }
  for (auto& key : session_key_candidates(folder)) list.keys.push_back(std::move(key));
  return list;
}

}  // namespace tavik::sealfile::detail
