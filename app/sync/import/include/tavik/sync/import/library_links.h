#pragma once
// The links between library sessions and the phone sessions they came
// from, kept in each imported session's manifest (origin_device, and
// origin_session when the folder is not named by the phone's id): the
// ids of both kinds, a fresh library id, taking an imported session back,
// moving one over to a phone paired again, and the cleanup of staging
// folders an interrupted import left behind.
//
// Every change of a phone-session folder happens under the session
// folder lock (finalize::session_folder_lock), taken here where a Part of
// the import does not already hold it.
//
// Thread contract: any thread but the UI thread; blocking file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/library_origin.h"

namespace tavik::sync {

// The first library ids the desktop mints for phone sessions whose own
// folder belongs to another phone.
inline constexpr std::uint64_t FIRST_MINTED_SESSION_NUMBER = FIRST_DESKTOP_SESSION_NUMBER;
inline constexpr std::uint64_t LAST_MINTED_SESSION_NUMBER = 999999999999ULL;

// Whether nothing at all (no folder, file or link, dangling or not) is at
// the path.
bool nothing_at(const std::filesystem::path& path);
// A folder itself (not a link to one).
bool is_real_folder(const std::filesystem::path& path);
// A regular file itself (not a link, folder or anything else).
bool is_plain_file(const std::filesystem::path& path);

// "tavik-" and the first free number from 900000000000; none when all are
// taken.
std::optional<std::string> new_library_session_id(const std::filesystem::path& sessions_folder);

// Writes a file of a library session: parent folders made, sealed when the
// session is sealed, atomically under the file's path lock.
base::IoResult<void> write_imported_file(const std::filesystem::path& path, std::string_view bytes);

// Takes back a session the phone deleted while it landed: deletes the
// library folder when its manifest names the device, and removes the
// device's import record of it in every case. True when the folder went.
bool clear_import_record(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                         std::string_view device_id, std::string_view library_session);

// Removes ".<id>.importing" folders of the sessions folder whose every
// entry was last written at least `min_age_seconds` ago; the count removed.
std::size_t remove_cut_short_imports(const std::filesystem::path& sessions_folder, std::uint64_t min_age_seconds);

// A phone paired again keeps its sessions under a new device id: the
// library session another device imported with exactly this audio digest
// is moved over (its manifest names the new device, the old import record
// is copied for it). True when one moved. Takes the session folder lock,
// so it never races an import, and then the import record lock around
// the records it reads and writes: call it without either held.
bool rehome_imported_session(const std::filesystem::path& inbox_root, const std::filesystem::path& sessions_folder,
                             const OriginMap& origins, std::string_view device_id, std::string_view phone_session,
                             std::string_view audio_digest);

}  // namespace tavik::sync
