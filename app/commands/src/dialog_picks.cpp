#include "tavik/commands/dialog_picks.h"

#include <array>

namespace tavik::commands {

using foundation::AppError;

void DialogPicks::record_folder(std::string_view purpose, std::filesystem::path folder) {
  std::lock_guard lock(m_mutex);
  m_folders.insert_or_assign(std::string(purpose), std::move(folder));
}

std::optional<std::filesystem::path> DialogPicks::folder(std::string_view purpose) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(purpose);
  if (it == m_folders.end()) return std::nullopt;
  return it->second;
}

void DialogPicks::forget_folder(std::string_view purpose) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_folders.find(purpose); it != m_folders.end()) m_folders.erase(it);
}

void DialogPicks::record_file(std::filesystem::path file) {
  std::lock_guard lock(m_mutex);
  m_file = std::move(file);
}

std::optional<std::filesystem::path> DialogPicks::file() const {
  std::lock_guard lock(m_mutex);
  return m_file;
}

void DialogPicks::forget_file() {
  std::lock_guard lock(m_mutex);
  m_file.reset();
}

void DialogPicks::clear() {
  std::lock_guard lock(m_mutex);
  m_folders.clear();
  m_file.reset();
}

std::expected<void, AppError> check_pick_purpose(std::string_view purpose) {
  constexpr std::array<std::string_view, 4> PURPOSES = {PICK_PROFILE_NEW, PICK_PROFILE_MOVE, PICK_PROFILE_SWITCH,
                                                        PICK_WORKFLOW_OUTPUT};
  for (std::string_view known : PURPOSES) {
    if (purpose == known) return {};
  }
  return std::unexpected(AppError::config("unknown folder purpose: " + std::string(purpose)));
}

std::filesystem::path canonical_or_same(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  return error ? folder : canonical;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  // An empty component stands for a trailing separator and "." for the
  // folder itself; neither changes which folder a path names.
  const auto next = [](std::filesystem::path::const_iterator it, std::filesystem::path::const_iterator end) {
    while (it != end && (it->empty() || it->native() == ".")) ++it;
    return it;
  };
  auto ia = next(a.begin(), a.end());
  auto ib = next(b.begin(), b.end());
  while (ia != a.end() && ib != b.end()) {
    if (ia->native() != ib->native()) return false;
    ia = next(++ia, a.end());
    ib = next(++ib, b.end());
  }
  return ia == a.end() && ib == b.end();
}

std::expected<void, AppError> verify_picked_folder(const DialogPicks& picks, std::string_view purpose,
                                                   const std::filesystem::path& folder) {
  const auto picked = picks.folder(purpose);
  if (picked && same_components(canonical_or_same(folder), *picked)) return {};
  return std::unexpected(AppError::config("the folder was not chosen in the folder picker"));
}

void forget_picked_folder(DialogPicks& picks, std::string_view purpose) { picks.forget_folder(purpose); }

void record_picked_audio(DialogPicks& picks, const std::filesystem::path& file) {
  picks.record_file(canonical_or_same(file));
}

std::expected<void, AppError> verify_picked_audio(const DialogPicks& picks, const std::filesystem::path& file) {
  const auto picked = picks.file();
  if (picked && same_components(canonical_or_same(file), *picked)) return {};
  return std::unexpected(AppError::config("the audio file was not chosen in the file picker"));
}

void forget_picked_audio(DialogPicks& picks) { picks.forget_file(); }

void clear_dialog_picks(DialogPicks& picks) { picks.clear(); }

}  // namespace tavik::commands
