/*
 * Turns one speaker cluster of a session into a voice sample and files it under a person. The body
 * computes an embedding from the session folder, makes sure a contact exists, and hands a prepared
 * entry to the vault step, which either creates a voice or merges the person's existing ones. It
 * then looks up the resulting voice id and writes it with the contact id into the manifest, and
 * lastly sets the speaker's name in the session. The same person rule decides both the merge and
 * the lookup, so the two agree on which voice is meant.
 */
#include "voiceprint_enrolment.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/diarization/voice_enrolment.h"
#include "tavik/editing/diarize_app_error.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings.h"
#include "tavik/library/contact_store.h"
#include "tavik/recording/manifest_changes.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint_store.h"
#include "voiceprint_bodies.h"

namespace tavik::shell {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// The root locale keeps the result independent of the system language: "I" becomes "i" even on a
// Turkish system, where local rules would give a dotless letter. Names compared on different
// machines therefore match alike.
std::string lower_cased(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<std::string> trimmed_text_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_white(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

AppError store_error(const session_store::RecordingError& error) { return AppError::recording(error.to_string()); }

}  // namespace

// Email and allow_mixed are marked as defaulted and may be left out; they then keep the struct's
// defaults, no email and false.
const json::Record<EnrollFromSpeakerRequest>& json_record(json::Tag<EnrollFromSpeakerRequest>) {
  using R = EnrollFromSpeakerRequest;
  static const json::Record<R> record("EnrollFromSpeakerRequest",
                                      {
                                          json::field<&R::session_id>("session_id"),
                                          json::field<&R::display_name>("display_name"),
                                          json::field<&R::email>("email").defaulted(),
                                          json::field<&R::cluster_id>("cluster_id"),
                                          json::field<&R::allow_mixed>("allow_mixed").defaulted(),
                                      });
  return record;
}

std::string enroll_result_json(const EnrollResult& result) {
  json::Writer writer;
  writer.begin_object();
  writer.key("voiceprint_id");
  writer.string(result.voiceprint_id);
  writer.key("vector_dim");
  writer.u64(result.vector_dim);
  writer.key("samples_ms");
  writer.u64(result.samples_ms);
  writer.end_object();
  return writer.take_text();
}

// Does not trim; the caller must. A name with a trailing space would not equal the stored one, and
// the person would get a second voice.
EnrolPerson enrol_person(std::string_view trimmed_name, const std::optional<std::string>& trimmed_email) {
  EnrolPerson person{lower_cased(trimmed_name), std::nullopt};
  if (trimmed_email) person.email_lower = lower_cased(*trimmed_email);
  return person;
}

// Two people called "Ann" with different emails stay apart. If either side has no email the name
// decides, so a request for "ann" without one matches each stored "Ann", with or without an email.
// The stored text is lower-cased here on each comparison, as the voice keeps its original
// spelling.
bool same_person(const EnrolPerson& person, const vault::Voiceprint& voiceprint) {
  if (person.email_lower && voiceprint.email) return *person.email_lower == lower_cased(*voiceprint.email);
  return person.name_lower == lower_cased(voiceprint.display_name);
}

std::optional<std::string> find_person_voiceprint_id(const EnrolPerson& person,
                                                     const std::vector<vault::Voiceprint>& voiceprints) {
  for (const vault::Voiceprint& voiceprint : voiceprints) {
    if (same_person(person, voiceprint)) return voiceprint.id;
  }
  return std::nullopt;
}

// Works on the keys in memory only: the caller holds the key lock and saves afterwards. When it
// returns, the person has a voice that contains the new sample, the session and the contact id.
void enrol_in_keys(vault::DecryptedKeys& keys, const EnrolPerson& person, const EnrolEntry& entry) {
  auto& voiceprints = keys.voiceprints;
  std::vector<std::size_t> matches;
  // Positions are collected in ascending order; the folding below depends on that.
  for (std::size_t i = 0; i < voiceprints.size(); ++i) {
    if (same_person(person, voiceprints[i])) matches.push_back(i);
  }
  if (matches.empty()) {
    vault::Voiceprint voice;
    voice.id = entry.new_id;
    voice.display_name = entry.display_name;
    voice.email = entry.email;
    voice.samples = {entry.sample};
    // This is the session id of the request, whereas the sample inside may name the session by its
    // id on another device.
    voice.session_ids = {entry.session_id};
    voice.contact_id = entry.contact_id;
    voice.created_at_unix_seconds = entry.now;
    voice.updated_at_unix_seconds = entry.now;
    voiceprints.push_back(std::move(voice));
    return;
  }
  // Highest position first, so the positions still to take stay valid.
  std::vector<vault::Voiceprint> folded;
  // Stops one short of the end, so the first match is kept. With matches 1, 4 and 6 it takes 6,
  // then 4, and leaves 1, whose position no erase has shifted. The early return above guarantees
  // at least one match, without which `it + 1` would be invalid.
  for (auto it = matches.rbegin(); it + 1 != matches.rend(); ++it) {
    folded.push_back(std::move(voiceprints[*it]));
    voiceprints.erase(voiceprints.begin() + static_cast<long>(*it));
  }
  for (const vault::Voiceprint& gone : folded) vault::record_voiceprint_tombstone(keys, gone.id, entry.now);
  // The reference is taken only now, since the erases above would have invalidated an earlier one.
  vault::Voiceprint& kept = voiceprints[matches.front()];
  kept.contact_id = entry.contact_id;
  // Keeps session ids unique, so enrolling from the same session twice does not raise the count
  // shown in the listing.
  const auto add_session = [&kept](const std::string& id) {
    if (std::find(kept.session_ids.begin(), kept.session_ids.end(), id) == kept.session_ids.end()) {
      kept.session_ids.push_back(id);
    }
  };
  for (const vault::Voiceprint& gone : folded) {
    for (const vault::Sample& sample : gone.samples) vault::add_voice_sample(kept.samples, sample);
    for (const std::string& id : gone.session_ids) add_session(id);
  }
  vault::add_voice_sample(kept.samples, entry.sample);
  kept.display_name = entry.display_name;
  // The request names the person as they are now: without an address it
  // clears the one stored.
  kept.email = entry.email;
  kept.updated_at_unix_seconds = entry.now;
  add_session(entry.session_id);
}

// Runs the steps in a fixed order, since each needs the one before: the contact's id goes into the
// voice, and the voice's id goes into the manifest label. Any failing step returns at once.
std::expected<EnrollResult, AppError> enroll_voiceprint_from_speaker_body(foundation::AppState& state,
                                                                          vault::VaultState& vault,
                                                                          const EnrollFromSpeakerRequest& request,
                                                                          bool& session_changed) {
  // Set before the first return, so the caller can read it after any outcome.
  session_changed = false;
  const fs::path profile = state.profile_dir();
  const std::string name(base::trim_unicode_white(request.display_name));
  if (name.empty()) return std::unexpected(AppError::config("display name is required"));
  const std::optional<std::string> email = trimmed_text_or_none(request.email);
  const fs::path folder = foundation::session_dir(profile, request.session_id);
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(request.session_id));
  const float floor = diarization::enrol_voice_floor(foundation::read_settings_body(state).voice_match_tolerance);
  auto embedding = diarization::enrolment_embedding(folder, request.cluster_id, floor, request.allow_mixed);
  if (!embedding) return std::unexpected(editing::to_app_error(embedding.error()));
  // A locked vault refuses before anything is written.
  if (!vault::vault_is_unlocked(vault)) return std::unexpected(AppError::vault_locked());
  const std::string contact_id = TRY(library::ensure_contact(profile, name, email));

  // A system clock set before 1970 would give a negative time; it is held at 0.
  const std::int64_t now = std::max<std::int64_t>(session_store::now_unix_seconds(), 0);
  const vault::SpeakerRef ref = speaker_sample_ref(folder, request.session_id, request.cluster_id);
  // Fields are given in the order of the struct; the empty braces are the sample, filled in just
  // below. The new id is made up front and goes into the vault only when the person has no voice
  // yet.
  EnrolEntry entry{recording::new_meeting_id(), name, email, contact_id, request.session_id, {}, now};
  entry.sample.session = ref.session;
  entry.sample.diarization_id = ref.diarization_id;
  entry.sample.speaker = request.cluster_id;
  // Marks which model produced the vector, so that vectors can later be selected by model.
  entry.sample.model = std::string(vault::CURRENT_EMBEDDING_MODEL);
  entry.sample.v = vault::encode_sample_vector(*embedding);
  entry.sample.at = now;
  const EnrolPerson person = enrol_person(name, email);
  {
    auto keys = vault.lock_keys();
    // Asked again because the vault may have been locked after the earlier check, while the
    // contact was being written.
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    enrol_in_keys(*keys.slot, person, entry);
  }
  TRY(vault::save_vault_keys(profile, vault));
  // Starts as the prepared id and gives way to the id of the person's first voice, which is a
  // different one when the sample went into an existing voice.
  std::string voiceprint_id = entry.new_id;
  {
    // Other writers may have changed the list since: look the person up again.
    auto keys = vault.lock_keys();
    if (keys.slot) {
      if (auto found = find_person_voiceprint_id(person, keys.slot->voiceprints)) voiceprint_id = std::move(*found);
    }
  }

  // Read only now, after the slow embedding and the vault save, so the rewrite starts from the
  // manifest as it is at this point.
  auto session = session_store::read_manifest(folder);
  if (!session) return std::unexpected(store_error(session.error()));
  const recording::EnrolledLabel label{request.cluster_id, name, email, voiceprint_id, contact_id};
  auto labelled = session_store::through_manifest_layer(
      folder, [&] { return recording::rewrite_manifest_for_speakers_2(*session, label); });
  if (!labelled) return std::unexpected(store_error(labelled.error()));
  session_changed = true;
  // A failure here returns an error although voice and label are already stored. Repeating the
  // request finds the person's voice by the same rule and adds to it instead of making another.
  auto named = session_store::set_speaker_name(folder, request.cluster_id, name, contact_id, now);
  if (!named) return std::unexpected(store_error(named.error()));
  // The duration reported is the fixed clip length, not a measurement of this speaker's speech.
  return EnrollResult{voiceprint_id, static_cast<std::uint32_t>(embedding->size()), diarization::ENROL_CLIP_MS};
}

}  // namespace tavik::shell
