/*
 * Finds the session folder a path belongs to, and tells whether one file name is a conflict copy
 * of another. Paths are judged by their text alone, split into components; the disk is not asked
 * and links are not resolved. syncsafe_root_relative anchors on the longest registered root that
 * leads the path, or without one on a folder named "sessions"; the next component is the session
 * folder and the rest is the relative name. The root list is shared, with a reader-writer lock
 * that lets lookups run side by side.
 */
#include "tavik/syncsafe/session_locator.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tavik/base/utf8.h"

namespace tavik::syncsafe {

namespace {

// Components of a path: "/" for the root, then the names. Repeated
// separators and "." disappear, except a "." that begins a relative path;
// ".." stays a component of its own.
std::vector<std::string> split_components(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    parts.emplace_back("/");
    i = 1;
  }
  // "./a//b/" gives ".", "a", "b", and "/a/./b" gives "/", "a", "b". The empty names between or
  // after separators are dropped.
  while (i <= text.size()) {
    const std::size_t end = std::min(text.find('/', i), text.size());
    std::string name = text.substr(i, end - i);
    if (!name.empty() && (name != "." || (parts.empty() && i == 0))) parts.push_back(std::move(name));
    i = end + 1;
  }
  return parts;
}

bool is_name(const std::string& component) {
  return component != "/" && component != "..";
}

bool has_form(std::string_view text, std::string_view prefix, std::string_view suffix) {
  // Strictly longer, so something must stand in the middle: ".x.importing" has the form,
  // "..importing" does not.
  return text.size() > prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix);
}

struct RootList {
  std::shared_mutex mutex;
  std::vector<std::vector<std::string>> roots;
};

RootList& root_list() {
  static RootList instance;
  return instance;
}

// Compares whole components, so "/data/sess" does not lead "/data/sessions".
bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> longest_root_of(const std::vector<std::string>& components) {
  RootList& list = root_list();
  std::shared_lock lock(list.mutex);
  const std::vector<std::string>* best = nullptr;
  for (const auto& root : list.roots) {
    if (starts_with_components(components, root) && (best == nullptr || root.size() > best->size())) best = &root;
  }
  if (best == nullptr) return std::nullopt;
  // Returned as a copy, because the list may change as soon as the lock is released.
  return *best;
}

std::filesystem::path join_components(const std::vector<std::string>& components, std::size_t count) {
  std::filesystem::path out;
  for (std::size_t i = 0; i < count; ++i) out /= components[i];
  return out;
}

}  // namespace

void syncsafe_register_root(const std::filesystem::path& root) {
  auto components = split_components(root.native());
  RootList& list = root_list();
  std::unique_lock lock(list.mutex);
  // Compared after splitting, so "/data/sessions/" and "/data//sessions" count as the same root.
  for (const auto& existing : list.roots) {
    if (existing == components) return;
  }
  list.roots.push_back(std::move(components));
}

void syncsafe_clear_roots_for_tests() {
  RootList& list = root_list();
  std::unique_lock lock(list.mutex);
  list.roots.clear();
}

