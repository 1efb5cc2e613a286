#pragma once
// The enrolled voices as the page manages them: their listing, deletion,
// renaming, and the undoing of one session cluster's link to a voice.
// Each body answers with the command's JSON text or an AppError; the
// handlers add the rendering and the event that follow a detach.
//
// Thread contract: the dispatcher's thread; the vault's locks are taken one
// at a time, the contacts lock only inside the contact store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/vault/vault_state.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::shell {

struct VoiceprintRenameRequest {
  std::string id;
  std::string display_name;
  std::optional<std::string> email;
};

const json::Record<VoiceprintRenameRequest>& json_record(json::Tag<VoiceprintRenameRequest>);

using VoiceprintAnswer = std::expected<std::string, foundation::AppError>;

// Which cluster of which diarization run a voice sample of this session
// came from: an imported session is named by its id on the device it came
// from; the run id is left out when none is known or it is "legacy".
vault::SpeakerRef speaker_sample_ref(const std::filesystem::path& folder, std::string_view session_id,
                                     std::uint32_t cluster_id);

VoiceprintAnswer list_voiceprints_body(vault::VaultState& vault);

// A voice linked to a contact goes with that contact, together with the
// contact's other voices; the answer names every voice and the contact
// removed: {"removed_voiceprints": [...], "removed_contact": id or null}.
VoiceprintAnswer delete_voiceprint_body(const std::filesystem::path& profile, vault::VaultState& vault,
                                        std::string_view id);

VoiceprintAnswer rename_voiceprint_body(const std::filesystem::path& profile, vault::VaultState& vault,
                                        const VoiceprintRenameRequest& request);

// The vault is changed and saved before the manifest lets go of the link,
// so a locked vault or a failed save leaves the link for a retry.
VoiceprintAnswer detach_speaker_voiceprint_body(const std::filesystem::path& profile, vault::VaultState& vault,
                                                std::string_view session_id, std::uint32_t cluster_id);

}  // namespace tavik::shell
