#pragma once
// The folders imports leave when their process dies before the manifest is
// written: "tavik-import-<secs>" (or "-<secs>-<n>") in the sessions folder,
// holding the session key and part or all of the imported track, but no
// manifest.json. The library never lists such a folder and nothing else
// ever finishes it; the import itself removes the folder of one that
// fails, and so does the sweep for one that died. The user's audio file is
// where it was, so the import can simply be run again.
//
// A recording start killed before its manifest (at the folder or at its
// session key) leaves a folder "tavik-<secs>" that holds only the session
// key, the empty chunk folders and perhaps the manifest it was writing (a
// writer temporary); nothing of the user's is in it yet, since the title
// comes with the manifest. Such a folder goes by the same rule. A start
// killed between its manifest's write and the rename left the whole
// manifest, title and all, in its temporary: the folder stays, and the
// temporary is taken as the manifest once the rule of leftover temporaries
// says its writer is gone (session_store/killed_manifest_write.h).
//
// A folder is abandoned when, besides its name and the missing manifest:
//   - it holds only plain files and folders (no link, nothing else);
//   - no file in it is open for writing in this process;
//   - nothing in it was written since this run of the program started: only
//     one copy of the program opens a profile, so no import of an earlier
//     run can still go on, and every import of this run writes after its
//     start;
//   - or, for a folder written since then (or when the run's start is not
//     known), nothing in it has been written for
//     ABANDONED_IMPORT_QUIET_SECONDS, since an import streams its track
//     without pause (a write time further ahead than the quiet time is a
//     broken clock).
//
//   auto sweep = remove_abandoned_imports(context.sessions_dir(), now, app.run_started_at);
//   if (sweep.look_again_at) ...  // a folder left only for its recent writes
//
// Thread contract: any thread; blocking file work.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::finalize {

inline constexpr std::string_view IMPORT_FOLDER_PREFIX = "tavik-import-";
inline constexpr std::string_view RECORDING_FOLDER_PREFIX = "tavik-";
inline constexpr std::int64_t ABANDONED_IMPORT_QUIET_SECONDS = 900;

// "tavik-import-" and digits, optionally "-" and digits again.
bool is_import_folder_name(std::string_view name);
// "tavik-" and digits: the folder of a recording started without an id.
bool is_recording_folder_name(std::string_view name);

struct AbandonedImportSweep {
  std::vector<std::filesystem::path> removed;
  // Start folders whose killed manifest write became their manifest.
  std::vector<std::filesystem::path> taken_up;
  // The earliest unix time at which a folder left only because it was
  // written to recently may be removed, or its manifest taken up.
  std::optional<std::int64_t> look_again_at;
};

// Removes the abandoned import and start folders of the sessions folder; one that
// cannot be removed stays for the next sweep. `run_started_at`: when this
// run of the program started, if known.
AbandonedImportSweep remove_abandoned_imports(
    const std::filesystem::path& sessions_folder, std::int64_t now_unix_seconds,
    std::optional<std::chrono::system_clock::time_point> run_started_at = std::nullopt);

}  // namespace tavik::finalize
