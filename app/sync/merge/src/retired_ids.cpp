/*
 * Carries the ids a merge retired, rewritten to a survivor or removed, into the stored data that
 * refers to them: session metas, session manifests, workflow conditions and the vault's
 * voiceprints. propagate_retired_ids picks the followers by record kind. Failures in session files
 * are only logged, while workflow and vault failures are returned and end the run. Contacts go
 * through metas, workflows and vault in that order, so a failed workflow step leaves the
 * voiceprints untouched.
 */
#include "tavik/sync/merge/retired_ids.h"

#include <algorithm>
#include <mutex>
#include <variant>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/foundation/profile.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/record_changes.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::sync {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

using Result = std::expected<void, AppError>;

std::vector<fs::path> session_folders(const fs::path& profile) {
  // A library that cannot be listed holds no references to follow.
  return library::list_session_folders(foundation::sessions_path(profile)).value_or(std::vector<fs::path>{});
}

void follow_in_metas(const fs::path& profile, RecordKind kind, const IdChanges& changes) {
  // Any kind but Tags is taken as Contacts, which holds because propagate_retired_ids calls this
  // for those two kinds only.
  const auto kind_of_store = kind == RecordKind::Tags ? library::RetiredKind::Tags : library::RetiredKind::Contacts;
  // Every session is still visited when one fails, and each one that fails
  // is named; the failures are not handed on.
  (void)library::follow_retired_ids(profile, kind_of_store, changes.rewrites, removed_id_set(changes),
                                    [](const fs::path& folder, const std::string& error) {
                                      TAVIK_LOG_WARN(log_target::RECORDS,
                                                     "sync: {}/meta.json could not follow the retired ids: {}",
                                                     folder.string(), error);
                                    });
}

void follow_in_manifests(const fs::path& profile, const IdChanges& changes) {
  for (const fs::path& folder : session_folders(profile)) {
    std::error_code ec;
    // The error_code overload does not throw; a folder whose manifest cannot be examined is
    // skipped like one without a manifest.
    if (!fs::is_regular_file(folder / "manifest.json", ec)) continue;  // gone since the listing
    // Every manifest is rendered again in its written form and stored when
    // that text differs from the stored one. The store's locked
    // read-change-write keeps a recording or a finalize writing the same
    // manifest from losing anything.
    auto updated = session_store::update_manifest_at(folder, [&](recording::SessionManifest& manifest) {
      for (recording::SpeakerLabel& label : manifest.speaker_map) {
        if (!label.voiceprint_id) continue;
        // Only rewrites are followed: a label whose voice was removed without a survivor keeps its
        // id.
        const auto survivor = changes.rewrites.find(*label.voiceprint_id);
        if (survivor != changes.rewrites.end()) label.voiceprint_id = survivor->second;
      }
    });
    if (!updated) {
      TAVIK_LOG_WARN(log_target::RECORDS, "sync: {} could not follow the merged voices: {}", folder.string(),
                     updated.error().to_string());
    }
  }
  // One notice after the whole loop, sent even when no manifest changed or some failed.
  library::notify_library_changed();
}

// Points the vault's voiceprints at merged contacts, saves, then drops
// those of deleted contacts.
Result follow_in_voiceprints(const fs::path& profile, vault::VaultState& vault, const IdChanges& changes) {
  {
    // The lock lasts for this block only, because drop_voiceprints_of_removed_contacts takes it
    // again further down.
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    for (vault::Voiceprint& print : keys.slot->voiceprints) {
      if (!print.contact_id) continue;
      const auto survivor = changes.rewrites.find(*print.contact_id);
      if (survivor != changes.rewrites.end()) print.contact_id = survivor->second;
    }
  }
  // The save seals the content held at save time, never an earlier copy.
  TRY(vault::save_vault_keys(profile, vault));
  // The rewrites are stored by now, so an error from here leaves only the removal undone. Removal
  // sees the contact ids after rewriting: a voiceprint moved from contact a to b goes when b was
  // removed, not when a was.
  return drop_voiceprints_of_removed_contacts(profile, vault, changes.removed);
}

bool retarget_children(std::vector<commands::ConditionNode>& children, const IdChanges& tags,
                       const IdChanges& contacts) {
  bool changed = false;
  // The call stands left of the ||, so every child is visited; with the operands swapped, the
  // first change would short-circuit the rest and leave their ids stale.
  for (commands::ConditionNode& child : children) changed = retarget_condition(child, tags, contacts) || changed;
  return changed;
}

// Looks the id up once and does not follow chains: with a to b and b to c in the map, a becomes b.
// The map must therefore name the final survivor directly.
bool retarget_id(std::string& id, const IdChanges& changes) {
  const auto survivor = changes.rewrites.find(id);
  if (survivor == changes.rewrites.end()) return false;
  id = survivor->second;
  return true;
}

}  // namespace

