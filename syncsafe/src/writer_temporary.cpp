#include "tavik/syncsafe/writer_temporary.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "tavik/syncsafe/operations.h"

namespace tavik::syncsafe {

struct WriterTemporary::Entry {
  std::filesystem::path path;
  // Held across a rename and across the quit's removal of the file.
  std::mutex mutex;
  bool removed = false;
};

namespace {

struct Held {
  std::mutex mutex;
  std::multimap<std::filesystem::path, std::shared_ptr<WriterTemporary::Entry>> entries;
};

Held& held() {
  // Never destroyed: writers may still run while the process ends.
  static auto* everything = new Held();
  return *everything;
}

void let_go(const std::shared_ptr<WriterTemporary::Entry>& entry) {
  Held& all = held();
  std::lock_guard lock(all.mutex);
  auto [from, to] = all.entries.equal_range(entry->path);
  for (auto it = from; it != to; ++it) {
    if (it->second == entry) {
      all.entries.erase(it);
      return;
    }
  }
}

}  // namespace

WriterTemporary::WriterTemporary(const std::filesystem::path& target) : m_entry(std::make_shared<Entry>()) {
  m_entry->path = syncsafe_temp_path(target);
  Held& all = held();
  std::lock_guard lock(all.mutex);
  all.entries.emplace(m_entry->path, m_entry);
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
  Held& all = held();
  std::lock_guard lock(all.mutex);
  return all.entries.contains(path);
}

std::size_t remove_held_temporaries() {
  std::vector<std::shared_ptr<WriterTemporary::Entry>> entries;
  {
    Held& all = held();
    std::lock_guard lock(all.mutex);
    for (const auto& [path, entry] : all.entries) entries.push_back(entry);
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
