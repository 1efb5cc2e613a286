#pragma once
// A paired phone's copies of the profile's shared records (tags.json,
// contacts.json, voices.json, uploaded into its device inbox) merged into
// the desktop's own: tags.json and contacts.json under their stores'
// locks, the voices into the key vault. Each merge is followed by the
// library following the ids it retired, a merged-index entry telling the
// phone which of its ids to rewrite, and the record's removal from the
// inbox. Times the phone's clock set too far ahead are clamped first.
//
// Thread contract: the sync import worker's thread; blocking file work.
// Store locks are released before the library follows retired ids and
// before any vault lock is taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/merge/record_merge.h"
#include "tavik/sync/voices_file.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

using PhoneMergeResult = std::expected<RedirectMap, foundation::AppError>;

// Each merges the phone's copy into the desktop's, writes it and follows
// the retired ids; the result is the phone's ids that now stand for
// another record. Errors: the store's load or write (Io, Config),
// VaultLocked, the vault save's, the follow-up's.
PhoneMergeResult merge_phone_tags(const std::filesystem::path& profile, vault::VaultState& vault,
                                  const commands::TagsFile& phone);
PhoneMergeResult merge_phone_contacts(const std::filesystem::path& profile, vault::VaultState& vault,
                                      const commands::ContactsFile& phone);
PhoneMergeResult merge_phone_voices(const std::filesystem::path& profile, vault::VaultState& vault,
                                    const VoicesFile& phone);

// Applies the phone's waiting profile records in the order tags, contacts,
// voices; each is tried once and leaves the inbox, merged or not. When a
// merge's file was written but the ids it retired could not all be
// followed (a locked vault, a workflows file that does not read), that
// follow-up is kept beside the record's name and owed: every later pass
// tries it first, and a later merge of the record goes ahead whether it
// succeeds or not (its own follow-up then waits behind it). A merge whose
// follow-up is owed gets no merged-index entry, so the phone sends its copy
// again. True when at least one merged or an owed follow-up was done.
// Never fails: every problem is logged per record.
// `now` is unix seconds.
bool apply_phone_records(const std::filesystem::path& profile, vault::VaultState& vault,
                         const std::filesystem::path& inbox_root, std::string_view device_id,
                         const IdentityX25519Secret& opening, std::int64_t now);

}  // namespace tavik::sync
