#include "tavik/sync/inbox/inbox_layout.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <shared_mutex>

#include "inbox_fs.h"
#include "staged_folder_lock.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

constexpr std::string_view SESSION_PREFIX = "tavik-";
constexpr std::array<std::string_view, 3> PROFILE_RECORDS = {"tags.json", "contacts.json", "voices.json"};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_safe_component(std::string_view component) {
  if (component.empty() || component.size() > 64 || !is_ascii_alnum(component.front())) return false;
  for (const char c : component.substr(1)) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string_view inbox_error_name(InboxError error) {
  switch (error) {
    case InboxError::BadName: return "BadName";
    case InboxError::HashMismatch: return "HashMismatch";
    case InboxError::TooLarge: return "TooLarge";
    case InboxError::Entombed: return "Entombed";
    case InboxError::Io: break;
  }
  return "Io";
}

std::optional<std::uint64_t> parse_session_id(std::string_view id) {
  if (id.size() < 7 || id.size() > 18 || !id.starts_with(SESSION_PREFIX)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id.substr(SESSION_PREFIX.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');  // twelve digits always fit
  }
  return value;
}

bool has_session_id_shape(std::string_view session) { return parse_session_id(session).has_value(); }

bool is_session_id(std::string_view session) {
  const auto number = parse_session_id(session);
  return number && *number < FIRST_DESKTOP_SESSION_NUMBER;
}

bool is_safe_relative_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view component = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (!is_safe_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_record_target(std::string_view kind, std::string_view name) {
  if (kind == "profile") {
    for (const std::string_view record : PROFILE_RECORDS) {
      if (name == record) return true;
    }
    return false;
  }
  return is_session_id(kind) && name == "meta.json";
}

std::filesystem::path staged_sessions_dir(const std::filesystem::path& root, std::string_view device_id) {
  return root / "sessions" / device_inbox_folder(device_id);
}

std::optional<std::filesystem::path> session_file_path(const std::filesystem::path& root, std::string_view device_id,
                                                       std::string_view session, std::string_view name) {
  if (!is_session_id(session) || !is_safe_relative_name(name)) return std::nullopt;
  return staged_sessions_dir(root, device_id) / std::string(session) / std::string(name);
}

std::string session_file_context(std::string_view device_id, std::string_view session, std::string_view name) {
  return fmt::format("sessions/{}/{}/{}", device_inbox_folder(device_id), session, name);
}

std::string record_file_context(std::string_view device_id, std::string_view kind, std::string_view name) {
  return fmt::format("records/{}/{}/{}", device_inbox_folder(device_id), kind, name);
}

std::filesystem::path claim_path(const std::filesystem::path& root, std::string_view device_id,
                                 std::string_view session) {
  return root / "claims" / device_inbox_folder(device_id) / fmt::format("{}.json", session);
}

std::optional<std::filesystem::path> inbox_record_path(const std::filesystem::path& root, std::string_view device_id,
                                                       std::string_view kind, std::string_view name) {
  if (!is_record_target(kind, name)) return std::nullopt;
  return root / "records" / device_inbox_folder(device_id) / std::string(kind) / std::string(name);
}

std::filesystem::path refusal_path(const std::filesystem::path& root, std::string_view device_id,
                                   std::string_view session) {
  return root / "refused" / device_inbox_folder(device_id) / fmt::format("{}.json", session);
}

std::filesystem::path imported_marker_path(const std::filesystem::path& root, std::string_view device_id,
                                           std::string_view session) {
  return root / "imported" / device_inbox_folder(device_id) / fmt::format("{}.json", session);
}

std::filesystem::path tombstone_path(const std::filesystem::path& root, std::string_view session,
                                     std::string_view device_id) {
  return root / "tombstones" / fmt::format("{}.{}", session, device_inbox_folder(device_id));
}

bool link_free_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return false;
  std::filesystem::path walked = root;
  for (const auto& component : relative) {
    if (component == "." || component == "..") return false;
    walked /= component;
    const inbox_fs::Kind kind = inbox_fs::kind_of(walked);
    if (kind == inbox_fs::Kind::Link) return false;
    if (kind == inbox_fs::Kind::Missing) return true;  // nothing further down exists yet
  }
  return true;
}

bool is_tombstoned(const std::filesystem::path& root, std::string_view session, std::string_view device_id) {
  if (!has_session_id_shape(session)) return false;
  return inbox_fs::is_regular_file_followed(root / "tombstones" / std::string(session)) ||
         inbox_fs::is_regular_file_followed(tombstone_path(root, session, device_id));
}

std::optional<std::string> read_tombstone(const std::filesystem::path& root, std::string_view session,
                                          std::string_view device_id) {
  if (!has_session_id_shape(session)) return std::nullopt;
  if (auto own = syncsafe::syncsafe_read(tombstone_path(root, session, device_id))) return std::move(*own);
  if (auto every = syncsafe::syncsafe_read(root / "tombstones" / std::string(session))) return std::move(*every);
  return std::nullopt;
}

std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& root, std::string_view name) {
  std::vector<std::filesystem::path> out;
  for (auto& [entry_name, path] : list_dir_entries(root / std::string(name))) {
    if (inbox_fs::is_dir_followed(path)) out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::pair<std::string, std::filesystem::path>> list_dir_entries(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (!inbox_fs::is_utf8(name)) continue;
    out.emplace_back(std::move(name), it->path());
  }
  return out;
}

std::vector<std::pair<std::string, std::filesystem::path>> list_session_markers(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (auto& [name, path] : list_dir_entries(folder)) {
    if (!name.ends_with(".json")) continue;
    std::string session = name.substr(0, name.size() - 5);
    if (!has_session_id_shape(session) || !inbox_fs::is_regular_file_followed(path)) continue;
    out.emplace_back(std::move(session), std::move(path));
  }
  return out;
}

InboxResult remove_device_inbox(const std::filesystem::path& root, std::string_view device_id) {
  const std::string dev16 = device_inbox_folder(device_id);
  // The staged sessions go after every store already under way.
  std::unique_lock stores_held(staged_folder_lock());
  for (const std::string_view top : {"sessions", "claims", "records"}) {
    const std::filesystem::path folder = root / std::string(top) / dev16;
    if (!link_free_below(root, folder)) return std::unexpected(InboxError::BadName);
    if (inbox_fs::kind_of(folder) != inbox_fs::Kind::Folder) continue;
    if (!syncsafe::syncsafe_remove_dir_all(folder)) return std::unexpected(InboxError::Io);
  }
  return {};
}

std::expected<void, std::string> remove_path_if_present(const std::filesystem::path& path) {
  const inbox_fs::Kind kind = inbox_fs::kind_of(path);
  if (kind == inbox_fs::Kind::Missing) return {};
  auto removed = kind == inbox_fs::Kind::Folder ? syncsafe::syncsafe_remove_dir_all(path)
                                                : syncsafe::syncsafe_remove_file(path);
  if (removed || removed.error().is(std::errc::no_such_file_or_directory)) return {};
  return std::unexpected(fmt::format("drop {}: {}", path.string(), removed.error().to_string()));
}

std::expected<void, std::string> drop_legacy_record_folders(const std::filesystem::path& root) {
  if (auto dropped = remove_path_if_present(root / "profile"); !dropped) return dropped;
  return remove_path_if_present(root / "meta");
}

std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (to.has_parent_path()) {
    if (auto made = syncsafe::syncsafe_create_dir_all(to.parent_path()); !made) {
      return std::unexpected(fmt::format("create {}: {}", to.parent_path().string(), made.error().to_string()));
    }
  }
  if (auto moved = syncsafe::syncsafe_rename(from, to); !moved) {
    return std::unexpected(fmt::format("move {}: {}", from.string(), moved.error().to_string()));
  }
  return {};
}

}  // namespace tavik::sync
