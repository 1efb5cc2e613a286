#pragma once
// Naming a finished session's speaker clusters from the enrolled voices.
// Every cluster the transcript uses that has no speaker_map entry yet
// (nobody named it, no earlier run matched it) is embedded once from a
// clip of up to 30 s and compared with every voice; each cluster takes at
// most its best voice, and each voice goes to one cluster unless a second
// cluster sounds like the same person as the one holding it.
//
//   std::vector<EnrolledVoice> voices = ...;            // a copy of the vault's list
//   std::vector<std::string> found_in;                  // ids of the voices applied
//   std::uint32_t named = TRY(match_session_voiceprints(folder, id, voices, found_in));
//
// A match writes the manifest's speaker_map entry (voiceprint id, score)
// and the cluster's name in meta.json; remembering the session in the
// voices is the caller's (it owns the vault), from `found_in`, which also
// lists the matches applied before an error.
//
// Thread contract: blocks; takes the speaker-embedding model lock from the
// model load to the end of the run, and the session's manifest and meta
// locks one at a time. Run it as a background job (never the UI thread).
// Logs under "commands::voiceprints".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/diarization/diarize_error.h"
#include "tavik/voiceprints/clustering.h"

namespace tavik::diarization {

// One enrolled voice as matching sees it.
struct EnrolledVoice {
  std::string id;
  std::string display_name;
  std::optional<std::string> email;
  // Its vectors of the current speaker-embedding model; none: never matches.
  std::vector<voiceprints::Embedding> vectors;
  // The person the voice belongs to: a match names the speaker as that
  // contact, so the meeting counts among the person's meetings.
  std::optional<std::string> contact_id;
};

// The transcript's speaker ids (transcript.dedup.json when present, else
// transcript.json) without a speaker_map entry, in order of first
// appearance. No transcript: none. An unreadable manifest labels nothing.
// Errors: Io (transcript unreadable), Config "parse transcript: …".
DiarizeResult<std::vector<std::uint32_t>> unlabelled_session_clusters(const std::filesystem::path& folder);

// The same for finalize's label gate; SessionNotFound(session_id) when the
// folder is not an existing directory.
DiarizeResult<std::vector<std::uint32_t>> label_gate_clusters(const std::filesystem::path& folder,
                                                              std::string_view session_id);

// A cluster's score against one voice.
struct MatchCandidate {
  float score = 0.0f;
  std::uint32_t cluster_id = 0;
  std::size_t voice_index = 0;
  bool operator==(const MatchCandidate&) const = default;
};

// The best score of the voice's vectors against the embedding (dot
// products; a vector of another length scores 0; NaN never wins); the
// lowest finite float when the voice has no vectors.
float voice_score(const std::vector<voiceprints::Embedding>& vectors, const voiceprints::Embedding& embedding);

// The greedy assignment. Candidates are ranked by score (highest first),
// then cluster, then voice; each cluster is decided by its best candidate
// alone. A candidate whose voice is already held is contested: it joins the
// holder when same_voice(holder cluster, contesting cluster) says so, else
// the cluster stays unnamed. Returns the accepted matches: the first
// holders in rank order, then the joined ones. `on_contest` hears every
// contested candidate with its holder and the verdict.
struct ContestVerdict {
  std::uint32_t holder = 0;
  bool joined = false;
};
std::vector<MatchCandidate> assign_voiceprints(
    std::vector<MatchCandidate> candidates,
    const std::function<bool(std::uint32_t holder, std::uint32_t contender)>& same_voice,
    const std::function<void(const MatchCandidate&, const ContestVerdict&)>& on_contest = {});

// Names the unlabelled clusters of the session folder from the voices (see
// above); the number of clusters named. With no voices nothing is read and
// 0 is returned. Errors: SessionNotFound(session_id), those of
// unlabelled_session_clusters, Config "voiceprint model: …", Recording
// (manifest or meta write while applying; earlier matches stay written).
DiarizeResult<std::uint32_t> match_session_voiceprints(const std::filesystem::path& folder,
                                                       std::string_view session_id,
                                                       const std::vector<EnrolledVoice>& voices,
                                                       std::vector<std::string>& found_in);

}  // namespace tavik::diarization
