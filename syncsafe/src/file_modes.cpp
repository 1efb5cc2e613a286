#include "tavik/syncsafe/file_modes.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace tavik::syncsafe {

namespace {

constexpr mode_t GROUP_AND_OTHERS = S_IRWXG | S_IRWXO;

// The mask the process was started with; the common default until start-up
// records the real one.
std::atomic<mode_t> g_user_mask{022};

// chmod of a path that is not a symbolic link, when it has group or other
// access; true when it had.
bool close_one(const std::filesystem::path& path, bool want_folder, mode_t mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (want_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & GROUP_AND_OTHERS) == 0) return false;
  (void)::chmod(path.c_str(), mode);
  return true;
}

}  // namespace

void use_private_file_mask() {
  const mode_t started_with = ::umask(077);
  g_user_mask.store(started_with);
}

mode_t user_file_mode() { return 0666 & ~g_user_mask.load(); }

base::IoResult<void> give_user_file_mode(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), user_file_mode()) != 0) return std::unexpected(base::IoError::last_os_error());
  return {};
}

bool close_to_user(const std::filesystem::path& folder, bool (*is_private)(std::string_view name)) {
  bool was_open = close_one(folder, /*want_folder=*/true, 0700);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_private(name) && close_one(it->path(), /*want_folder=*/false, 0600)) was_open = true;
  }
  return was_open;
}

}  // namespace tavik::syncsafe
