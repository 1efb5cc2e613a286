/*
 * Keeps calendar events on disk as JSON sealed under the vault passphrase, so reading and writing
 * both need that passphrase to be held. A write serialises the cache, seals it, serialises the
 * envelope and replaces the file through a temporary neighbour; a read undoes those steps in
 * reverse. A read answers each failure with no cache, while a write reports the step that failed.
 * Neither takes the lock handed out here: a caller that reads, merges and writes must hold it for
 * the whole round.
 */
#include "tavik/integrations/calendar/calendar_cache.h"

#include <span>

#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"

namespace tavik::integrations {

namespace {

// The held passphrase, copied into a buffer wiped on release.
std::optional<vault::SecretText> copy_passphrase(vault::VaultState& state) {
  // An empty slot means the vault is locked. The access ends with this function, so the sealing or
  // opening done with the copy does not run under it.
  auto access = state.lock_passphrase();
  if (!access.slot) return std::nullopt;
  return vault::SecretText(access.slot->reveal());
}

}  // namespace

const json::Record<CalendarCache>& json_record(json::Tag<CalendarCache>) {
  // These names are the keys of the stored JSON, so they must keep matching the cache files
  // already written.
  static const json::Record<CalendarCache> record(
      "CalendarCache", {
                           json::field<&CalendarCache::schema_version>("schema_version"),
                           json::field<&CalendarCache::fetched_at_unix_seconds>("fetched_at_unix_seconds"),
                           json::field<&CalendarCache::events>("events"),
                       });
  return record;
}

std::filesystem::path calendar_cache_path(const std::filesystem::path& profile) {
  return profile / "calendar" / "events.json";
}

std::mutex& calendar_cache_lock() {
  // One mutex for the whole process, whatever the profile. It is not recursive, so the read and
  // write below must not lock it themselves while a caller holds it.
  static std::mutex lock;
  return lock;
}

std::optional<CalendarCache> read_calendar_cache(const std::filesystem::path& profile, vault::VaultState& state) {
  auto bytes = syncsafe::syncsafe_read(calendar_cache_path(profile));
  if (!bytes) return std::nullopt;
  auto envelope = vault::parse_vault_envelope(*bytes);
  if (!envelope) return std::nullopt;
  const auto passphrase = copy_passphrase(state);
  if (!passphrase) return std::nullopt;
  auto plaintext = vault::open_passphrase_envelope(*envelope, passphrase->reveal());
  if (!plaintext) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  // A cache written before feeds were decoded may hold raw bytes of one
  // feed inside its strings; shown as U+FFFD they no longer hide the
  // events of every other feed. The sealing vouches for the structure.
  auto cache = base::is_valid_utf8(text) ? json::read<CalendarCache>(text)
                                         : json::read<CalendarCache>(base::utf8_lossy(text));
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

base::IoResult<void> write_calendar_cache(const std::filesystem::path& profile, vault::VaultState& state,
                                          const CalendarCache& cache) {
  const std::filesystem::path target = calendar_cache_path(profile);
  if (auto made = syncsafe::syncsafe_create_dir_all(target.parent_path()); !made) return made;
  auto plaintext = json::write(cache);
  if (!plaintext) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, plaintext.error().to_string()));
  const auto passphrase = copy_passphrase(state);
  if (!passphrase) return std::unexpected(base::IoError::custom(std::errc::io_error, "vault locked"));
  auto envelope = vault::seal_with_passphrase(
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext->data()), plaintext->size()), passphrase->reveal());
  if (!envelope) {
    return std::unexpected(base::IoError::custom(std::errc::io_error, "encrypt: " + vault::display_vault_error(envelope.error())));
  }
  auto bytes = json::write(*envelope);
  if (!bytes) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, bytes.error().to_string()));
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  // The old cache stays untouched if this write fails. The temporary sits in the target's own
  // folder, so the rename never crosses file systems.
  if (auto written = syncsafe::syncsafe_write(temporary, *bytes); !written) return written;
  auto renamed = syncsafe::syncsafe_rename(temporary, target);
  if (renamed) return {};
  (void)syncsafe::syncsafe_remove_file(temporary);
  // Reached when the rename was refused. If writing in place fails as well, the caller gets the
  // rename's error, the first cause.
  if (!syncsafe::syncsafe_write(target, *bytes)) return renamed;
  TAVIK_LOG_WARN("commands::calendar", "calendar cache: rename locked (sync client?), wrote in place to {}",
                 target.string());
  return {};
}

}  // namespace tavik::integrations
