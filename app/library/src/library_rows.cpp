/*
 * Builds the rows of the session list and caches the latest listing. list_session_rows answers
 * from the cache while the root path and its modification time match; otherwise it turns each
 * folder into a full row, a locked row or no row, and sorts them newest first. A file rewritten
 * inside a session folder leaves the root's time as it was, so such a change shows only after
 * notify_library_changed. One mutex guards the cache and is not held while folders are read.
 */
#include "tavik/library/library_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "manifest_view.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/seal_error.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key_files.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<LibraryRow>& json_record(json::Tag<LibraryRow>) {
  using R = LibraryRow;
  // The calendar that readable_row may set has no field here, so it is not part of the written
  // JSON.
  static const json::Record<R> record("LibraryRow",
                                      {
                                          json::field<&R::session_id>("session_id"),
                                          json::field<&R::created_at_unix_seconds>("created_at_unix_seconds"),
                                          json::field<&R::finalized_at_unix_seconds>("finalized_at_unix_seconds"),
                                          json::field<&R::duration_seconds>("duration_seconds"),
                                          json::field<&R::title>("title"),
                                          json::field<&R::tag_ids>("tag_ids"),
                                          json::field<&R::has_transcript>("has_transcript"),
                                          json::field<&R::has_dedup>("has_dedup"),
                                          json::field<&R::has_summary>("has_summary"),
                                          json::field<&R::interrupted>("interrupted"),
                                          json::field<&R::recording_kind>("recording_kind"),
                                          json::field<&R::locked>("locked"),
                                          json::field<&R::waiting_for_key>("waiting_for_key"),
                                      });
  return record;
}

