#pragma once
// The commit record of a mode or passphrase change, and the one lock that
// every writer of keys.vault.json takes.
//
// A change re-seals several files (keys.vault.json, the content-key files,
// this device's sync identity) and may also rewrite the mode marker. No
// rename of several files is atomic, so the change stages every new file
// as its ".next" sibling first, then writes this journal, which names the
// staged files and the mode marker to write. The journal is the point of
// no return: before it exists the old files are all still in place and
// open under the old secret; once it exists, finish_vault_change moves the
// staged files into place and writes the marker, and it can be run again
// after a crash at any point until the journal is removed. So the files
// are never left sealed under a secret the mode marker does not name.
//
// Thread contract: any thread. The lock serialises writers within this
// process; finish_vault_change does file work only.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"

namespace tavik::vault {

inline constexpr std::string_view VAULT_CHANGE_JOURNAL_NAME = "keys.vault.change.json";

struct VaultChangeJournal {
  std::uint32_t v = 1;
  // The mode marker to write ("machine" or "passphrase"); none keeps it.
  std::optional<std::string> mode;
  // File names in the profile folder whose ".next" siblings hold their
  // new content. Plain names only: a journal naming a path elsewhere is
  // refused.
  std::vector<std::string> files;
  bool operator==(const VaultChangeJournal&) const = default;
};

const json::Record<VaultChangeJournal>& json_record(json::Tag<VaultChangeJournal>);

std::filesystem::path vault_change_journal_path(const std::filesystem::path& profile);

// Writes the journal durably: from here on the change is committed.
std::expected<void, foundation::AppError> write_vault_change_journal(const std::filesystem::path& profile,
                                                                     const VaultChangeJournal& journal);

// Completes a committed change: renames each staged file that is still
// there over its target, writes the mode marker, removes the journal.
// Without a journal it does nothing and answers false; true when it
// finished one, which a crash or a failure had interrupted (it says so in
// the log). Safe to repeat after a failure or a crash part-way.
std::expected<bool, foundation::AppError> finish_vault_change(const std::filesystem::path& profile);

// The same completion run by the change itself, right after it wrote the
// journal: nothing was interrupted, so it logs nothing.
std::expected<void, foundation::AppError> complete_vault_change(const std::filesystem::path& profile);

// Holds the process-wide lock of the vault's sealed files. Saves of the
// held content and mode or passphrase changes both take it, so a save can
// never seal under a passphrase that a change is replacing. Taking it
// first completes a committed change left by a crash; a failure there is
// logged and the lock is held all the same.
class VaultWriteGuard {
 public:
  explicit VaultWriteGuard(const std::filesystem::path& profile);
  VaultWriteGuard(const VaultWriteGuard&) = delete;
  VaultWriteGuard& operator=(const VaultWriteGuard&) = delete;

 private:
  std::unique_lock<std::mutex> m_lock;
};

}  // namespace tavik::vault
