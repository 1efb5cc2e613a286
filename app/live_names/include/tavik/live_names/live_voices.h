#pragma once
// The user's enrolled voices as live speaker naming sees them: each
// voiceprint of the key vault that has embeddings of the speaker encoder's
// model family becomes a LiveVoice with the unit-length centroid of those
// embeddings and a flag for the user's own voice.
//
// Thread contract: the pure functions run on any thread. read_live_names_voices
// blocks on the contacts file and holds the vault's keys lock only while it
// builds the list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/contacts_records.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::live_names {

struct LiveVoice {
  std::string voice_id;         // the voiceprint's id
  std::string display_name;     // the voiceprint's own display name
  std::vector<float> centroid;  // unit length
  bool is_me = false;           // the user's own voice: shown as "Me"
  bool operator==(const LiveVoice&) const = default;
};

// The element-wise sum of the embeddings as long as the first, scaled to
// unit length; none for no embeddings, a zero or not-a-number length, or
// one that is not finite.
std::optional<std::vector<float>> embedding_centroid(const std::vector<std::vector<float>>& embeddings);

// The voice of one voiceprint, or none without a centroid. It is the user's
// own when the linked contact's display name (else the voiceprint's), with
// white space at both ends removed and lower-cased, is "me".
std::optional<LiveVoice> live_voice_from_voiceprint(const vault::Voiceprint& voiceprint,
                                                    const std::vector<commands::Contact>& contacts);

// The voices of the voiceprints that give one, in voiceprint order.
std::vector<LiveVoice> collect_live_voices(const std::vector<vault::Voiceprint>& voiceprints,
                                           const std::vector<commands::Contact>& contacts);

// The voices the read_live_names command names slots after: the profile's
// contacts (an unreadable list counts as empty), then, under the vault's
// keys lock, collect_live_voices over the open vault's voiceprints; empty
// while the vault is locked. Never fails.
std::vector<LiveVoice> read_live_names_voices(const std::filesystem::path& profile, vault::VaultState& vault);

}  // namespace tavik::live_names
