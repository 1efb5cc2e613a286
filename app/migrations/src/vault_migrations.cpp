/*
 * Changes the vault's keys in two migrations: one carries tags over to the tag store, the other
 * upgrades the stored voiceprints. Both edit the keys under the lock, let it go, and then save the
 * vault. The tags are copied first, merged into the store second and erased from the vault last,
 * so a failure on the way never leaves them in neither place.
 */
#include "vault_migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tavik/commands/tags_records.h"
#include "tavik/library/tag_store.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/vault_files.h"

namespace tavik::migrations {

namespace {

using foundation::AppError;

struct VaultTags {
  std::vector<commands::Tag> tags;
  std::size_t unreadable = 0;
};

// Each element on its own, so one bad tag does not keep the others in.
VaultTags read_vault_tags(const json::Value& member) {
  VaultTags read;
  // A member that is not a list counts as one unreadable entry, which keeps it in the vault.
  if (!member.is_array()) {
    read.unreadable = 1;
    return read;
  }
  for (const json::Value& element : member.as_array()) {
    // The tag reader takes a list, so each element is wrapped in a list of one and must come back
    // as exactly one tag.
    auto tag = commands::deserialize_tag(json::Value(json::Array{element}));
    if (tag && tag->size() == 1) {
      read.tags.push_back(std::move(tag->front()));
    } else {
      ++read.unreadable;
    }
  }
  return read;
}

// Deleted tags count as known; otherwise a tag the user removed would return from the vault.
bool store_knows(const commands::TagsFile& file, const std::string& id) {
  return std::any_of(file.tags.begin(), file.tags.end(), [&](const commands::Tag& tag) { return tag.id == id; }) ||
         std::any_of(file.deleted.begin(), file.deleted.end(), [&](const vault::Tombstone& t) { return t.id == id; });
}

}  // namespace

std::expected<void, AppError> migrate_vault_tags_out(const std::filesystem::path& profile, vault::VaultState& vault) {
  std::optional<json::Value> member;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    if (auto it = keys.slot->extra.find(VAULT_TAGS_MEMBER); it != keys.slot->extra.end()) member = it->second;
    // Raises an older version to 3 and leaves a higher one as it is.
    keys.slot->schema_version = std::max<std::uint32_t>(keys.slot->schema_version, 3);
  }

  VaultTags read;
  if (member) read = read_vault_tags(*member);
  if (!read.tags.empty()) {
    auto merged = library::update_tags(profile, [&](commands::TagsFile& file) {
      bool added = false;
      for (const commands::Tag& tag : read.tags) {
        // Looks at the list being extended, so an id that occurs twice is added once and a
        // repeated run adds nothing new.
        if (store_knows(file, tag.id)) continue;
        file.tags.push_back(tag);
        added = true;
      }
      return added;
    });
    if (!merged) return std::unexpected(merged.error());
  }

  // One unreadable tag keeps the whole member, including the tags already merged; the next run
  // skips those by id.
  if (member && read.unreadable == 0) {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    keys.slot->extra.erase(std::string(VAULT_TAGS_MEMBER));
  }
  // Runs even when there was no tags member, because the schema version may have been raised
  // above.
  if (auto saved = vault::save_vault_keys(profile, vault); !saved) return saved;
  (void)syncsafe::syncsafe_remove_file(profile / MIGRATED_V3_MARKER);
  if (read.unreadable != 0) {
    return std::unexpected(
        AppError::config(fmt::format("{} of the vault's tags do not read; they stay in the vault", read.unreadable)));
  }
  return {};
}

std::expected<void, AppError> migrate_voice_samples(const std::filesystem::path& profile, vault::VaultState& vault,
                                                    const UpgradeVoiceprint& upgrade) {
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    for (vault::Voiceprint& voiceprint : keys.slot->voiceprints) {
      // A voiceprint with neither a single vector nor a list of them is not passed to the upgrade.
      if (!voiceprint.vector.empty() || !voiceprint.vectors.empty()) upgrade(voiceprint);
    }
  }
  return vault::save_vault_keys(profile, vault);
}

}  // namespace tavik::migrations
