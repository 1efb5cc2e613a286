#pragma once
// Storing what a phone uploads into its inbox and opening it again. Every
// body is checked against the digest the phone named, then kept sealed:
// an EnvelopeV2 document the phone sealed is stored as sent, anything else
// is sealed here as a TSE1 envelope to the profile's content public key,
// bound to the file's place ("sessions/<dev16>/<session>/<name>" or
// "records/<dev16>/<kind>/<name>"), so a file moved elsewhere no longer
// opens. Opening gives the plaintext of a TSE1 file and any other file as
// stored (an EnvelopeV2 document is opened later by the import).
//
// A staged file may have a companion "<name>.plaintext" holding the digest
// of its plaintext; a phone can never store a name ending in ".plaintext".
//
// Thread contract: any thread; blocking file I/O; sealing and opening take
// the key store's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

// Errors: BadName (no record target, or a link on the way), TooLarge (over
// `max_body_bytes`, before the digest is computed), HashMismatch (digest
// compared as text, byte for byte), Io (no content key, folder or write).
InboxResult store_inbox_file(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                             std::string_view name, std::string_view named_digest, std::span<const std::uint8_t> body,
                             std::uint64_t max_body_bytes = MAX_INBOX_BODY_BYTES);

// The same for a file of a staged phone session; also writes the device's
// "device" file with its first staged file. A removal of the session's
// staged folder (an import finishing) comes wholly before or after it.
InboxResult store_inbox_session_file(const std::filesystem::path& root, std::string_view device_id,
                                     std::string_view session, std::string_view name, std::string_view named_digest,
                                     std::span<const std::uint8_t> body,
                                     std::uint64_t max_body_bytes = MAX_INBOX_BODY_BYTES);

// The plaintext, or none (no such target or file, or a TSE1 file that does
// not open here, which is logged).
std::optional<crypto::SecretBytes> open_inbox_file(const std::filesystem::path& root, std::string_view device_id,
                                                   std::string_view kind, std::string_view name);
std::optional<crypto::SecretBytes> open_inbox_session_file(const std::filesystem::path& root,
                                                           std::string_view device_id, std::string_view session,
                                                           std::string_view name);

// Whether the opened file's digest equals the digest text.
bool inbox_record_matches(const std::filesystem::path& root, std::string_view device_id, std::string_view kind,
                          std::string_view name, std::string_view digest);
bool inbox_session_file_matches(const std::filesystem::path& root, std::string_view device_id,
                                std::string_view session, std::string_view name, std::string_view digest);

// Writes the companion with the digest text, or removes it with none (an
// absent one is fine). Creates no folders, and writes no companion for a
// staged file that is not there (gone with its folder since its store).
InboxResult write_plaintext_digest(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session, std::string_view name,
                                   const std::optional<std::string>& digest);
std::optional<std::string> read_plaintext_digest(const std::filesystem::path& root, std::string_view device_id,
                                                 std::string_view session, std::string_view name);

// Whether stored bytes are a TSE1 envelope (longer than 3 bytes, "TSE1").
bool is_tse1(std::span<const std::uint8_t> bytes);

}  // namespace tavik::sync
