/*
 * The work runs in stages that meet in a map from voice id to contact id. The vault keys are
 * locked once to copy out the voices to link and a second time to write the ids found, with the
 * contacts updated in between. The contact list which that update returns then serves to link the
 * speaker labels.
 */
#include "contacts_migration.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavik/base/try.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/vault/vault_files.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

// Holds copies of the fields the contact lookup needs, so nothing refers to the key slot after its
// lock is released.
struct PendingVoice {
  std::string id;
  std::string display_name;
  std::optional<std::string> email;
};

// Labels without a contact get the one their address, else their name,
// matches; failures leave that session for the user to link.
void link_speaker_labels(const fs::path& profile, const std::vector<library::Contact>& contacts) {
  auto folders = library::list_session_folders(foundation::sessions_path(profile));
  if (!folders) return;
  for (const fs::path& folder : *folders) {
    const auto manifest = library::read_manifest_in_folder(folder);
    if (!manifest) continue;
    // Asks first whether at least one label would gain a contact, so that a manifest with nothing
    // to link is not rewritten.
    const bool unlinked = std::any_of(manifest->speaker_map.begin(), manifest->speaker_map.end(), [&](const auto& l) {
      return !l.contact_id && library::find_contact_id(contacts, l.display_name, l.email);
    });
    if (!unlinked) continue;
    (void)session_store::update_manifest_at(folder, [&](recording::SessionManifest& m) {
      for (recording::SpeakerLabel& label : m.speaker_map) {
        // A label linked since the check above keeps its contact.
        if (label.contact_id) continue;
        label.contact_id = library::find_contact_id(contacts, label.display_name, label.email);
      }
    });
  }
}

}  // namespace

std::expected<void, AppError> migrate_contacts_from_voiceprints(const fs::path& profile, vault::VaultState& vault) {
  std::vector<PendingVoice> pending;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    for (const vault::Voiceprint& voice : keys.slot->voiceprints) {
      if (!voice.contact_id) pending.push_back({voice.id, voice.display_name, voice.email});
    }
  }

  std::map<std::string, std::string> contact_of_voice;
  const std::vector<library::Contact> contacts =
      TRY(library::update_contacts(profile, [&](std::vector<library::Contact>& list) {
        for (const PendingVoice& voice : pending) {
          contact_of_voice.insert_or_assign(
              voice.id, library::resolve_contact_id(list, voice.display_name, voice.email,
                                                    session_store::now_unix_seconds()));
        }
      }));

  // With no voice to link the vault is not written, but the labels below are still gone through.
  if (!pending.empty()) {
    {
      auto keys = vault.lock_keys();
      if (!keys.slot) return std::unexpected(AppError::vault_locked());
      for (vault::Voiceprint& voice : keys.slot->voiceprints) {
        // The lock was free in between: a voice linked meanwhile keeps its contact, and one added
        // meanwhile is not in the map and stays as it is.
        if (voice.contact_id) continue;
        if (const auto it = contact_of_voice.find(voice.id); it != contact_of_voice.end()) {
          voice.contact_id = it->second;
        }
      }
    }
    TRY(vault::save_vault_keys(profile, vault));
  }

  link_speaker_labels(profile, contacts);
  return {};
}

}  // namespace tavik::migrations
