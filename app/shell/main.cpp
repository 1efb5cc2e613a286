// The tavik executable.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavik/foundation/version.h"

namespace {

// Where the profile lives: TAVIK_PROFILE_DIR, else the user's data folder.
std::filesystem::path profile_dir() {
  if (const char* dir = std::getenv("TAVIK_PROFILE_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return std::filesystem::path(data) / "tavik" / "data";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" / "tavik" / "data";
}

}  // namespace

int main() {
  std::printf("Tavik %s\nprofile: %s\n", tavik::foundation::APP_VERSION, profile_dir().c_str());
  return 0;
}
