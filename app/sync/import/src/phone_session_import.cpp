/*
 * Imports one staged phone session into the library: it opens and checks the manifest, picks the
 * library folder, decodes the audio, and then writes the session and finishes its inbox entry.
 * Reading, choosing the folder and decoding come before the session folder lock is taken;
 * everything from the check for other work on the session to the end runs under it. The digests
 * gathered on the way travel through the decisions to the final inbox step. The first failure ends
 * the import and is returned as an ImportError.
 */
#include "tavik/sync/import/phone_session_import.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <variant>

#include "tavik/crypto/secret.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/json/json.h"
#include "tavik/library/session_folders.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/import/chunk_intake.h"
#include "tavik/sync/import/import_transcript.h"
#include "tavik/sync/import/import_writing.h"
#include "tavik/sync/import/imported_chunk_files.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/import/phone_session_link.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::sync {
namespace {

std::unexpected<ImportError> fail(ImportError error) { return std::unexpected(error); }

// The folder may take this device's session: nothing is there, or a real
// folder whose manifest names this device. A link, a file or an unreadable
// manifest is never written into.
bool folder_belongs_to(const std::filesystem::path& folder, std::string_view device_id) {
  const OriginDevice origin = origin_device_of(folder);
  // An absent origin is not enough by itself: the path must also be empty, so an existing folder,
  // file or link is not taken for a free place.
  if (std::holds_alternative<OriginAbsent>(origin)) return nothing_at(folder);
  const auto* named = std::get_if<std::string>(&origin);
  return named != nullptr && *named == device_id && is_real_folder(folder);
}

// A folder of another phone that may hold this session's audio already.
bool names_a_device(const std::filesystem::path& folder) {
  const OriginDevice origin = origin_device_of(folder);
  const auto* named = std::get_if<std::string>(&origin);
  return named != nullptr && !named->empty();
}

// The first of the folders the phone's session id may have landed in that
// holds exactly this session's audio, chunk by chunk as the intake decodes
// it (one chunk's samples held at a time); none when no folder does. A
// chunk that fails ends the search with its failure.
std::expected<std::optional<std::string>, ImportError> find_reusable_folder(
    const std::filesystem::path& sessions_folder, const OriginMap& origins, const StagedSessionView& view,
    const std::vector<std::string>& audio_names, const std::vector<std::string>& wav_names) {
  std::vector<std::string> candidates;
  const auto consider = [&](const std::string& candidate) {
    if (names_a_device(sessions_folder / candidate)) candidates.push_back(candidate);
  };
  consider(view.session);
  for (const auto& [device, sessions] : origins) {
    if (auto found = sessions.find(view.session); found != sessions.end()) consider(found->second);
  }
  if (candidates.empty()) return std::nullopt;
  // Each candidate starts as a match and is struck out for good at its first differing chunk. With
  // three candidates, if chunk 0 matches the first and third and chunk 1 only the third, the flags
  // end as false, false, true and the third is returned.
  std::vector<bool> same(candidates.size(), true);
  StagedChunkIntake intake(view.inbox_root, view.device_id, view.session, audio_names, view.opening);
  for (std::size_t i = 0; auto chunk = intake.next(); ++i) {
    bool any = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (!same[c]) continue;
      // wav_names runs parallel to audio_names, so the index of the decoded chunk also picks the
      // file to compare. An unreadable file, another sample rate or a single differing sample
      // rules the folder out.
      auto wav = transcript::read_wav_tolerant(sessions_folder / candidates[c] / wav_names[i]);
      same[c] = wav && wav->sample_rate == IMPORT_SAMPLE_RATE && wav->samples == chunk->audio.samples;
      any = any || same[c];
    }
    // With no candidate left, decoding the remaining chunks could not change the answer.
    if (!any) return std::nullopt;
  }
  // The loop ends in the same way after the last chunk and after a failed one. Without this check,
  // a folder compared only in part could be returned as a full match.
  if (intake.failure()) return std::unexpected(*intake.failure());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (same[c]) return candidates[c];
  }
  return std::nullopt;
}

// Decodes the chunks in order and writes each out before the next is
// decoded; the digest of the audio as the phone uploaded it.
std::expected<std::string, ImportError> write_chunks(const StagedSessionView& view,
                                                     const std::vector<std::string>& audio_names,
                                                     const std::vector<std::string>& wav_names,
                                                     ImportedChunkFiles& files) {
  // Has to succeed before the first add.
  if (!files.prepare()) return fail(ImportError::Io);
  StagedChunkIntake intake(view.inbox_root, view.device_id, view.session, audio_names, view.opening);
  for (std::size_t i = 0; auto chunk = intake.next(); ++i) {
    if (!files.add(wav_names[i], chunk->audio.samples)) return fail(ImportError::Io);
  }
  // Tells a finished run from one cut off by a bad chunk, so that no digest is returned for part
  // of the audio.
  if (intake.failure()) return fail(*intake.failure());
  return audio_digest(intake.chunk_digests());
}

