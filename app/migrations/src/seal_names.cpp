/*
 * Sorts the files of a session folder into those to seal, to leave alone and to remove.
 * list_session_files supplies the paths and their relative names, and the tests then judge one
 * entry at a time. needs_sealing asks the exclusion and leftover tests first and opens the file
 * only when both say no. Files that cannot be examined are left out of the work instead of being
 * reported as errors.
 */
#include "seal_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/session_store/leftover_temporaries.h"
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

// Everything is decided on the last component, so "notes/Thumbs.db" is excluded just like a
// top-level "Thumbs.db".
bool is_excluded_from_sealing(std::string_view relative) {
  const std::string_view name = file_name_of(relative);
  if (name == sealfile::KEY_FILE_NAME || syncsafe::syncsafe_is_conflict_copy(name, sealfile::KEY_FILE_NAME)) {
    return true;
  }
  if (is_transient_file_name(name)) return true;
  return name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db";
}

// The first two tests go by name alone, whatever the age. The second wants no slash, so
// "sub/.gap-patch.1" does not match it and falls through to the tests below.
bool is_seal_leftover(const std::filesystem::path& path, std::string_view relative) {
  if (relative.size() >= 9 && relative.ends_with(".seal.tmp")) return true;
  if (relative.find('/') == std::string_view::npos && relative.size() >= 11 && relative.starts_with(".gap-patch.")) {
    return true;
  }
  const std::string_view name = file_name_of(relative);
  if (syncsafe::is_sync_tool_file_name(name) || !is_transient_file_name(name)) return false;
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A writer's temporary goes by the one rule every sweep of them keeps:
  // only once no running writer can own it, whatever its age.
  if (session_store::leftover_temporary_pid(name)) {
    // This verdict is final: a writer's temporary never reaches the one-hour rule below.
    return session_store::judge_writer_temporary(path, now_seconds).goes;
  }
  struct stat info {};
  // A file whose age cannot be read is kept, since a wrong yes would delete it.
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  // A write time ahead of the clock says nothing about age, so the file stays. Otherwise a file
  // written at 10:00:00 is kept at 10:59:59 and goes at 11:00:00.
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
  // Too short to hold either mark, so a file of one to three bytes is certainly still plain.
  if (got < head.size()) return true;
  const std::string_view magic(reinterpret_cast<const char*>(head.data()), head.size());
  // Files that already carry a sealed mark are passed over, so running the pass again does not
  // seal them twice.
  return magic != "TSS1" && magic != "TSR1";
}

std::vector<SessionFileEntry> list_session_files(const std::filesystem::path& folder) {
  // Every pass walks every folder of the library, at every unlock: the
  // entry types come from the directory listing itself (an lstat only where
  // the file system gives none), and a folder's registered root is checked
  // once, for the first file located in it.
  std::optional<std::filesystem::path> checked_folder;
  const auto locate = [&](const std::filesystem::path& path) -> std::optional<syncsafe::SessionLocation> {
    auto location = syncsafe::syncsafe_root_relative(path);
    if (!location) return std::nullopt;
    // The shortcut holds only while files lie in the folder checked last. A failed check leaves
    // checked_folder as it was, so the next file is checked in full again.
    if (checked_folder && location->folder == *checked_folder) return location;
    auto checked = sealfile::session_file_location(path);
    if (checked) checked_folder = checked->folder;
    return checked;
  };
  std::vector<SessionFileEntry> entries;
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    // The entry is moved out and popped before any push, because push_back may reallocate the
    // stack.
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::filesystem::path path = dir / name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // DT_LNK stands here for everything that is neither a directory nor a regular file,
        // sockets and devices included; neither branch below takes it.
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        stack.push_back(std::move(path));
      } else if (type == DT_REG) {
        // locate has to run before path is moved into the entry.
        if (auto location = locate(path)) entries.push_back({std::move(path), std::move(location->relative)});
      }
    }
  }
  // Directory order is arbitrary, and this makes the result repeatable. Paths compare by
  // component, so "a/b" comes before "a.txt", though as plain strings they would sort the other
  // way.
  std::sort(entries.begin(), entries.end(),
            [](const SessionFileEntry& a, const SessionFileEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace tavik::migrations
