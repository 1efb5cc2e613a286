#pragma once
// What the syncsafe tests read back from the disk: the names in a folder
// (a file's bytes come from tavik/testing/file_text.h).

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::syncsafe::test {

// The names in the folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tavik::syncsafe::test
