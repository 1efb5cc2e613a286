/*
 * Keeps two process-wide tables keyed by path identity: one records which thread holds each locked
 * path, the other counts the open writers of each file. Callers get a guard object that carries
 * the identity and gives its entry back on release or destruction. lock_path blocks until the path
 * is free, while register_open_writer only adds to a count that is_open_for_append looks up. Both
 * tables live in memory, so they coordinate threads of this process and not other processes.
 */
#include "tavik/sealfile/path_lock.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "tavik/base/log.h"
#include "tavik/sealfile/path_identity.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sealfile {

namespace {

struct LockedPaths {
  std::mutex mutex;
  std::condition_variable released;
  // Locked path identity -> the thread that holds it.
  std::unordered_map<std::string, std::thread::id> holders;
};

LockedPaths& locked_paths() {
  static LockedPaths instance;
  return instance;
}

struct OpenWriters {
  std::mutex mutex;
  // A count does not rest at zero: the last release erases the entry, so being in the map is
  // enough to mean that a writer is open.
  std::unordered_map<std::string, std::size_t> counts;
};

OpenWriters& open_writers() {
  static OpenWriters instance;
  return instance;
}

[[noreturn]] void refuse_reentry(const std::filesystem::path& path) {
  TAVIK_LOG_ERROR("sealfile", "path lock taken twice by one thread: {}", path.string());
  std::fprintf(stderr, "tavik: path lock taken twice by one thread (it would wait forever): %s\n",
               path.string().c_str());
  std::abort();
}

}  // namespace

PathLockGuard::PathLockGuard(std::filesystem::path path, std::string identity)
    : m_path(std::move(path)), m_identity(std::move(identity)) {}

// The exchange leaves the source with an empty identity, which release() takes as nothing held, so
// the entry is given back once and not by both guards.
PathLockGuard::PathLockGuard(PathLockGuard&& other) noexcept
    : m_path(std::move(other.m_path)), m_identity(std::exchange(other.m_identity, {})) {}

PathLockGuard& PathLockGuard::operator=(PathLockGuard&& other) noexcept {
  if (this != &other) {
    // The path already held must be freed before its identity is overwritten, or its entry would
    // stay in the table and block later callers.
    release();
    m_path = std::move(other.m_path);
    m_identity = std::exchange(other.m_identity, {});
  }
  return *this;
}

PathLockGuard::~PathLockGuard() { release(); }

void PathLockGuard::release() {
  if (m_identity.empty()) return;
  LockedPaths& set = locked_paths();
  {
    std::lock_guard lock(set.mutex);
    set.holders.erase(m_identity);
  }
  // Every waiter re-tests its own path, so all of them are woken.
  set.released.notify_all();
  m_identity.clear();
}

PathLockGuard lock_path(const std::filesystem::path& path) {
  std::string identity = path_identity(path, PathSeparators::SlashAndBackslash);
  LockedPaths& set = locked_paths();
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(set.mutex);
  for (;;) {
    const auto held = set.holders.find(identity);
    if (held == set.holders.end()) break;
    if (held->second == me) {
      lock.unlock();
      refuse_reentry(path);
    }
    // The wait gives up the mutex while asleep and can end spuriously or for another path, so the
    // loop looks the identity up afresh instead of reusing the old iterator.
    set.released.wait(lock);
  }
  // The entry names the thread that locked; moving the guard to another thread does not change it.
  set.holders.emplace(identity, me);
  return PathLockGuard(path, std::move(identity));
}

std::optional<PathLockGuard> lock_session_file(const std::filesystem::path& file_path) {
  auto location = syncsafe::syncsafe_root_relative(file_path);
  if (!location) return std::nullopt;
  // The lock covers the whole folder, so two files of one folder contend for the same entry, and
  // one thread locking both in turn while holding the first would abort.
  return lock_path(location->folder);
}

OpenWriterGuard::OpenWriterGuard(std::filesystem::path path, std::string identity)
    : m_path(std::move(path)), m_identity(std::move(identity)) {}

OpenWriterGuard::OpenWriterGuard(OpenWriterGuard&& other) noexcept
    : m_path(std::move(other.m_path)), m_identity(std::exchange(other.m_identity, {})) {}

OpenWriterGuard& OpenWriterGuard::operator=(OpenWriterGuard&& other) noexcept {
  if (this != &other) {
    release();
    m_path = std::move(other.m_path);
    m_identity = std::exchange(other.m_identity, {});
  }
  return *this;
}

OpenWriterGuard::~OpenWriterGuard() { release(); }

void OpenWriterGuard::release() {
  if (m_identity.empty()) return;
  OpenWriters& writers = open_writers();
  std::lock_guard lock(writers.mutex);
  const auto it = writers.counts.find(m_identity);
  // With two writers on one file the count is 2; the first release leaves 1 and the second reaches
  // 0 and erases the entry.
  if (it != writers.counts.end() && --it->second == 0) writers.counts.erase(it);
  m_identity.clear();
}

OpenWriterGuard register_open_writer(const std::filesystem::path& file_path) {
  std::string identity = path_identity(file_path, PathSeparators::SlashAndBackslash);
  OpenWriters& writers = open_writers();
  std::lock_guard lock(writers.mutex);
  ++writers.counts[identity];
  return OpenWriterGuard(file_path, std::move(identity));
}

bool is_open_for_append(const std::filesystem::path& file_path) {
  std::string identity = path_identity(file_path, PathSeparators::SlashAndBackslash);
  OpenWriters& writers = open_writers();
  std::lock_guard lock(writers.mutex);
  return writers.counts.contains(identity);
}

}  // namespace tavik::sealfile
