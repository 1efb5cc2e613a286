#include "seal_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/syncsafe/transient_names.h"

namespace tavik::migrations {

namespace {

constexpr std::int64_t LEFTOVER_AGE_SECONDS = 3600;

std::string_view file_name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

bool is_transient_file_name(std::string_view name) { return syncsafe::is_transient_file_name(name); }

bool is_excluded_from_sealing(std::string_view relative) {
  const std::string_view name = file_name_of(relative);
  if (name == sealfile::KEY_FILE_NAME || syncsafe::syncsafe_is_conflict_copy(name, sealfile::KEY_FILE_NAME)) {
    return true;
  }
  if (is_transient_file_name(name)) return true;
  return name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db";
}

bool is_seal_leftover(const std::filesystem::path& path, std::string_view relative) {
  if (relative.size() >= 9 && relative.ends_with(".seal.tmp")) return true;
  if (relative.find('/') == std::string_view::npos && relative.size() >= 11 && relative.starts_with(".gap-patch.")) {
    return true;
  }
  const std::string_view name = file_name_of(relative);
  if (syncsafe::is_sync_tool_file_name(name) || !is_transient_file_name(name)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  if (written > now) return false;
  return now - written >= std::chrono::seconds(LEFTOVER_AGE_SECONDS);
}

bool needs_sealing(const std::filesystem::path& path, std::string_view relative) {
  if (is_excluded_from_sealing(relative) || is_seal_leftover(path, relative)) return false;
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return false;
  std::array<std::uint8_t, 4> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = file->read_some(std::span(head).subspan(got));
    if (!n) {
      if (n.error().is_os_error() && n.error().os_error() == EPIPE) break;
      return false;
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got == 0) return false;
  if (got < head.size()) return true;
  const std::string_view magic(reinterpret_cast<const char*>(head.data()), head.size());
  return magic != "TSS1" && magic != "TSR1";
}

std::vector<SessionFileEntry> list_session_files(const std::filesystem::path& folder) {
  std::vector<SessionFileEntry> entries;
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) continue;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code status_ec;
      const auto type = it->symlink_status(status_ec).type();
      if (status_ec) continue;
      if (type == std::filesystem::file_type::directory) {
        stack.push_back(it->path());
      } else if (type == std::filesystem::file_type::regular) {
        if (auto location = sealfile::session_file_location(it->path())) {
          entries.push_back({it->path(), std::move(location->relative)});
        }
      }
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const SessionFileEntry& a, const SessionFileEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace tavik::migrations
