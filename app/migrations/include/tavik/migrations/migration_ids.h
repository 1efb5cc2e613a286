#pragma once
// The ids of the profile's migrations. A profile-wide id is a fixed text; a
// per-machine id is a fixed prefix ending in "-" followed by the computer's
// raw host name, so the migration runs once on every computer that opens
// the profile.
//
// Thread contract: any thread; the host name is read afresh at every call.

#include <string>
#include <string_view>

namespace tavik::migrations::ids {

// Inline, in the order a run takes them.
inline constexpr std::string_view VAULT_TAGS_OUT = "2026-05-vault-v3-tags-out";
inline constexpr std::string_view CONTACTS_FROM_VOICEPRINTS = "2026-07-contacts-from-voiceprints";
inline constexpr std::string_view PURGE_REMOVED_PROVIDERS = "2026-07-purge-removed-providers";
inline constexpr std::string_view INTEGRATION_HISTORY_JSONL = "2026-08-integration-history-jsonl";
inline constexpr std::string_view TAG_USE_COUNTS_ZERO = "2026-09-tag-use-counts-zero";
inline constexpr std::string_view VOICE_SAMPLES = "2026-09-voice-samples";
inline constexpr std::string_view DIARIZED_SESSIONS_GET_A_RUN = "2026-09-diarized-sessions-get-a-run";
inline constexpr std::string_view META_SPEAKER_MAPS = "2026-09-meta-speaker-maps";
inline constexpr std::string_view TABLE_NAMES_TO_META = "2026-09-table-names-to-meta";
inline constexpr std::string_view PARAKEET_MODELS_OUT = "2026-10-parakeet-models-out";
inline constexpr std::string_view MIC_ID_TO_KEY = "2026-08-mic-id-to-key-";              // + host
inline constexpr std::string_view ASR_PARAKEET_OUT = "2026-10-asr-parakeet-out-";        // + host
inline constexpr std::string_view DIARIZER_OUT = "2026-10-diarizer-out-";                // + host
inline constexpr std::string_view FAINT_MARKER_OUT = "2026-10-faint-marker-out-";        // + host
inline constexpr std::string_view DIARIZER_BY_MACHINE_OUT = "2026-10-diarizer-by-machine-out";
inline constexpr std::string_view INBOX_BY_DEVICE = "2026-09-inbox-by-device-";          // + host
inline constexpr std::string_view INBOX_RECORDS = "2026-09-inbox-records-";              // + host

// On background threads, in the order a run hands them over.
inline constexpr std::string_view SPEECH_LEVELS_BACKFILL = "2026-07-speech-levels-backfill";
inline constexpr std::string_view SAMPLE_TRUE_TIMELINE = "2026-10-sample-true-timeline-";  // + host
inline constexpr std::string_view PHONE_CHUNKS_TO_WAV = "2026-09-phone-chunks-to-wav";
inline constexpr std::string_view TRANSCRIPTS_REGROUP_BY_SENTENCE = "2026-10-transcripts-regroup-by-sentence";
inline constexpr std::string_view SEAL_SESSIONS = "2026-11-seal-sessions";
// The same regrouping once more, for transcript.md files laid out before a
// paragraph ended at the other side's turn and at a long pause.
inline constexpr std::string_view TRANSCRIPTS_REGROUP_BY_TURN = "2026-12-transcripts-regroup-by-turn";

inline constexpr std::string_view UNKNOWN_MACHINE = "unknown-machine";

// The host name exactly as the system reports it (case and characters
// kept), or "unknown-machine" when there is none or it is not UTF-8. Not the
// sanitized machine id that names per-machine files.
std::string migration_host_name();

// A per-machine id: the prefix followed by the host name.
std::string per_machine_id(std::string_view prefix, std::string_view host);

}  // namespace tavik::migrations::ids
