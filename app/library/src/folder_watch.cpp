#include "folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tavik::library {

namespace {

constexpr std::uint32_t FOLDER_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(const std::filesystem::path& root) : m_root(root) {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return;
  m_root_watch = ::inotify_add_watch(m_fd, m_root.c_str(), FOLDER_EVENTS | IN_ONLYDIR);
}

FolderWatch::~FolderWatch() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FolderWatch::watch(const std::string& folder) {
  if (!usable()) return false;
  const int wd = ::inotify_add_watch(m_fd, folder.c_str(), FOLDER_EVENTS | IN_ONLYDIR);
  if (wd < 0) return false;
  // A folder reached through another name as well would have its events
  // told under one name only: it stays unwatched under this one.
  if (const auto known = m_by_watch.find(wd); known != m_by_watch.end() && known->second != folder) return false;
  m_by_watch[wd] = folder;
  m_by_folder[folder] = wd;
  return true;
}

FolderWatch::Changes FolderWatch::drain() {
  Changes changes;
  if (!usable()) {
    changes.everything = true;
    return changes;
  }
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  while (true) {
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // EAGAIN: nothing more queued. Anything else breaks the watch.
      if (got == 0 || errno != EAGAIN) changes.everything = true;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        changes.everything = true;
        continue;
      }
      if (event->wd == m_root_watch) {
        changes.listing = true;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          changes.everything = true;  // the sessions folder itself went
          m_root_watch = -1;
        } else if (event->len > 0) {
          changes.folders.insert((m_root / event->name).native());  // a folder came, went or was replaced
        }
        continue;
      }
      const auto folder = m_by_watch.find(event->wd);
      if (folder == m_by_watch.end()) continue;
      changes.folders.insert(folder->second);
      if ((event->mask & IN_IGNORED) != 0) {
        // The folder is gone (or was unmounted): its watch with it.
        m_by_folder.erase(folder->second);
        m_by_watch.erase(folder);
      }
    }
  }
  return changes;
}

}  // namespace tavik::library
