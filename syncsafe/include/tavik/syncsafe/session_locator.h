#pragma once
// Which session folder a file lies in, and conflict copies made by
// file-sync tools. Both work on path text alone and never touch the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::syncsafe {

struct SessionLocation {
  // The session folder, rebuilt from the leading components of the path.
  std::filesystem::path folder;
  // The names below the folder joined with "/", e.g. "chunks/0001/mic.wav".
  std::string relative;

  bool operator==(const SessionLocation&) const = default;
};

// Adds a sessions root (once; an equal path is not added twice). Start-up
// registers the profile's sessions folder. Any thread.
void syncsafe_register_root(const std::filesystem::path& root);

// The session folder and relative path of a file, or nothing when the path
// lies in no session folder. Any thread.
std::optional<SessionLocation> syncsafe_root_relative(const std::filesystem::path& path);

// Whether `candidate` is a file-sync tool's conflict copy of a file named
// `reference` (both last components, compared as bytes).
bool syncsafe_is_conflict_copy(std::string_view candidate, std::string_view reference);

// Forgets every registered root. For tests only.
void syncsafe_clear_roots_for_tests();

}  // namespace tavik::syncsafe
