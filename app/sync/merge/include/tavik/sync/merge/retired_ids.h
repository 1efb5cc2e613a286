#pragma once
// After tags, contacts or voices were merged or deleted, the records that
// still hold the retired ids follow them: session metas (tag memberships,
// speakers' contact links) and workflow conditions for tags and contacts,
// the vault's voiceprints' contact links for contacts, session manifests'
// voiceprint ids for voices.
// Which id survives was settled when the IdChanges were made; this only
// follows them.
//
// A session that cannot follow is logged and left for later; only a failure
// of a profile-level file or a locked vault is returned. Writes are made as
// the pass goes, so a failure leaves the steps before it done.
//
// Thread contract: blocking file work on the caller's worker. Session metas
// are rewritten under the session meta lock, manifests through the
// session store's locked read-change-write, the vault's content under its
// keys lock (never held across sealing). The caller holds none of them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tavik/commands/workflow_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/merge/id_changes.h"
#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

// The shared record kinds, in their wire order.
enum class RecordKind : std::uint8_t { Tags = 0, Contacts = 1, Voices = 2, SessionMeta = 3 };

// Deleted ids with their deletion times (IdChanges::removed).
using RemovedIds = std::map<std::string, std::int64_t>;

// Follows one kind's id changes across the profile. `vault` may be null:
// then the voiceprints keep their contact links. Errors: VaultLocked (the
// contacts kind with a locked vault), those of the workflows file and of
// the vault save.
std::expected<void, foundation::AppError> propagate_retired_ids(const std::filesystem::path& profile,
                                                                vault::VaultState* vault, RecordKind kind,
                                                                const IdChanges& changes);

// Deletes the voiceprints linked to a deleted contact, each leaving a voice
// deletion mark, and saves the vault when one went. Errors: VaultLocked,
// those of the vault save.
std::expected<void, foundation::AppError> drop_voiceprints_of_removed_contacts(const std::filesystem::path& profile,
                                                                               vault::VaultState& vault,
                                                                               const RemovedIds& removed);

// Takes the voiceprints of deleted contacts out of the keys (the others
// keep their order) and marks each deleted at the later of the contact's
// deletion and the voiceprint's last change (its update, else creation,
// and its samples), so a phone's older copy does not bring it back.
void prune_voiceprints_of_contacts(vault::DecryptedKeys& keys, const RemovedIds& removed);

// Points a workflow condition tree's tag and contact conditions at the
// survivors of merged ids; true when something changed. A condition naming
// a deleted id keeps it (the workflow then matches nothing, visibly).
bool retarget_condition(commands::ConditionNode& node, const IdChanges& tags, const IdChanges& contacts);

// The same over every workflow of workflows.json, in one locked
// read-change-write; the file is written only when a condition changed.
std::expected<void, foundation::AppError> retarget_workflow_conditions(const std::filesystem::path& profile,
                                                                       const IdChanges& tags,
                                                                       const IdChanges& contacts);

}  // namespace tavik::sync
