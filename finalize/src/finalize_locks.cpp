#include "tavik/finalize/finalize_locks.h"

#include <map>
#include <memory>
#include <string>

namespace tavik::finalize {

std::mutex& gap_patch_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& session_folder_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

std::recursive_mutex& transcript_mutex(const std::filesystem::path& session_folder) {
  // One mutex per folder for the life of the process: a library holds a
  // bounded number of sessions, and a mutex that stays is never destroyed
  // under a waiter. The folder is named the same way whichever path
  // reached it.
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>> table;
  std::error_code ignored;
  std::filesystem::path key = std::filesystem::weakly_canonical(session_folder, ignored);
  if (key.empty()) key = session_folder.lexically_normal();
  std::lock_guard guard(table_lock);
  auto& slot = table[key.string()];
  if (!slot) slot = std::make_shared<std::recursive_mutex>();
  return *slot;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_session_transcript(const std::filesystem::path& session_folder) {
  return std::unique_lock(transcript_mutex(session_folder));
}

}  // namespace tavik::finalize
