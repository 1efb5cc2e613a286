#pragma once
// Process-wide path locks and the open-writer registry.
//
// A path lock serialises every change to the files of one session folder:
// a writer takes the folder's lock, does its reads and writes, and drops the
// guard. The lock is exclusive, has no time-out and is not re-entrant: a
// thread that asks again for a lock it already holds would wait forever, so
// that is refused at once, with a message naming the path, by stopping the
// process (a programming error; take the lock once per operation).
//
// The open-writer registry counts, per file, the writers holding it open
// for appending, so that work that replaces files can leave them alone.
//
// Thread contract: every function may be called from any thread. The two
// registries have a mutex each, never held together and never held across a
// caller's work. Waiting sleeps on a condition variable; it never spins.

#include <filesystem>
#include <optional>
#include <string>

namespace tavik::sealfile {

// The held lock of a path; dropping it releases the lock and wakes every
// waiter.
class PathLockGuard {
 public:
  PathLockGuard(PathLockGuard&& other) noexcept;
  PathLockGuard& operator=(PathLockGuard&& other) noexcept;
  PathLockGuard(const PathLockGuard&) = delete;
  PathLockGuard& operator=(const PathLockGuard&) = delete;
  ~PathLockGuard();

  const std::filesystem::path& path() const { return m_path; }

 private:
  friend PathLockGuard lock_path(const std::filesystem::path& path);
  PathLockGuard(std::filesystem::path path, std::string identity);
  void release();

  std::filesystem::path m_path;
  std::string m_identity;  // empty once released or moved from
};

// Waits until no guard holds an equal path, then locks it.
PathLockGuard lock_path(const std::filesystem::path& path);

// Locks the session folder that contains the file (every file of one
// session, at any depth, maps to the same lock); nothing, and nothing
// locked, when the path lies in no session folder.
std::optional<PathLockGuard> lock_session_file(const std::filesystem::path& file_path);

// The registration of a file open for appending; dropping it unregisters.
class OpenWriterGuard {
 public:
  OpenWriterGuard(OpenWriterGuard&& other) noexcept;
  OpenWriterGuard& operator=(OpenWriterGuard&& other) noexcept;
  OpenWriterGuard(const OpenWriterGuard&) = delete;
  OpenWriterGuard& operator=(const OpenWriterGuard&) = delete;
  ~OpenWriterGuard();

  const std::filesystem::path& path() const { return m_path; }

 private:
  friend OpenWriterGuard register_open_writer(const std::filesystem::path& path);
  OpenWriterGuard(std::filesystem::path path, std::string identity);
  void release();

  std::filesystem::path m_path;
  std::string m_identity;  // empty once released or moved from
};

// Adds one to the file's count of appending writers.
OpenWriterGuard register_open_writer(const std::filesystem::path& file_path);

// True while at least one writer has the file registered.
bool is_open_for_append(const std::filesystem::path& file_path);

}  // namespace tavik::sealfile
