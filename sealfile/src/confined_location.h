#pragma once
// The session location of a path for the file access of this library: a
// path below a registered sessions root, refused when symbolic links lead
// it out of its session folder (so no read or write through a session
// path ever touches a file elsewhere).

#include <filesystem>
#include <optional>

#include "tavik/base/io_error.h"
#include "tavik/sealfile/session_location.h"

namespace tavik::sealfile::detail {

inline base::IoResult<std::optional<syncsafe::SessionLocation>> confined_location(const std::filesystem::path& path) {
  auto location = session_file_location(path);
  if (!location) return std::optional<syncsafe::SessionLocation>{};
  if (auto inside = check_within_session_folder(*location, path); !inside)
    return std::unexpected(std::move(inside).error());
  return location;
}

}  // namespace tavik::sealfile::detail
