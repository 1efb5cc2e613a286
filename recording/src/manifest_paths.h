#pragma once
// The test every path member of a manifest passes on reading.

#include <filesystem>
#include <string>

namespace tavik::recording {

// True for the empty path (no file) and for a relative path that stays
// inside the session folder: no root, no drive and no ".." component,
// with "/" and "\\" both taken as separators.
bool is_session_relative_path(const std::filesystem::path& path);

// "invalid value: string \"<path>\", expected a relative path inside the
// session folder".
std::string session_path_message(const std::filesystem::path& path);

}  // namespace tavik::recording
