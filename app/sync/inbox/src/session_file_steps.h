#pragma once
// The steps of storing a file of a staged phone session that the store of
// a whole body and the store of a body sealed as it arrived share, each in
// its place of the order: target, size, digest, form, device marker,
// folder, write. Private to the inbox.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync::session_file_steps {

// The target's path: BadName for a ".plaintext" name, no session file
// place, or a link on the way below the root.
std::expected<std::filesystem::path, InboxError> target(const std::filesystem::path& root, std::string_view device_id,
                                                        std::string_view session, std::string_view name);

// TooLarge before the digest is even computed, then HashMismatch (the
// digests compared as text, byte for byte).
template <class DigestOf>
InboxResult check_received(std::uint64_t size, DigestOf&& digest_of, std::string_view named_digest,
                           std::uint64_t max_body_bytes) {
  if (size > max_body_bytes) return std::unexpected(InboxError::TooLarge);
  if (digest_of() != named_digest) return std::unexpected(InboxError::HashMismatch);
  return {};
}

// The device marker, then the target's folder; Io when either fails.
InboxResult prepare_folders(const std::filesystem::path& root, std::string_view device_id,
                            const std::filesystem::path& target);

// The WARN lines of a failed seal and a failed write; both give Io.
InboxError seal_failed(std::string_view session, std::string_view name, std::string_view error);
InboxError write_failed(std::string_view session, std::string_view name, std::string_view error);

}  // namespace tavik::sync::session_file_steps
