#include "tavik/platform/process.h"

#include <fstream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace tavik::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> process_name(std::uint32_t pid, const std::filesystem::path& proc_root) {
  // Id 0 is no process; /proc has no folder for it, but the check keeps a
  // parse of "0" from ever naming the scheduler.
  if (pid == 0) return std::nullopt;
  const std::filesystem::path dir = proc_root / std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    std::string name = exe.filename().string();
    constexpr std::string_view DELETED = " (deleted)";
    if (name.size() > DELETED.size() && name.ends_with(DELETED)) name.resize(name.size() - DELETED.size());
    return name;
  }
  std::ifstream comm(dir / "comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

}  // namespace tavik::platform