// Treats a missing record and a missing key alike, as no value.
std::optional<std::string> value_of(const std::optional<TextMap>& map, const char* key) {
  if (!map) return std::nullopt;
  auto found = map->find(key);
  return found == map->end() ? std::nullopt : std::optional<std::string>(found->second);
}

void edit_manifest(json::Object& manifest, const StagedSessionView& view, const std::string& library_id,
                   const ImportDecisions& decisions, const std::filesystem::path& library_folder,
                   const std::vector<std::string>& audio_names, const std::vector<std::string>& wav_names) {
  manifest["recording_kind"] = json::Value("phone_room");
  manifest["origin_device"] = json::Value(view.device_id);
  manifest["session_id"] = json::Value(library_id);
  // Any value the phone sent is dropped first, so the member exists only when the library id
  // differs from the phone's: a session stored under a minted "tavik-" id keeps its phone id here,
  // one stored under its own id has no such member.
  manifest.erase("origin_session");
  if (library_id != view.session) manifest["origin_session"] = json::Value(view.session);
  manifest["single_local_speaker"] = json::Value(false);
  // The phone's value is never kept. If this import brings neither a transcript nor speakers, the
  // value in the library's current manifest is carried over, so this has to run before that
  // manifest is replaced.
  manifest.erase("diarization_id");
  if (!decisions.transcript && !decisions.speakers) {
    if (auto current = library::read_manifest_in_folder(library_folder); current && current->diarization_id) {
      manifest["diarization_id"] = json::Value(*current->diarization_id);
    }
  }
  if (auto chunks = manifest.find("chunks"); chunks != manifest.end() && chunks->second.is_array()) {
    for (json::Value& chunk : chunks->second.as_array()) {
      if (!chunk.is_object()) continue;
      // Points each chunk at the file the import writes, as in "c/1/a.m4a" becoming "c/1/mic.wav".
      // Matching goes by name and not by position, because audio_names can be shorter than the
      // chunks array.
      auto name = chunk.as_object().find("mic_wav_relative");
      if (name == chunk.as_object().end() || !name->second.is_string()) continue;
      for (std::size_t i = 0; i < audio_names.size(); ++i) {
        if (name->second.as_string() == audio_names[i]) {
          name->second = json::Value(wav_names[i]);
          break;
        }
      }
    }
  }
}

}  // namespace

// Hashes the chunk digests, not the audio itself: "sha256:aa" and "sha256:bb" are joined as "aa",
// a newline and "bb", and that text is digested. The order of the chunks therefore matters. An
// entry of seven characters or fewer adds an empty line, so the others keep their places.
std::string audio_digest(const std::vector<std::string>& file_digests) {
  constexpr std::size_t PREFIX = 7;  // "sha256:"
  std::string joined;
  for (std::size_t i = 0; i < file_digests.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += file_digests[i].size() > PREFIX ? file_digests[i].substr(PREFIX) : std::string();
  }
  return content_digest(crypto::as_bytes(joined));
}

