/*
 * Keeps the small JSON record that names the profile folder, stored in the application's config
 * folder. Reading and writing share one field table, and the variants without a folder argument
 * look up app_config_dir first and return its error if that fails.
 */
#include "tavik/foundation/bootstrap.h"

#include <sys/stat.h>

#include "tavik/base/try.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

// The strings are the keys in the file: renaming one changes what is written and what can be read
// back.
const json::Record<Bootstrap>& json_record(json::Tag<Bootstrap>) {
  static const json::Record<Bootstrap> record("Bootstrap", {
                                                               json::field<&Bootstrap::schema_version>("schema_version"),
                                                               json::field<&Bootstrap::profile_dir>("profile_dir"),
                                                           });
  return record;
}

namespace {

// Wraps JSON failures as an IoError, so callers handle one error type for both file and format
// trouble.
base::IoError invalid_data(std::string message) {
  return base::IoError::custom(std::errc::illegal_byte_sequence, std::move(message));
}

}  // namespace

base::IoResult<std::optional<Bootstrap>> read_bootstrap_in(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / BOOTSTRAP_FILE;
  struct stat info {};
  // Any stat failure counts as "no record", a success with an empty optional; a file that is there
  // but cannot be read or parsed is an error.
  if (::stat(path.c_str(), &info) != 0) return std::optional<Bootstrap>{};
  const std::string text = TRY(syncsafe::syncsafe_read(path));
  auto record = json::read<Bootstrap>(text);
  if (!record) return std::unexpected(invalid_data(record.error().to_string()));
  return std::optional<Bootstrap>(std::move(*record));
}

base::IoResult<std::optional<Bootstrap>> read_bootstrap() { return read_bootstrap_in(TRY(app_config_dir())); }

base::IoResult<void> write_bootstrap_in(const std::filesystem::path& config_dir,
                                        const std::filesystem::path& profile_dir) {
  const Bootstrap record{1, profile_dir};
  auto text = json::write(record, json::Style::Pretty);
  // The text is complete before the file is touched, so a failure here leaves an existing record
  // as it was.
  if (!text) return std::unexpected(invalid_data(text.error().to_string()));
  return syncsafe::syncsafe_write_atomic(config_dir / BOOTSTRAP_FILE, *text);
}

base::IoResult<void> write_bootstrap(const std::filesystem::path& profile_dir) {
  return write_bootstrap_in(TRY(app_config_dir()), profile_dir);
}

}  // namespace tavik::foundation
