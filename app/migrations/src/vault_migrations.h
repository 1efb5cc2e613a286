#pragma once
// The one-shot migrations of what the key vault holds. Both need the open
// vault and rewrite keys.vault.json through save_vault_keys; saves run one
// at a time, each sealing a copy taken after every change before it, so a
// key another command saves meanwhile is written too, never lost. Neither
// logs.
//
// Thread contract: any thread (the runner's).

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/migrations/standard_migrations.h"
#include "tavik/vault/vault_state.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::migrations {

inline constexpr std::string_view VAULT_TAGS_MEMBER = "tags";
inline constexpr std::string_view MIGRATED_V3_MARKER = ".migrated_v3";

// Moves the tags an older vault keeps in its "tags" member into tags.json:
// each vault tag whose id tags.json holds neither as a tag nor as a
// tombstone is added (tags.json is created when absent). The member leaves
// the vault only when every element was moved or found there; the vault's
// schema version is raised to at least 3 and the vault rewritten; the
// ".migrated_v3" marker is removed. Errors: VaultLocked; Config "{n} of the
// vault's tags do not read; they stay in the vault" (after everything
// readable moved); tags.json's and the vault write's own.
std::expected<void, foundation::AppError> migrate_vault_tags_out(const std::filesystem::path& profile,
                                                                 vault::VaultState& vault);

// Applies the upgrade to every voiceprint that still has legacy vectors
// (others stay as they are) and rewrites the vault. Errors: VaultLocked;
// the vault write's own.
std::expected<void, foundation::AppError> migrate_voice_samples(const std::filesystem::path& profile,
                                                                vault::VaultState& vault,
                                                                const UpgradeVoiceprint& upgrade);

}  // namespace tavik::migrations
