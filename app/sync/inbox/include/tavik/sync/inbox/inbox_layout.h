#pragma once
// Where each file of the sync inbox lives, which session ids and file names
// a phone may use, and the small operations every other inbox file builds
// on: path builders, listings, tombstone checks, removals and moves.
//
// Every operation takes the inbox root first and keeps no state. Nothing
// below the root is reached through a symbolic link: a store, claim,
// marker, tombstone or removal whose place below the root passes through a
// link (device folder, session folder, any name component) gives BadName
// and touches nothing, so a planted link can never make the inbox write or
// delete outside itself.
//
// Thread contract: any thread; blocking file I/O; no locks (every file is
// replaced whole through the safe writer).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/sync/inbox/device_inbox.h"

namespace tavik::sync {

// The outcome kinds of inbox stores and removals, in this order.
enum class InboxError : std::uint8_t { BadName, HashMismatch, TooLarge, Entombed, Io };
using InboxResult = std::expected<void, InboxError>;
// "BadName", "HashMismatch", "TooLarge", "Entombed", "Io".
std::string_view inbox_error_name(InboxError error);

// The largest body a phone may upload: 256 MiB (exactly that is accepted).
inline constexpr std::uint64_t MAX_INBOX_BODY_BYTES = 268'435'456;

// The first number of the session ids the desktop mints itself.
inline constexpr std::uint64_t FIRST_DESKTOP_SESSION_NUMBER = 900'000'000'000;

// The number of "tavik-" and 1 to 12 ASCII digits; none for anything else.
std::optional<std::uint64_t> parse_session_id(std::string_view id);
// "tavik-" and 1 to 12 ASCII digits.
bool has_session_id_shape(std::string_view session);
// The shape and a number below 900,000,000,000 (the higher ids are the
// desktop's own, minted for sessions it offers).
bool is_session_id(std::string_view session);
// Components between "/" of 1 to 64 bytes, each beginning with an ASCII
// letter or digit and going on with letters, digits, "-", "_" or ".".
bool is_safe_relative_name(std::string_view name);

// The record targets: ("profile", tags/contacts/voices.json) and (a phone
// session id, "meta.json").
bool is_record_target(std::string_view kind, std::string_view name);

// Path builders; they create nothing.
std::filesystem::path staged_sessions_dir(const std::filesystem::path& root, std::string_view device_id);
std::optional<std::filesystem::path> session_file_path(const std::filesystem::path& root, std::string_view device_id,
                                                       std::string_view session, std::string_view name);
// "sessions/<dev16>/<session>/<name>": what a sealed staged file is bound to.
std::string session_file_context(std::string_view device_id, std::string_view session, std::string_view name);
// "records/<dev16>/<kind>/<name>".
std::string record_file_context(std::string_view device_id, std::string_view kind, std::string_view name);
std::filesystem::path claim_path(const std::filesystem::path& root, std::string_view device_id,
                                 std::string_view session);
std::optional<std::filesystem::path> inbox_record_path(const std::filesystem::path& root, std::string_view device_id,
                                                       std::string_view kind, std::string_view name);
std::filesystem::path refusal_path(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session);
std::filesystem::path imported_marker_path(const std::filesystem::path& root, std::string_view device_id,
                                           std::string_view session);
std::filesystem::path tombstone_path(const std::filesystem::path& root, std::string_view session,
                                     std::string_view device_id);

// True when no existing component of `path` below `root` is a symbolic
// link (missing components are fine: they will be made as folders). A path
// that does not lie below the root is refused.
bool link_free_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Tombstone checks: only ids of the session id shape; the tombstone for
// every device first, then the device's own; links followed; a folder of
// that name does not count.
bool is_tombstoned(const std::filesystem::path& root, std::string_view session, std::string_view device_id);
std::optional<std::string> read_tombstone(const std::filesystem::path& root, std::string_view session,
                                          std::string_view device_id);

// Listings skip what cannot be read and never fail; order as listed.
std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& root, std::string_view name);
std::vector<std::pair<std::string, std::filesystem::path>> list_dir_entries(const std::filesystem::path& folder);
// Regular files named "<session id>.json" (shape), as (session id, path).
std::vector<std::pair<std::string, std::filesystem::path>> list_session_markers(const std::filesystem::path& folder);

// Removes sessions/<dev16>, claims/<dev16> and records/<dev16> (real
// folders only), once the stores of staged files already under way are
// done; refusals, imported markers and tombstones stay.
InboxResult remove_device_inbox(const std::filesystem::path& root, std::string_view device_id);

// A folder (not a link) with its tree, anything else as a file; a missing
// path counts as removed. Error text "drop {path}: {error}".
std::expected<void, std::string> remove_path_if_present(const std::filesystem::path& path);
// Removes root/profile, then (only after that worked) root/meta.
std::expected<void, std::string> drop_legacy_record_folders(const std::filesystem::path& root);
// Makes the destination's folders and renames onto it (replacing a file
// there). Error texts "create {folder}: {error}" and "move {from}: {error}".
std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavik::sync
