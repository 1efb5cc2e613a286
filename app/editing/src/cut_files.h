#pragma once
// What a cut does to the files of the session that stays, prepared in a
// CutCommit: the manifest describes only the kept chunks (the last one
// shortened when the cut falls inside it), the last kept chunk's WAV files
// keep their heads, both transcripts lose what lies after the cut,
// transcript.md is rendered again from what is left, the telemetry words
// and live transcript lines after the cut go, and the files that describe
// the whole recording (the summary, edited or not, chapters, meeting.opus,
// the live speaker overlays) are removed.
//
// Thread contract: any thread; blocking file work.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chunk_audio_cut.h"
#include "cut_commit.h"
#include "cut_plan.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::editing {

struct KeptOutcome {
  std::uint64_t duration_seconds = 0;       // of the kept session, rounded down
  std::vector<std::string> untrimmed_logs;  // line files that stay whole
};

inline constexpr const char* TRANSCRIPT_FILES[] = {"transcript.json", "transcript.dedup.json"};

// The session's two transcripts as TRANSCRIPT_FILES names them, each none
// when it is missing or does not parse (such a file is left as it is).
// Watched by the commit. Io "read {}: {}" for a file that exists and cannot
// be read.
using CutTranscripts = std::array<std::optional<transcript::SessionTranscript>, 2>;
EditResult<CutTranscripts> read_cut_transcripts(CutCommit& commit, const std::filesystem::path& folder);

// The cut session's manifest, watched by the commit, and the plan of the
// cut, checked for paths it cannot handle.
struct PlannedCut {
  recording::SessionManifest loaded;
  CutPlan plan;
};
EditResult<PlannedCut> plan_cut(CutCommit& commit, const std::filesystem::path& folder, std::string_view session_id,
                                std::uint64_t cut_ms);

// The audio of the chunk the cut falls in, cut at the cut rate and watched
// by the commit; nothing when the cut falls on a chunk's start.
EditResult<std::vector<TrackCut>> read_cut_audio(CutCommit& commit, const std::filesystem::path& folder,
                                                 const recording::SessionManifest& loaded, const CutPlan& plan);

// The last kept chunk's record shortened to the part before the cut, its
// sample counts at the cut rate.
void shorten_kept_chunk(recording::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate);

// Prepares every change of the kept session. `plan.keep` is the plan's
// (its last chunk not yet shortened); `cuts` the audio of that chunk.
EditResult<KeptOutcome> prepare_kept_session(CutCommit& commit, const std::filesystem::path& folder,
                                             const recording::SessionManifest& loaded, const CutPlan& plan,
                                             const std::vector<TrackCut>& cuts, CutTranscripts transcripts);

// The transcript transcript.md is rendered from: transcript.dedup.json when
// the folder holds that file, else transcript.json.
const std::optional<transcript::SessionTranscript>& best_transcript(const std::filesystem::path& folder,
                                                                   const CutTranscripts& transcripts);

}  // namespace tavik::editing
