/*
 * Lets a change that spans several vault files be completed after a crash. The journal names the
 * target files and, if the mode changes too, the new mode; finishing it renames each staged
 * ".next" sibling over its target, writes the mode marker and removes the journal last, so a run
 * cut short can be repeated. Files must be staged before the journal is written, because a missing
 * sibling is taken as already moved. VaultWriteGuard takes one mutex and attempts this finishing
 * step before its holder goes on.
 */
#include "tavik/vault/vault_change_journal.h"

#include <fmt/format.h>

#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/vault_files.h"
#include "text_and_files.h"

namespace tavik::vault {

namespace {

// One mutex for the whole process, whatever the profile. It is not recursive: a thread that holds
// a VaultWriteGuard must not call save_vault_keys, which makes its own.
std::mutex& vault_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A journal is read from disk: only names of files directly in the
// profile folder are followed.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

const json::Record<VaultChangeJournal>& json_record(json::Tag<VaultChangeJournal>) {
  static const json::Record<VaultChangeJournal> record("VaultChangeJournal",
                                                       {
                                                           json::field<&VaultChangeJournal::v>("v"),
                                                           json::field<&VaultChangeJournal::mode>("mode"),
                                                           json::field<&VaultChangeJournal::files>("files"),
                                                       });
  return record;
}

Path vault_change_journal_path(const Path& profile) { return profile / VAULT_CHANGE_JOURNAL_NAME; }

// Writing the journal is the point of no return: from then on the next guard carries the change
// through, while staged files without a journal are ignored.
AppResult<void> write_vault_change_journal(const Path& profile, const VaultChangeJournal& journal) {
  auto text = json::write(journal, json::Style::Pretty);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  if (auto written = syncsafe::syncsafe_write_durable(vault_change_journal_path(profile), *text); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  return {};
}

namespace {

// Answers false when there is no journal and true when one was carried out.
AppResult<bool> finish_journal(const Path& profile) {
  const Path journal_path = vault_change_journal_path(profile);
  if (!regular_file_exists(journal_path)) return false;
  auto bytes = syncsafe::syncsafe_read(journal_path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto journal = json::read<VaultChangeJournal>(*bytes);
  if (!journal) {
    return std::unexpected(AppError::config(fmt::format("vault change record: {}", journal.error().to_string())));
  }
  // All names and the mode are checked before the first rename, so a bad record moves nothing.
  for (const std::string& name : journal->files) {
    if (!is_plain_file_name(name)) {
      return std::unexpected(AppError::config(fmt::format("vault change record names a path: {}", name)));
    }
  }
  if (journal->mode && *journal->mode != VAULT_KIND_MACHINE && *journal->mode != VAULT_KIND_PASSPHRASE) {
    return std::unexpected(AppError::config(fmt::format("vault change record names no mode: {}", *journal->mode)));
  }
  for (const std::string& name : journal->files) {
    const Path target = profile / name;
    const Path staged = vault_next_path(target);
    // A staged file already moved before a crash has no sibling left.
    if (!regular_file_exists(staged)) continue;
    if (auto moved = syncsafe::syncsafe_rename(staged, target); !moved) {
      return std::unexpected(foundation::io_error_from(moved.error()));
    }
  }
  // The marker is written while the journal still exists; after a crash between the two the next
  // run simply writes it again. Without a mode the marker stays as it is.
  if (journal->mode) {
    if (auto marked = write_vault_kind(profile, *journal->mode); !marked) return std::unexpected(marked.error());
  }
  // A journal that is already gone counts as removed.
  if (auto removed = syncsafe::syncsafe_remove_file(journal_path);
      !removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
    return std::unexpected(foundation::io_error_from(removed.error()));
  }
  return true;
}

}  // namespace

AppResult<bool> finish_vault_change(const Path& profile) {
  const bool finished = TRY(finish_journal(profile));
  if (finished) TAVIK_LOG_INFO(LIFECYCLE_LOG_TARGET, "vault: an interrupted passphrase or mode change was completed");
  return finished;
}

// Does the same work as finish_vault_change, but without the log line about an interrupted change.
AppResult<void> complete_vault_change(const Path& profile) {
  TRY(finish_journal(profile));
  return {};
}

// The lock is taken before the body runs, so the finishing step is itself guarded. Its failure is
// logged and the guard is held all the same.
VaultWriteGuard::VaultWriteGuard(const Path& profile) : m_lock(vault_write_mutex()) {
  if (auto finished = finish_vault_change(profile); !finished) {
    TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "vault: couldn't complete an interrupted change: {}", finished.error());
  }
}

}  // namespace tavik::vault