Result propagate_retired_ids(const fs::path& profile, vault::VaultState* vault, RecordKind kind,
                             const IdChanges& changes) {
  if (changes.rewrites.empty() && changes.removed.empty()) return {};
  switch (kind) {
    case RecordKind::SessionMeta: return {};
    case RecordKind::Voices:
      // Removed voices alone need no work, since follow_in_manifests acts on rewrites only.
      if (changes.rewrites.empty()) return {};
      follow_in_manifests(profile, changes);
      return {};
    case RecordKind::Tags:
      follow_in_metas(profile, kind, changes);
      // The empty second set keeps tag rewrites away from contact ids, even where a contact id has
      // the same text as a tag id.
      return retarget_workflow_conditions(profile, changes, IdChanges{});
    case RecordKind::Contacts:
      follow_in_metas(profile, kind, changes);
      if (auto followed = retarget_workflow_conditions(profile, IdChanges{}, changes); !followed) return followed;
      // Without a vault the voiceprints are not visited and the call still succeeds.
      if (vault == nullptr) return {};
      return follow_in_voiceprints(profile, *vault, changes);
  }
  return {};
}

Result drop_voiceprints_of_removed_contacts(const fs::path& profile, vault::VaultState& vault,
                                            const RemovedIds& removed) {
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    // Looks before pruning, so the vault is saved again only when at least one voiceprint goes.
    const bool any = std::any_of(
        keys.slot->voiceprints.begin(), keys.slot->voiceprints.end(),
        [&](const vault::Voiceprint& print) { return print.contact_id && removed.contains(*print.contact_id); });
    if (!any) return {};
    prune_voiceprints_of_contacts(*keys.slot, removed);
  }
  return vault::save_vault_keys(profile, vault);
}

// Erases the matching voiceprints and collects their marks, then records the tombstones once
// erase_if is done, because record_voiceprint_tombstone takes the whole key set and must not meet
// the list halfway through an erase.
void prune_voiceprints_of_contacts(vault::DecryptedKeys& keys, const RemovedIds& removed) {
  std::vector<std::pair<std::string, std::int64_t>> marks;
  std::erase_if(keys.voiceprints, [&](const vault::Voiceprint& print) {
    if (!print.contact_id) return false;
    const auto deleted = removed.find(*print.contact_id);
    if (deleted == removed.end()) return false;
    std::int64_t last_change = print.updated_at_unix_seconds.value_or(print.created_at_unix_seconds);
    for (const vault::Sample& sample : print.samples) last_change = std::max(last_change, sample.at);
    // The tombstone is never older than the voiceprint's last change. For a contact deleted at 100
    // and a newest sample at 120 it is dated 120; dated 100, it would let that sample pass
    // VoiceKind::trim, which drops only samples no later than the tombstone.
    marks.emplace_back(print.id, std::max(deleted->second, last_change));
    return true;
  });
  for (const auto& [id, at] : marks) vault::record_voiceprint_tombstone(keys, id, at);
}

// Walks the condition tree through retarget_children and rewrites ids in place; the result says
// whether any id in the subtree was replaced. Condition types without a branch here stay as they
// are and report false.
bool retarget_condition(commands::ConditionNode& node, const IdChanges& tags, const IdChanges& contacts) {
  return std::visit(
      [&](auto& condition) {
        using Condition = std::decay_t<decltype(condition)>;
        if constexpr (std::is_same_v<Condition, commands::AllCondition> ||
                      std::is_same_v<Condition, commands::AnyCondition>) {
          return retarget_children(condition.children, tags, contacts);
        } else if constexpr (std::is_same_v<Condition, commands::HasTagCondition>) {
          return retarget_id(condition.tag_id, tags);
        } else if constexpr (std::is_same_v<Condition, commands::HasParticipantCondition>) {
          return retarget_id(condition.contact_id, contacts);
        } else {
          return false;
        }
      },
      node.node);
}

Result retarget_workflow_conditions(const fs::path& profile, const IdChanges& tags, const IdChanges& contacts) {
  // Conditions naming a removed id are left alone, so with no rewrites the file is neither locked
  // nor read.
  if (tags.rewrites.empty() && contacts.rewrites.empty()) return {};
  // One read-change-write, so a workflow saved meanwhile is not lost.
  std::lock_guard lock(integrations::workflows_file_lock());
  auto file = integrations::load_workflows(profile);
  if (!file) return std::unexpected(std::move(file).error());
  std::size_t changed = 0;
  for (commands::Workflow& workflow : file->workflows) {
    if (retarget_condition(workflow.condition, tags, contacts)) ++changed;
  }
  // The file is written only when at least one workflow had an id replaced.
  if (changed == 0) return {};
  return integrations::save_workflows(profile, *file);
}

}  // namespace tavik::sync
