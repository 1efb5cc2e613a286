#pragma once
// A session folder without manifest.json whose first manifest was written
// whole to its temporary ("manifest.json.tmp.<pid>.<n>") by a start that
// was then killed before the rename: the temporary holds what the user
// gave the start (its title), so it is taken as the manifest, never swept
// away with the folder or as a leftover.
//
//   if (auto taken = take_up_killed_manifest_write(folder, now); taken.taken) ...
//
// Thread contract: any thread; blocking file work. Takes the folder's lock
// for the rename; callers must not hold it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavik::session_store {

// The newest of the folder's manifest temporaries that reads as the
// manifest of the folder's session (sealed for manifest.json in a sealed
// folder, and naming the folder's session); none when manifest.json exists
// or no temporary reads so.
std::optional<std::filesystem::path> whole_manifest_temporary(const std::filesystem::path& folder);

struct ManifestTakeUp {
  // The temporary that became manifest.json.
  std::optional<std::filesystem::path> taken;
  // When one whose writer may still be at work may be taken up.
  std::optional<std::int64_t> look_again_at;
};

// Renames the whole manifest temporary into place once the rule of
// leftover temporaries says its writer is gone and it is quiet
// (leftover_temporaries.h), and only while manifest.json is still missing.
ManifestTakeUp take_up_killed_manifest_write(const std::filesystem::path& folder, std::int64_t now_unix_seconds);

}  // namespace tavik::session_store
