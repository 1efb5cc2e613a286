#pragma once
// The identity of a path as the process-wide registries compare it: the
// same components make the same entry, whatever the separators. Nothing is
// resolved against the file system (".." and links stay as written) and
// letter case matters.

#include <filesystem>
#include <string>

namespace tavik::sealfile {

enum class PathSeparators {
  // "/" only: the file system's own rule, for maps whose entries hold keys.
  Slash,
  // "/" and "\" both: the rule of the path locks, which only ever merge
  // more paths into one lock and so can never let two writers in at once.
  SlashAndBackslash,
};

// A canonical text for the path: components joined with "/", a leading "/"
// for an absolute path, repeated separators, "." components (other than a
// leading one) and a trailing separator dropped; "." for an empty path.
std::string path_identity(const std::filesystem::path& path, PathSeparators separators);

}  // namespace tavik::sealfile