namespace {

struct ListingCache {
  std::mutex mutex;
  // Counts the calls of notify_library_changed, so that a listing that was
  // reading while the cache was emptied never stores its older rows.
  std::uint64_t generation = 0;
  // Tells a cached empty library from an empty cache, which the rows alone could not.
  bool filled = false;
  fs::path root;
  std::optional<std::int64_t> stamp_ns;
  std::vector<LibraryRow> rows;
};

ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

std::int64_t stamp_of(const struct stat& info) {
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The view borrows the bytes and must not outlive them; folder_row holds them in a local until the
// parse is done.
std::string_view secret_text(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::int64_t> parse_decimal(std::string_view digits) {
  // The largest 64-bit value has 19 digits, so longer input cannot be a plain one.
  // 9999999999999999999 also has 19 and passes here, but from_chars then reports it as out of
  // range. The digit loop refuses a minus sign, which from_chars would accept.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_kind_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

LibraryRow readable_row(const ManifestView& view, const fs::path& folder) {
  LibraryRow row;
  row.session_id = view.session_id;
  row.created_at_unix_seconds = view.created_at_unix_seconds;
  row.finalized_at_unix_seconds = view.finalized_at_unix_seconds;
  row.title = view.title;
  row.tag_ids = view.tag_ids;
  row.interrupted = view.interrupted;
  row.recording_kind = view.recording_kind;
  // A sum of zero leaves the duration unset instead of showing a length of 0 seconds.
  if (const std::uint64_t sum = recording::chunk_rows_seconds(view.chunks); sum != 0) row.duration_seconds = sum;
  if (view.calendar) {
    // A calendar value that does not convert is dropped; the row itself stays.
    if (auto link = json::from_value<recording::CalendarLink>(*view.calendar)) row.calendar = std::move(*link);
  }
  row.has_transcript = is_file(folder / "transcript.json");
  row.has_dedup = is_file(folder / "transcript.dedup.json");
  row.has_summary = is_file(folder / "summary.md");
  return row;
}

// Whether a folder sealed to keys that are not held should be shown as
// waiting for its key: asked with the content key its key.json names, or
// with none when key.json is missing or cannot be read.
bool waits_for_named_key(const fs::path& profile, const fs::path& folder) {
  std::optional<sealfile::PublicKey> key;
  if (auto bytes = syncsafe::syncsafe_read(folder / sealfile::KEY_FILE_NAME)) {
    if (auto named = sealfile::key_file_content_public_key(*bytes)) key = *named;
  }
  return vault::content_key_pending(profile, key);
}

// A manifest that opens but does not parse gives no row, and neither does a read error other than
// the two handled below, such as a missing manifest. Those two give a locked row, so the session
// stays visible without its contents.
std::optional<LibraryRow> folder_row(const fs::path& profile, const fs::path& folder) {
  auto bytes = sealfile::read_session_file(folder / "manifest.json");
  if (bytes) {
    auto view = parse_manifest_view(secret_text(*bytes));
    if (!view) return std::nullopt;
    return readable_row(*view, folder);
  }
  const base::IoError& error = bytes.error();
  if (error.is(std::errc::permission_denied)) return locked_session_row(folder, waits_for_named_key(profile, folder));
  // The authentication failure arrives without a system error code and is recognised by its text.
  // If the wording were changed on the way here, the folder would drop out of the list instead of
  // showing as locked.
  if (!error.is_os_error() && error.to_string() == sealfile::SealError::auth().to_string()) {
    // Data that does not authenticate under the keys held: the folder may
    // be waiting for a key that has not arrived; if no key is pending, it
    // waits only when every key the profile lists is held (so it is damaged
    // rather than locked).
    const bool waiting =
        vault::content_key_pending(profile, std::nullopt) || sealfile::check_content_key_fingerprints();
    return locked_session_row(folder, waiting);
  }
  return std::nullopt;
}

std::vector<LibraryRow> read_rows(const fs::path& profile, const std::vector<fs::path>& folders) {
  std::vector<LibraryRow> rows;
  rows.reserve(folders.size());
  for (const fs::path& folder : folders) {
    if (auto row = folder_row(profile, folder)) rows.push_back(std::move(*row));
  }
  // Stable, so sessions created in the same second keep the order in which the folders were passed
  // in.
  std::stable_sort(rows.begin(), rows.end(), [](const LibraryRow& a, const LibraryRow& b) {
    return a.created_at_unix_seconds > b.created_at_unix_seconds;
  });
  return rows;
}

}  // namespace

// Reads the creation time out of a folder name. "tavik-1700000000" gives 1700000000 at the first
// parse. "tavik-phone-1700000000-2" fails there, loses the word "phone", then the suffix 2, and
// gives the same number. "tavik-1700000000-2" gives none, because a suffix is accepted only after
// a kind word.
std::optional<std::int64_t> created_at_from_folder_name(std::string_view name) {
  constexpr std::string_view PREFIX = "tavik-";
  if (!name.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = name.substr(PREFIX.size());
  if (auto seconds = parse_decimal(rest)) return seconds;
  // "<kind>-<secs>" or "<kind>-<secs>-<n>".
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !is_kind_word(rest.substr(0, dash))) return std::nullopt;
  rest = rest.substr(dash + 1);
  const std::size_t suffix = rest.find('-');
  if (suffix != std::string_view::npos) {
    const auto n = parse_decimal(rest.substr(suffix + 1));
    // The suffix runs from 2 to 1000 without leading zeros: "-1" and "-02" are both refused.
    // Indexing the first digit is in bounds because parse_decimal has already refused an empty
    // suffix.
    if (!n || *n < 2 || *n > 1000 || rest[suffix + 1] == '0') return std::nullopt;
    rest = rest.substr(0, suffix);
  }
  return parse_decimal(rest);
}

// Makes a row without opening the manifest. The creation time comes from the folder name, else
// from the modification time of the key file, with times before 1970 raised to 0; if neither is
// available the row keeps its default.
LibraryRow locked_session_row(const fs::path& folder, bool waiting_for_key) {
  LibraryRow row;
  row.session_id = folder_name_text(folder);
  if (auto seconds = created_at_from_folder_name(row.session_id)) {
    row.created_at_unix_seconds = *seconds;
  } else if (struct stat info{}; ::stat((folder / sealfile::KEY_FILE_NAME).c_str(), &info) == 0) {
    row.created_at_unix_seconds = std::max<std::int64_t>(0, info.st_mtim.tv_sec);
  }
  row.locked = true;
  row.waiting_for_key = waiting_for_key;
  return row;
}

void notify_library_changed() {
  ListingCache& cache = listing_cache();
  std::lock_guard lock(cache.mutex);
  // Raised even when nothing is cached, since a listing may be reading folders at this moment and
  // must find out that its rows are old.
  ++cache.generation;
  cache.filled = false;
  cache.rows.clear();
}

std::uint64_t library_change_count() {
  ListingCache& cache = listing_cache();
  std::lock_guard lock(cache.mutex);
  return cache.generation;
}

std::expected<std::vector<LibraryRow>, AppError> list_session_rows(const foundation::AppState& state) {
  // Checked before the cache is consulted, so rows cached while keys were held are not returned
  // once they are gone.
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  const fs::path root = foundation::sessions_path(state.profile_dir());
  struct stat info {};
  // A sessions folder that cannot be examined, for example because none exists yet, counts as an
  // empty library and not as an error.
  if (::stat(root.c_str(), &info) != 0) return std::vector<LibraryRow>{};
  // Taken before the folders are listed: a folder added during the read then moves the root's time
  // past this stamp, and the next call reads again. A stamp taken afterwards could match a listing
  // that lacks that folder.
  const std::optional<std::int64_t> stamp = stamp_of(info);

  ListingCache& cache = listing_cache();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.filled && cache.root == root && cache.stamp_ns == stamp) return cache.rows;
    generation = cache.generation;
  }

  // Runs without the lock, so a slow read does not hold up notify_library_changed. Two callers
  // that both miss the cache may read the folders at the same time.
  auto folders = list_session_folders(root);
  if (!folders) return std::unexpected(foundation::io_error_from(folders.error()));
  std::vector<LibraryRow> rows = read_rows(state.profile_dir(), *folders);

  std::lock_guard lock(cache.mutex);
  // If the count was 4 at the start and is 5 now, a change came in during the read: the caller
  // still gets these rows, but they are not cached.
  if (cache.generation == generation) {
    cache.filled = true;
    cache.root = root;
    cache.stamp_ns = stamp;
    cache.rows = rows;
  }
  return rows;
}

std::expected<std::string, AppError> list_sessions_command(const foundation::AppState& state) {
  auto rows = list_session_rows(state);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto text = json::write(*rows);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace tavik::library
