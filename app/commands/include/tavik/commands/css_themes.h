#pragma once
// Colour themes: CSS files in the profile's "css" folder, loaded by the
// page after its built-in stylesheet. The first listing writes a commented
// "default.css" that shows the built-in design tokens.
//
// Thread contract: any thread; each call works on the file system afresh.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/answer.h"

namespace tavik::commands {

// The largest theme served, in bytes.
inline constexpr std::uint64_t MAX_THEME_BYTES = 524288;

// The theme folder of a profile.
std::filesystem::path css_theme_dir(const std::filesystem::path& profile);

// The text the program writes as default.css: a comment on theme files,
// then the first ":root" rule of `stylesheet` inside that comment.
std::string default_theme_text(std::string_view stylesheet);
// The built-in stylesheet of the page (its design tokens), as built in.
std::string_view builtin_stylesheet();

// The theme name of a folder entry's file name: its stem when the name ends
// in ".css" exactly and the stem is not empty; nothing otherwise.
std::optional<std::string> css_theme_name(std::string_view file_name);

// The theme names, ascending by bytes. Io "css dir: {}".
std::expected<std::vector<std::string>, foundation::AppError> list_css_themes_body(
    const std::filesystem::path& profile);
// The theme's text. Config "invalid theme name {}", "theme {} not found",
// "theme {} exceeds 512 KB"; Io "read theme: {}".
std::expected<std::string, foundation::AppError> read_css_theme_body(const std::filesystem::path& profile,
                                                                     std::string_view name);

Answer list_css_themes_command(const std::filesystem::path& profile);
Answer read_css_theme_command(const std::filesystem::path& profile, std::string_view name);

}  // namespace tavik::commands
