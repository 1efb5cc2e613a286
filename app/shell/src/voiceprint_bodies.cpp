/*
 * Lists, deletes and renames stored voices, and unlinks a session's speaker cluster from its
 * voice. The bodies share the decrypted key slot in the vault state: they lock it for a short
 * block, refuse when the slot is empty, and let the lock go before saving or calling the contact
 * store. Deletion and renaming carry over to the linked contact, while a detach touches the vault
 * first and the session manifest second. Results are JSON text, with the text null where there is
 * nothing to report.
 */
#include "voiceprint_bodies.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/contact_store.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/voice_merge_rules.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::shell {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

AppError no_voiceprint(std::string_view id) { return AppError::config("no voiceprint " + std::string(id)); }

// A writer that failed gives a config error, so half-built JSON never reaches the caller.
VoiceprintAnswer written(json::Writer& writer) {
  auto text = writer.take_result();
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

// Blank text counts as no text: " x " gives "x", while "   " and a missing value both give none. A
// rename therefore clears the stored email when the field is left blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_white(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The voices of contacts being deleted leave the vault, each with its
// tombstone; their ids are added to `removed`.
vault::AppResult<void> remove_contact_voiceprints(const fs::path& profile, vault::VaultState& vault,
                                                  const std::map<std::string, std::int64_t>& contacts,
                                                  std::vector<std::string>& removed) {
  {
    // The lock covers only this block; the save below is handed the whole vault state after it is
    // released.
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    const sync::RemovedContacts gone(contacts.begin(), contacts.end());
    sync::PrunedVoiceprints pruned;
    // The rule's result is negated: a voice is erased when the call returns false. The same call
    // fills `pruned` with the ids and times used for the tombstones, so the erasing has to finish
    // before the loop below.
    std::erase_if(keys.slot->voiceprints, [&](const vault::Voiceprint& voiceprint) {
      return !sync::prune_voiceprint_of_removed_contact(gone, pruned, voiceprint);
    });
    for (const auto& [id, at] : pruned) {
      vault::record_voiceprint_tombstone(*keys.slot, id, at);
      // The list belongs to the caller and may already hold ids, so an id is added only once.
      if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
    }
  }
  return vault::save_vault_keys(profile, vault);
}

VoiceprintAnswer removal_answer(const std::vector<std::string>& voiceprints,
                                const std::optional<std::string>& contact) {
  json::Writer writer;
  writer.begin_object();
  writer.key("removed_voiceprints");
  writer.begin_array();
  for (const std::string& id : voiceprints) writer.string(id);
  writer.end_array();
  writer.key("removed_contact");
  // The key is written even without a contact, as null, so a reader can rely on it being there.
  contact ? writer.string(*contact) : writer.null();
  writer.end_object();
  return written(writer);
}

}  // namespace

// The record is built on the first call and shared after that. Only the email is marked as
// defaulted, so a request may leave it out.
const json::Record<VoiceprintRenameRequest>& json_record(json::Tag<VoiceprintRenameRequest>) {
  using R = VoiceprintRenameRequest;
  static const json::Record<R> record("VoiceprintRenameRequest", {
                                                                     json::field<&R::id>("id"),
                                                                     json::field<&R::display_name>("display_name"),
                                                                     json::field<&R::email>("email").defaulted(),
                                                                 });
  return record;
}

// Enrolment stores this reference in the sample and detaching builds it again to name the sample
// to take out, so both must go through this function. A change to how it is formed would stop a
// detach from matching samples stored earlier.
vault::SpeakerRef speaker_sample_ref(const fs::path& folder, std::string_view session_id, std::uint32_t cluster_id) {
  vault::SpeakerRef ref;
  ref.session = std::string(session_id);
  // The origin's session id replaces the local one only when the origin names both a device and a
  // session; otherwise the local id stays.
  if (const auto origin = sync::read_manifest_origin(folder); origin && !origin->device.empty()) {
    if (!origin->session.empty()) ref.session = origin->session;
  }
  if (auto run = session_store::diarization_run_id(folder); run && *run != "legacy") ref.diarization_id = std::move(*run);
  ref.speaker = cluster_id;
  return ref;
}

VoiceprintAnswer list_voiceprints_body(vault::VaultState& vault) {
  json::Writer writer;
  {
    // The loop reads the vault's own list, so the lock is held until the array is complete.
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    writer.begin_array();
    for (const vault::Voiceprint& voiceprint : keys.slot->voiceprints) {
      // Dimension and sample count cover only the vectors this call returns. A voice without such
      // vectors is still listed, with 0 for both, while its session count still covers all its
      // stored sessions.
      const auto vectors = vault::current_model_vectors(voiceprint);
      writer.begin_object();
      writer.key("id");
      writer.string(voiceprint.id);
      writer.key("display_name");
      writer.string(voiceprint.display_name);
      writer.key("email");
      voiceprint.email ? writer.string(*voiceprint.email) : writer.null();
      writer.key("created_at_unix_seconds");
      writer.i64(voiceprint.created_at_unix_seconds);
      writer.key("session_count");
      writer.u64(voiceprint.session_ids.size());
      writer.key("vector_dim");
      // front() on an empty list is undefined behaviour, hence the explicit 0.
      writer.u64(vectors.empty() ? 0 : vectors.front().size());
      writer.key("sample_count");
      writer.u64(vectors.size());
      writer.end_object();
    }
    writer.end_array();
  }
  return written(writer);
}

