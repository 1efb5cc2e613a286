#pragma once
// Enrolling one speaker cluster of a session as a person's voice: the
// request, the same-person rule, the vault step that adds the sample (one
// voice per person: further voices of the person fold into the first,
// each leaving a tombstone), and the whole command body.
//
// Everything that can refuse the request (name, session, speech, model,
// one clear voice, a locked vault) is checked before contacts.json is
// written; after the contact the vault, then the manifest's label, then
// the session meta are written, and a later failure leaves the earlier
// writes in place.
//
// Thread contract: the body blocks (model, files, vault seal); it runs on
// the task pool, never the UI thread. The pure functions run anywhere.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/vault_state.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::shell {

struct EnrollFromSpeakerRequest {
  std::string session_id;
  std::string display_name;
  std::optional<std::string> email;
  std::uint32_t cluster_id = 0;
  bool allow_mixed = false;
};

const json::Record<EnrollFromSpeakerRequest>& json_record(json::Tag<EnrollFromSpeakerRequest>);

struct EnrollResult {
  std::string voiceprint_id;
  std::uint32_t vector_dim = 0;
  std::uint32_t samples_ms = 0;
};

std::string enroll_result_json(const EnrollResult& result);

// The person a request names: its trimmed name and email, lower-cased
// (full Unicode mapping).
struct EnrolPerson {
  std::string name_lower;
  std::optional<std::string> email_lower;
};
EnrolPerson enrol_person(std::string_view trimmed_name, const std::optional<std::string>& trimmed_email);

// Both have an email: the emails equal lower-cased; otherwise the names.
bool same_person(const EnrolPerson& person, const vault::Voiceprint& voiceprint);

// The id of the first voice of the person, in stored order.
std::optional<std::string> find_person_voiceprint_id(const EnrolPerson& person,
                                                     const std::vector<vault::Voiceprint>& voiceprints);

// What the vault step writes into the person's voice.
struct EnrolEntry {
  std::string new_id;  // the id of a voice made for the person
  std::string display_name;
  std::optional<std::string> email;  // none clears a stored email
  std::string contact_id;
  std::string session_id;
  vault::Sample sample;
  std::int64_t now = 0;
};
// Adds the sample to the person's first voice (made when there is none),
// folding every further voice of the person into it (samples, sessions)
// and recording their tombstones.
void enrol_in_keys(vault::DecryptedKeys& keys, const EnrolPerson& person, const EnrolEntry& entry);

// session_changed tells whether the session's manifest took the label, so
// a failure after it still owes the page a render and an event.
std::expected<EnrollResult, foundation::AppError> enroll_voiceprint_from_speaker_body(
    foundation::AppState& state, vault::VaultState& vault, const EnrollFromSpeakerRequest& request, bool& session_changed);

}  // namespace tavik::shell
