#pragma once
// The live diarize pass: while a meeting is recorded, one low-priority
// thread "live-diarize" per recording follows the system track's chunk
// files, runs the segmentation model over them in 2-second polls and
// embeds every turn once it has ended (its first 8 seconds; turns under
// 500 ms are skipped; each key at most once). At stop the finalize
// collects the result through the job table (finalize/live_diarize.h) and
// hands it to diarization, which then neither segments the system track
// nor embeds those turns again. Whenever the result is missing, late or
// stale the finalize gets nothing and diarization does the work itself.
//
//   spawn_live_diarize(session_id, folder);   // at the recording's start
//
// Thread contract: spawn from any thread; the job's calls come from the
// job table's callers. The worker owns all its state; its result leaves
// only through the join.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tavik/voiceprints/live_diarize_result.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::live_names {

// What segmentation found in one finished chunk of the system track.
struct LiveChunkSegments {
  std::vector<voiceprints::TurnSpan> turns{};
  std::vector<voiceprints::TurnSpan> overlaps{};
  std::uint64_t samples = 0;  // samples of the chunk file that were segmented
  bool operator==(const LiveChunkSegments&) const = default;
};

struct LivePassResult {
  voiceprints::TurnEmbeddingCache embeddings{};
  std::map<std::uint32_t, LiveChunkSegments> finished{};
};

// A span of a chunk as (start_ms, length_ms), or none when it is shorter
// than 500 ms or ends before it starts; at most the first 8 seconds.
std::optional<voiceprints::TurnEmbeddingKey> live_span_key(std::uint32_t chunk_index, double start_s, double end_s);

struct LivePassFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> cancel{false};
};

// The pass over a session folder with its models loaded: polls until
// stopped (then reads every chunk to its end and returns) or cancelled
// (nothing). `park` waits up to 2 seconds or until a flag is raised.
std::optional<LivePassResult> run_live_diarize(const std::filesystem::path& session_root, LivePassFlags& flags,
                                               voiceprints::SegmentationModel& segmentation,
                                               voiceprints::EmbeddingModel& encoder,
                                               const std::function<void()>& park);

// True when every chunk the manifest lists whose system file is a 16 kHz
// WAV holds exactly the samples the pass segmented.
bool live_chunks_unchanged(const LivePassResult& result, const std::filesystem::path& session_root);

voiceprints::LiveDiarizeResult live_diarize_input(LivePassResult result);

// Starts the session's pass and registers it in the job table (a pass
// left over for the same session is cancelled first).
void spawn_live_diarize(std::string_view session_id, const std::filesystem::path& session_root);

// How long one park of the worker lasts at most when nothing wakes it.
inline constexpr std::chrono::milliseconds LIVE_PASS_PARK{2000};

// What the worker thread runs: the pass, given the job's flags and the
// park that the job's stop, finish and cancel wake. Its result is what the
// finalize gets.
using LivePassBody =
    std::function<std::optional<LivePassResult>(LivePassFlags& flags, const std::function<void()>& park)>;

// The worker under spawn_live_diarize: starts thread "live-diarize" on
// `body` and registers its job for the session (a job left over for it is
// cancelled first). False when the thread could not start (logged).
bool start_live_pass(std::string_view session_id, LivePassBody body,
                     std::chrono::milliseconds park_limit = LIVE_PASS_PARK);

}  // namespace tavik::live_names