// Works in two phases: the first finds the voice and copies its contact id under the lock, the
// second deletes with the lock released. The lock cannot be kept across the phases, because the
// contact path comes back into remove_contact_voiceprints, which locks the keys itself.
VoiceprintAnswer delete_voiceprint_body(const fs::path& profile, vault::VaultState& vault, std::string_view id) {
  const std::int64_t now = now_unix_seconds();
  std::optional<std::string> contact;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    const auto& voiceprints = keys.slot->voiceprints;
    const auto found = std::find_if(voiceprints.begin(), voiceprints.end(),
                                    [&](const vault::Voiceprint& voiceprint) { return voiceprint.id == id; });
    if (found == voiceprints.end()) return std::unexpected(no_voiceprint(id));
    contact = found->contact_id;
  }
  std::vector<std::string> removed;
  if (contact) {
    // The contact store passes the callback the contacts being deleted with their times, and the
    // callback prunes and saves the vault. A callback error, such as a locked vault, is returned
    // to the store. `removed` is filled through the reference, so it is read only after this call
    // succeeds.
    TRY(library::delete_contact(profile, *contact, now, [&](const std::map<std::string, std::int64_t>& contacts) {
      return remove_contact_voiceprints(profile, vault, contacts, removed);
    }));
    return removal_answer(removed, contact);
  }
  // Without a contact just this one voice goes, and the answer carries its id and a null contact.
  TRY(vault::delete_voiceprint_records(profile, vault, id, now));
  removed.emplace_back(id);
  return removal_answer(removed, std::nullopt);
}

// Changes the voice in memory, saves the vault, then renames the linked contact with the same
// name, email and time. A failed save returns before the contact is touched, and a voice without a
// contact ends with the save.
VoiceprintAnswer rename_voiceprint_body(const fs::path& profile, vault::VaultState& vault,
                                        const VoiceprintRenameRequest& request) {
  const std::string name(base::trim_unicode_white(request.display_name));
  if (name.empty()) return std::unexpected(AppError::config("display name is required"));
  const std::optional<std::string> email = trimmed_or_none(request.email);
  const std::int64_t now = now_unix_seconds();
  std::optional<std::string> contact;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& voiceprints = keys.slot->voiceprints;
    const auto found = std::find_if(voiceprints.begin(), voiceprints.end(),
                                    [&](const vault::Voiceprint& voiceprint) { return voiceprint.id == request.id; });
    if (found == voiceprints.end()) return std::unexpected(no_voiceprint(request.id));
    found->display_name = name;
    found->email = email;
    found->updated_at_unix_seconds = now;
    // Copied out because `found` points into the vault's list and must not be used once the lock
    // is gone.
    contact = found->contact_id;
  }
  TRY(vault::save_vault_keys(profile, vault));
  if (contact) TRY(library::rename_contact(profile, *contact, name, email, now));
  return std::string("null");
}

VoiceprintAnswer detach_speaker_voiceprint_body(const fs::path& profile, vault::VaultState& vault,
                                                std::string_view session_id, std::uint32_t cluster_id) {
  const fs::path folder = foundation::session_dir(profile, session_id);
  std::error_code error;
  // The error_code overload does not throw, so a path that cannot be examined is answered as a
  // session not found.
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  auto session = session_store::read_manifest(folder);
  if (!session) return std::unexpected(AppError::recording(session.error().to_string()));

  std::optional<std::string> voiceprint;
  bool linked = false;
  // Several labels may carry the same cluster id, so the loop does not stop at the first; the last
  // voice id seen is the one detached. A label with a match confidence but no voice id also counts
  // as linked: its confidence is cleared below and the vault is left alone.
  for (const recording::SpeakerLabel& label : session->manifest.speaker_map) {
    if (label.cluster_id != cluster_id) continue;
    if (label.voiceprint_id) voiceprint = label.voiceprint_id;
    linked = linked || label.voiceprint_id || label.match_confidence;
  }
  // Detaching a cluster that has no link succeeds and writes nothing, so a repeated request does
  // no harm.
  if (!linked) {
    TAVIK_LOG_DEBUG(log_target::VOICEPRINTS, "detach_speaker_voiceprint: session {} cluster {} had no voiceprint link",
                    session_id, cluster_id);
    return std::string("null");
  }
  // The voice lets go first: with the vault locked nothing changes, and the
  // link a retry needs stays in the manifest.
  if (voiceprint) {
    TRY(vault::detach_voice_samples(profile, vault, *voiceprint, speaker_sample_ref(folder, session_id, cluster_id),
                                    now_unix_seconds()));
  }
  // Clears the voice id and the confidence on each label of the cluster; the other fields of the
  // label stay as they are.
  auto updated = session_store::update_manifest(*session, [cluster_id](recording::SessionManifest& manifest) {
    for (recording::SpeakerLabel& label : manifest.speaker_map) {
      if (label.cluster_id != cluster_id) continue;
      label.voiceprint_id.reset();
      label.match_confidence.reset();
    }
  });
  if (!updated) return std::unexpected(AppError::recording(updated.error().to_string()));
  return std::string("null");
}

}  // namespace tavik::shell
