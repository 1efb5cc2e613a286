#pragma once
// The bootstrap record: where the user chose to keep the profile directory,
// remembered in "bootstrap.json" of the per-user configuration folder so it
// survives a change of profile.
//
// Thread contract: any thread; the file is replaced atomically, so a
// concurrent reader sees the old or the new content.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/base/io_error.h"

namespace tavik::foundation {

inline constexpr std::string_view BOOTSTRAP_FILE = "bootstrap.json";

struct Bootstrap {
  // Written as 1; any 32-bit value is accepted on reading.
  std::uint32_t schema_version = 1;
  // The profile folder as given after home expansion.
  std::filesystem::path profile_dir;

  bool operator==(const Bootstrap&) const = default;
};

// The record, or nothing when the file is absent (or its metadata cannot
// be read). Both keys are required; other keys are ignored; the two-element
// array form [version, folder] is accepted. A parse failure is an
// invalid-data error whose text ends in " at line L column C".
base::IoResult<std::optional<Bootstrap>> read_bootstrap();
// The same, from an explicit configuration folder.
base::IoResult<std::optional<Bootstrap>> read_bootstrap_in(const std::filesystem::path& config_dir);

// Writes {schema_version: 1, profile_dir} with two-space indentation and no
// line break after the closing brace. A folder that is not valid UTF-8 is
// an invalid-data error and no file is touched.
base::IoResult<void> write_bootstrap(const std::filesystem::path& profile_dir);
base::IoResult<void> write_bootstrap_in(const std::filesystem::path& config_dir,
                                        const std::filesystem::path& profile_dir);

}  // namespace tavik::foundation