std::optional<SessionLocation> syncsafe_root_relative(const std::filesystem::path& path) {
  const std::vector<std::string> components = split_components(path.native());
  const auto root = longest_root_of(components);

  std::size_t anchor = 0;
  if (root) {
    // An empty path registers as a root without components, which leads every path. With no last
    // component to anchor on, nothing is located, and the subtraction below would wrap.
    if (root->empty()) return std::nullopt;
    // The anchor is the index of the root's last component: "/data/sessions" has three, so it is
    // 2.
    anchor = root->size() - 1;
  } else {
    if (components.size() < 3) return std::nullopt;
    bool found = false;
    // Searches from the right, beginning where two components still follow.
    // "/data/sessions/s1/meta.json" has 5, so index 2 is tried first and matches. In
    // "/sessions/a/sessions/x" the later "sessions" has only "x" after it, so index 1 is taken.
    for (std::size_t i = components.size() - 3 + 1; i-- > 0;) {
      if (components[i] == "sessions") {
        anchor = i;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
    // Files inside a sync inbox ("sync.<device>.inbox") are not located.
    if (anchor > 0 && is_name(components[anchor - 1]) &&
        has_form(base::utf8_lossy(components[anchor - 1]), "sync.", ".inbox")) {
      return std::nullopt;
    }
  }

  // A folder and at least one name below it are needed, so the session folder itself is not
  // located.
  if (components.size() < anchor + 3) return std::nullopt;
  const std::size_t folder_index = anchor + 1;
  const std::string& folder = components[folder_index];
  if (!is_name(folder) || folder.empty() || !base::is_valid_utf8(folder)) return std::nullopt;
  // Hidden folders are not sessions, except those a new session is
  // assembled in before it appears under its own name: ".<id>.importing"
  // (sync import) and ".<id>.splitting" (a split).
  if (folder.starts_with('.') && !has_form(folder, ".", ".importing") && !has_form(folder, ".", ".splitting")) {
    return std::nullopt;
  }

  std::string relative;
  for (std::size_t i = folder_index + 1; i < components.size(); ++i) {
    const std::string& name = components[i];
    // A ".." below the session folder could lead out of it, so the whole path is refused.
    if (!is_name(name) || !base::is_valid_utf8(name)) return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  // "/data/sessions/s1/meta.json" ends as the folder "/data/sessions/s1" and the relative name
  // "meta.json".
  return SessionLocation{join_components(components, folder_index + 1), std::move(relative)};
}

namespace {

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 1 to 4 ASCII digits, the first not "0", with a value of at least `minimum`.
bool is_copy_number(std::string_view digits, int minimum) {
  // The digit and length checks come before stoi, which would throw on other text; the value is at
  // most 9999.
  if (digits.empty() || digits.size() > 4 || !all_ascii_digits(digits) || digits[0] == '0') return false;
  return std::stoi(std::string(digits)) >= minimum;
}

bool is_conflict_marker(std::string_view marker) {
  if (marker.empty()) return false;
  if (marker.starts_with(".sync-conflict-")) return true;
  if (marker.size() >= 3 && marker.starts_with(" (") && marker.ends_with(")") &&
      marker.find("conflicted copy") != std::string_view::npos) {
    return true;
  }
  // A bare number counts from 2, so " 2" is a marker and " 1" is not; in parentheses, below, "
  // (1)" is one as well.
  if (marker.starts_with(' ') && is_copy_number(marker.substr(1), 2)) return true;
  // A dash, then 1 to 15 letters, digits or dashes, the first not a dash: "-laptop" fits, "--x"
  // and "-my_pc" do not.
  if (marker.starts_with('-') && marker.size() >= 2 && marker.size() <= 16 && is_ascii_alnum(marker[1])) {
    bool ok = true;
    for (char c : marker.substr(2)) ok = ok && (is_ascii_alnum(c) || c == '-');
    if (ok) return true;
  }
  if (marker == "[Conflict]") return true;
  if (marker.size() >= 4 && marker.starts_with(" (") && marker.ends_with(")") &&
      is_copy_number(marker.substr(2, marker.size() - 3), 1)) {
    return true;
  }
  return false;
}

}  // namespace

// "notes 2.json" against "notes.json": the stem "notes" leaves " 2.json", and taking off ".json"
// leaves the marker " 2", so it is a copy. The reference itself leaves only ".json", with no
// marker, and is not.
bool syncsafe_is_conflict_copy(std::string_view candidate, std::string_view reference) {
  // The last dot decides: "a.tar.gz" has the stem "a.tar", so its copy is "a.tar 2.gz" and not "a
  // 2.tar.gz".
  const std::size_t dot = reference.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? reference : reference.substr(0, dot);
  const bool has_extension = dot != std::string_view::npos;
  const std::string_view extension = has_extension ? reference.substr(dot + 1) : std::string_view{};

  if (!candidate.starts_with(stem)) return false;
  std::string_view rest = candidate.substr(stem.size());
  std::string_view marker = rest;
  if (has_extension) {
    // The remainder ends in ".<extension>" and has something before it.
    if (rest.size() <= extension.size() + 1 || !rest.ends_with(extension)) return false;
    if (rest[rest.size() - extension.size() - 1] != '.') return false;
    marker = rest.substr(0, rest.size() - extension.size() - 1);
  }
  return is_conflict_marker(marker);
}

}  // namespace tavik::syncsafe
