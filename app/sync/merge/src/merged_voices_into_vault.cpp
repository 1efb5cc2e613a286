#include "tavik/sync/merge/merged_voices_into_vault.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::sync {

namespace {

// What the desktop alone keeps of the voiceprints that end as one voice.
// Legacy embeddings are not among it: the vault's migration turned them
// into samples when it opened, before any phone could sync.
struct CarryOver {
  std::optional<std::string> email;
  std::vector<std::string> session_ids;
};

}  // namespace

void apply_merged_voices(vault::DecryptedKeys& keys, VoicesFile merged, const RedirectMap& redirects) {
  std::vector<vault::Voiceprint> old = std::exchange(keys.voiceprints, {});
  std::map<std::string, CarryOver> carried;
  for (vault::Voiceprint& voiceprint : old) {
    const auto redirect = redirects.find(voiceprint.id);
    CarryOver& entry = carried[redirect != redirects.end() ? redirect->second : voiceprint.id];
    if (!entry.email) entry.email = std::move(voiceprint.email);
    for (std::string& session : voiceprint.session_ids) {
      if (std::find(entry.session_ids.begin(), entry.session_ids.end(), session) == entry.session_ids.end()) {
        entry.session_ids.push_back(std::move(session));
      }
    }
  }

  keys.voiceprints.reserve(merged.voices.size());
  for (Voice& voice : merged.voices) {
    vault::Voiceprint rebuilt;
    rebuilt.id = std::move(voice.id);
    rebuilt.display_name = std::move(voice.display_name);
    rebuilt.contact_id = std::move(voice.contact_id);
    rebuilt.created_at_unix_seconds = voice.created_at_unix_seconds;
    rebuilt.updated_at_unix_seconds = voice.updated_at_unix_seconds;
    rebuilt.samples = std::move(voice.samples);
    rebuilt.extra = std::move(voice.extra);
    if (const auto entry = carried.find(rebuilt.id); entry != carried.end()) {
      rebuilt.email = std::move(entry->second.email);
      rebuilt.session_ids = std::move(entry->second.session_ids);
      carried.erase(entry);
    }
    keys.voiceprints.push_back(std::move(rebuilt));
  }
  keys.voice_removed = std::move(merged.removed);
  keys.voice_deleted = std::move(merged.deleted);
  keys.voices_extra = std::move(merged.extra);
}

}  // namespace tavik::sync
