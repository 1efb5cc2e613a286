/*
 * Keeps the list of applied migration ids in a JSON file in the profile. Loading and marking both
 * take the ledger lock and go through read_locked, which treats a missing file as an empty list
 * and moves one that does not parse aside. Marking then adds the id and replaces the file
 * atomically.
 */
#include "tavik/migrations/ledger.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/migrations/migrations_file.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace {

using foundation::AppError;

// One lock serves the whole process, whatever the profile. It is not recursive, so the helpers
// that run under it must not take it again.
std::mutex& ledger_lock() {
  static std::mutex lock;
  return lock;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves a ledger that does not parse out of the way under a name that no
// other bad ledger has taken, so that every copy stays for a person to
// look at.
std::expected<void, AppError> rename_aside(const std::filesystem::path& ledger, std::string_view why) {
  const std::string base = ledger.filename().string() + ".corrupt-" + std::to_string(unix_seconds_now());
  // For a ledger named L at second 1700000000 the names tried are L.corrupt-1700000000, then the
  // same with .1, .2 and so on up to .100. A taken name leads to the next one; another error ends
  // the search at once.
  for (int n = 0;; ++n) {
    std::filesystem::path aside = ledger;
    aside.replace_filename(n == 0 ? base : base + "." + std::to_string(n));
    auto renamed = syncsafe::syncsafe_rename_no_replace(ledger, aside);
    if (renamed) {
      TAVIK_LOG_WARN(log_target::MIGRATIONS, "migrations: the ledger {} does not parse ({}); kept as {}",
                     ledger.string(), why, aside.string());
      return {};
    }
    if (!renamed.error().is(std::errc::file_exists) || n >= 100) {
      return std::unexpected(AppError::io(
          "the ledger " + ledger.string() + " does not parse and cannot be kept aside: " + renamed.error().to_string()));
    }
  }
}

// The recorded ids; the caller holds the ledger lock.
std::expected<std::vector<std::string>, AppError> read_locked(const std::filesystem::path& ledger) {
  auto bytes = syncsafe::syncsafe_read(ledger);
  if (!bytes) {
    if (bytes.error().is(std::errc::no_such_file_or_directory)) return std::vector<std::string>{};
    return std::unexpected(foundation::io_error_from(bytes.error()));
  }
  auto parsed = parse_migrations_file(*bytes);
  if (parsed) return std::move(parsed->applied);
  // The list counts as empty only after the bad file has been moved. If the move fails, the error
  // keeps write_migrations_file from writing over it.
  if (auto aside = rename_aside(ledger, parsed.error().to_string()); !aside) return std::unexpected(aside.error());
  return std::vector<std::string>{};
}

}  // namespace

std::filesystem::path ledger_path(const std::filesystem::path& profile) { return profile / LEDGER_FILE_NAME; }

std::expected<std::vector<std::string>, AppError> load_applied_migrations(const std::filesystem::path& profile) {
  const std::lock_guard lock(ledger_lock());
  return read_locked(ledger_path(profile));
}

std::expected<void, AppError> write_migrations_file(const std::filesystem::path& ledger, std::string_view id) {
  // Held from the read to the write, so two threads marking different ids cannot each write a list
  // that lacks the other's.
  const std::lock_guard lock(ledger_lock());
  auto applied = read_locked(ledger);
  if (!applied) return std::unexpected(applied.error());
  MigrationsFile file{std::move(*applied)};
  // An id already in the list is not added twice, though the file is still written again.
  if (std::find(file.applied.begin(), file.applied.end(), id) == file.applied.end()) file.applied.emplace_back(id);
  auto text = json::write(file, json::Style::Pretty);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  if (auto written = syncsafe::syncsafe_write_atomic(ledger, *text); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  return {};
}

std::expected<void, AppError> mark_migration_applied(const std::filesystem::path& profile, std::string_view id) {
  return write_migrations_file(ledger_path(profile), id);
}

}  // namespace tavik::migrations
