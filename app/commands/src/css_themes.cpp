#include "tavik/commands/css_themes.h"

#include <sys/stat.h>

#include <algorithm>

#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

constexpr std::string_view DEFAULT_THEME = "default.css";

constexpr std::string_view THEME_HEADER =
    "/* Tavik theme override.\n"
    "\n"
    "Files in this folder load AFTER the built-in stylesheet \xE2\x80\x94 override\n"
    "only what you name. The block below is this build's design tokens\n"
    "for reference; uncomment and change values, or add any CSS rules.\n"
    "Copy this file to create new themes; every .css file here appears\n"
    "in Settings \xE2\x86\x92 Display. */\n"
    "\n"
    "/*\n";

bool valid_theme_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
  });
}

bool resolves_to_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::filesystem::path css_theme_dir(const std::filesystem::path& profile) { return profile / "css"; }

std::string default_theme_text(std::string_view stylesheet) {
  std::string_view rule = ":root {\n}";
  if (const std::size_t root = stylesheet.find(":root"); root != std::string_view::npos) {
    if (const std::size_t close = stylesheet.find('}', root); close != std::string_view::npos) {
      rule = stylesheet.substr(root, close - root + 1);
    }
  }
  std::string text(THEME_HEADER);
  text.append(rule);
  text.append("\n*/\n");
  return text;
}

std::optional<std::string> css_theme_name(std::string_view file_name) {
  if (!base::is_valid_utf8(file_name) || !file_name.ends_with(".css")) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - 4);
  if (stem.empty()) return std::nullopt;
  return std::string(stem);
}

std::expected<std::vector<std::string>, AppError> list_css_themes_body(const std::filesystem::path& profile) {
  const std::filesystem::path dir = css_theme_dir(profile);
  if (auto created = syncsafe::syncsafe_create_dir_all(dir); !created) {
    return std::unexpected(AppError::io("css dir: " + created.error().to_string()));
  }
  // Links are followed: a default.css that leads to a regular file stays,
  // and one the user edited is never overwritten. A failed write leaves the
  // listing without "default".
  if (const auto path = dir / DEFAULT_THEME; !resolves_to_regular_file(path)) {
    (void)syncsafe::syncsafe_write(path, default_theme_text(builtin_stylesheet()));
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return std::unexpected(AppError::io("css dir: " + base::IoError::from_os(error.value()).to_string()));
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (auto name = css_theme_name(entry.path().filename().native())) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<std::string, AppError> read_css_theme_body(const std::filesystem::path& profile, std::string_view name) {
  const std::string shown(name);
  if (!valid_theme_name(name)) return std::unexpected(AppError::config("invalid theme name " + shown));
  const std::filesystem::path path = css_theme_dir(profile) / (shown + ".css");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(AppError::config("theme " + shown + " not found"));
  if (static_cast<std::uint64_t>(info.st_size) > MAX_THEME_BYTES) {
    return std::unexpected(AppError::config("theme " + shown + " exceeds 512 KB"));
  }
  auto text = syncsafe::syncsafe_read_to_string(path);
  if (!text) return std::unexpected(AppError::io("read theme: " + text.error().to_string()));
  return std::move(*text);
}

Answer list_css_themes_command(const std::filesystem::path& profile) {
  auto names = TRY(list_css_themes_body(profile));
  return answer_json(json::write(names));
}

Answer read_css_theme_command(const std::filesystem::path& profile, std::string_view name) {
  auto text = TRY(read_css_theme_body(profile, name));
  json::Writer writer(json::Style::Compact);
  writer.string(text);
  return answer_json(writer.take_result());
}

}  // namespace tavik::commands