std::expected<std::string, ImportError> import_phone_session(const StagedSessionView& view,
                                                             const std::filesystem::path& sessions_folder) {
  // Comes first because the session id is used to build paths further down.
  if (!is_session_id(view.session)) return fail(ImportError::Unsupported);
  const std::optional<crypto::SecretBytes> staged_manifest = read_staged_file(view, "manifest.json");
  if (!staged_manifest) return fail(ImportError::Missing);
  auto plaintext = open_phone_sealed_file(*staged_manifest, view.opening);
  if (!plaintext) return fail(plaintext.error());
  const std::string_view manifest_text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  // The text is parsed twice: the typed form checks the schema version and feeds the decisions,
  // while the generic form is the one edited and written back.
  auto typed = recording::parse_session_manifest(manifest_text);
  if (!typed || typed->schema_version < 2) return fail(ImportError::Unsupported);
  auto manifest = json::parse(manifest_text);
  if (!manifest || !manifest->is_object()) return fail(ImportError::Unsupported);

  const std::vector<std::string> audio_names = chunk_audio_paths(*manifest);
  if (audio_names.empty()) return fail(ImportError::Unsupported);
  auto wav_names = chunk_wav_names(audio_names);
  if (!wav_names) return fail(wav_names.error());
  // Without a claim the defaults apply, which means no held audio, and so every chunk is decoded.
  const Claim claim = read_claim(view.inbox_root, view.device_id, view.session).value_or(Claim{});

  const OriginMap origins = origin_session_map(sessions_folder);
  const std::string first_id = nested_map_get(origins, view.device_id, view.session);
  const std::filesystem::path first_folder = sessions_folder / first_id;
  const bool folder_ok = folder_belongs_to(first_folder, view.device_id);

  // The audio the claim says is held counts only while this phone's folder
  // still holds a microphone file for every chunk.
  const std::optional<std::string> held = keep_link_if_mics_present(claim.held_audio, folder_ok, first_folder, audio_names);

  std::string library_id = first_id;
  // Held audio is only ever this phone's own folder's.
  if (!folder_ok) {
    // A folder that already holds the same audio is preferred to a new id. An empty result means
    // no match and leads to minting; Io is returned only when no free number is left.
    auto reusable = find_reusable_folder(sessions_folder, origins, view, audio_names, *wav_names);
    if (!reusable) return fail(reusable.error());
    if (!*reusable) *reusable = new_library_session_id(sessions_folder);
    if (!*reusable) return fail(ImportError::Io);
    library_id = std::move(**reusable);
  }

  // Declared outside the branch because the final write gets a pointer to it, so it has to live
  // until then. It stays empty when the held audio is kept, and the pointer is then null.
  std::optional<ImportedChunkFiles> chunks;
  std::string audio;
  if (held) {
    audio = *held;
  } else {
    chunks.emplace(sessions_folder, library_id);
    auto written = write_chunks(view, audio_names, *wav_names, *chunks);
    if (!written) return fail(written.error());
    audio = std::move(*written);
  }

  // The manifest is recorded twice, as uploaded and as plaintext. For a manifest that arrived
  // unsealed the two digests are equal.
  DigestMap digests{{"manifest", content_digest(*staged_manifest)},
                    {"content.manifest", content_digest(*plaintext)},
                    {"audio", audio}};

  // Taken only after decoding, so the slow work does not block other users of the lock, and held
  // until the function returns.
  std::lock_guard lock(finalize::session_folder_lock());
  // A re-import replaces the files of a meeting this desktop may be working
  // on (its finalize, a pass the user asked for, a cut, its recovery): it
  // waits for a later pass until that is done.
  std::optional<finalize::FinalizeSlot> worked_on;
  // A folder that does not exist yet cannot be in use and needs no slot. For an existing one the
  // slot stays in worked_on until return, covering all the writes below.
  if (std::error_code ec; std::filesystem::exists(sessions_folder / library_id, ec)) {
    if (auto slot = finalize::claim_session_for_pass(library_id)) {
      worked_on.emplace(std::move(*slot));
    } else {
      TAVIK_LOG_INFO(log_target::IMPORT, "sync: {} waits: {} is still being processed", view.session, library_id);
      return fail(ImportError::Io);
    }
  }
  const std::optional<TextMap> previous = read_imported_marker(view.inbox_root, view.device_id, library_id);
  // Carries these entries of the earlier record into the new digests, as nothing above fills them
  // in; absent ones are not added.
  for (const char* key : {"rejected.transcript", "rejected.content.transcript", "rejected.speakers",
                          "rejected.content.speakers", "written.transcript"}) {
    if (auto value = value_of(previous, key)) digests[key] = *value;
  }

  // Borrows view and the typed manifest by pointer, so both must outlive the call below.
  ImportInputs inputs{.view = &view,
                      .claim = claim,
                      .previous_transcript = value_of(previous, "transcript"),
                      .previous_content_transcript = value_of(previous, "content.transcript"),
                      .previous_written_transcript = value_of(previous, "written.transcript"),
                      .manifest = &*typed,
                      .library_id = library_id,
                      .sessions_folder = sessions_folder,
                      .now = static_cast<std::int64_t>(std::time(nullptr))};
  auto decisions = decide_imported_inputs(inputs, digests);
  if (!decisions) return fail(decisions.error());

  // Needs the decisions to settle the diarization id, and has to come before they are moved into
  // the files to write.
  edit_manifest(manifest->as_object(), view, library_id, *decisions, sessions_folder / library_id, audio_names,
                *wav_names);
  auto manifest_bytes = json::write(*manifest, json::Style::Pretty);
  if (!manifest_bytes) return fail(ImportError::Io);

  // Asked late and under the lock, so that a session tombstoned while its audio was being decoded
  // is still stopped before it is written to the library.
  if (is_tombstoned(view.inbox_root, view.session, view.device_id)) return fail(ImportError::Entombed);

  ImportedSessionFiles files{.chunks = chunks ? &*chunks : nullptr, .decisions = std::move(*decisions),
                             .manifest = std::move(*manifest_bytes)};
  if (auto written = write_imported_session(sessions_folder, library_id, files); !written) return fail(written.error());
  // Runs only once the library write has succeeded; after a failed write the inbox entry is not
  // finished.
  if (auto finished = finish_inbox_session(view, library_id, digests); !finished) return fail(finished.error());
  return library_id;
}

}  // namespace tavik::sync
