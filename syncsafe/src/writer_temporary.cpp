#include "tavik/syncsafe/writer_temporary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <mutex>
#include <vector>

#include "tavik/syncsafe/operations.h"

namespace tavik::syncsafe {

struct WriterTemporary::Entry {
  std::filesystem::path path;
  // The folder it lies in, as the file system knows it, so that the file
  // is known for this writer's however its path is spelt (through a link
  // to the profile, say); none when the folder could not be looked at.
  std::optional<std::pair<dev_t, ino_t>> folder;
  AtQuit at_quit = AtQuit::Remove;
  // Held across a rename and across the quit's removal of the file.
  std::mutex mutex;
  bool removed = false;
};

namespace {

std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

struct Held {
  std::mutex mutex;
  // By file name.
  std::multimap<std::string, std::shared_ptr<WriterTemporary::Entry>> entries;
};

Held& held() {
  // Never destroyed: writers may still run while the process ends.
  static auto* everything = new Held();
  return *everything;
}

void let_go(const std::shared_ptr<WriterTemporary::Entry>& entry) {
  Held& all = held();
  std::lock_guard lock(all.mutex);
  auto [from, to] = all.entries.equal_range(entry->path.filename().string());
  for (auto it = from; it != to; ++it) {
    if (it->second == entry) {
      all.entries.erase(it);
      return;
    }
  }
}

}  // namespace

WriterTemporary::WriterTemporary(const std::filesystem::path& target, AtQuit at_quit)
    : m_entry(std::make_shared<Entry>()) {
  m_entry->path = syncsafe_temp_path(target);
  m_entry->at_quit = at_quit;
  m_entry->folder = folder_identity(m_entry->path);
  Held& all = held();
  std::lock_guard lock(all.mutex);
  all.entries.emplace(m_entry->path.filename().string(), m_entry);
}

WriterTemporary::WriterTemporary(WriterTemporary&&) noexcept = default;

WriterTemporary& WriterTemporary::operator=(WriterTemporary&& other) noexcept {
  if (this != &other) {
    if (m_entry) let_go(m_entry);
    m_entry = std::move(other.m_entry);
  }
  return *this;
}

WriterTemporary::~WriterTemporary() {
  if (m_entry) let_go(m_entry);
}

const std::filesystem::path& WriterTemporary::path() const { return m_entry->path; }

base::IoResult<void> WriterTemporary::place(const std::function<base::IoResult<void>()>& rename) {
  std::lock_guard lock(m_entry->mutex);
  if (m_entry->removed) {
    // A write that came after the quit's removal made the file again.
    (void)::unlink(m_entry->path.c_str());
    return std::unexpected(base::IoError::custom(std::errc::no_such_file_or_directory,
                                                 "removed as the program quit: " + m_entry->path.string()));
  }
  return rename();
}

bool writer_temporary_held(const std::filesystem::path& path) {
  std::optional<std::optional<std::pair<dev_t, ino_t>>> folder;
  Held& all = held();
  std::lock_guard lock(all.mutex);
  auto [from, to] = all.entries.equal_range(path.filename().string());
  for (auto it = from; it != to; ++it) {
    if (it->second->path == path) return true;
    // The same folder reached another way.
    if (!folder) folder = folder_identity(path);
    if (*folder && it->second->folder == *folder) return true;
  }
  return false;
}

std::size_t remove_held_temporaries() {
  std::vector<std::shared_ptr<WriterTemporary::Entry>> entries;
  {
    Held& all = held();
    std::lock_guard lock(all.mutex);
    for (const auto& [name, entry] : all.entries) {
      if (entry->at_quit == AtQuit::Remove) entries.push_back(entry);
    }
  }
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    std::lock_guard lock(entry->mutex);
    if (entry->removed) continue;
    entry->removed = true;
    // Plain and once: the process ends next.
    if (::unlink(entry->path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tavik::syncsafe
