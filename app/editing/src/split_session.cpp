// split_session_at: what follows the cut becomes a new session, built in a
// stage folder and published together with the shortened old one.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "chunk_audio_cut.h"
#include "cut_commit.h"
#include "cut_files.h"
#include "cut_guard.h"
#include "log_target.h"
#include "stage_copy.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/editing/session_cuts.h"
#include "tavik/editing/session_folder_checks.h"
#include "tavik/finalize/dedup.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using recording::ChunkManifest;
using recording::SessionManifest;
using transcript::SessionTranscript;

namespace {

// The link itself is examined, so a dangling one also takes the name. A path that cannot be
// examined counts as taken too, since only a clear not_found frees it.
bool taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The new session is named by the unix second the cut falls in; a split
// whose second is taken (an earlier split at the same second) is refused.
EditResult<std::string> new_session_id(const fs::path& sessions_root, std::int64_t cut_unix_seconds) {
  std::string id = fmt::format("tavik-{}", cut_unix_seconds);
  if (taken(sessions_root / id)) return std::unexpected(AppError::config(fmt::format("session {} already exists", id)));
  return id;
}

// Subtraction that stops at 0 where unsigned numbers would wrap round.
std::uint64_t minus(std::uint64_t value, std::uint64_t taken_off) { return value > taken_off ? value - taken_off : 0; }

// The part of the cut chunk after the cut, as the first chunk of the new
// session: the same index and file names, its times and counts moved on,
// all at the cut rate.
ChunkManifest tail_chunk(const ChunkManifest& cut_chunk, std::int64_t starts_at, std::uint64_t offset_ms,
                         std::uint32_t rate, const std::vector<TrackCut>& cuts) {
  ChunkManifest tail = cut_chunk;
  std::uint64_t seconds = 0;
  // The longest track sets the length, in whole seconds: 40000 samples at a rate of 16000 count as
  // 2.
  for (const TrackCut& cut : cuts) seconds = std::max<std::uint64_t>(seconds, cut.tail().size() / rate);
  tail.started_at_unix_seconds = starts_at;
  tail.duration_seconds = seconds;
  tail.ended_at_unix_seconds = starts_at + static_cast<std::int64_t>(seconds);
  const std::uint64_t head = samples_before(offset_ms, rate);
  for (std::optional<std::uint64_t>* host_ns : {&tail.mic_host_ns, &tail.system_host_ns}) {
    // Moves the clock on by the length of the head: 32000 samples at 16000 add 2,000,000,000 ns.
    // Multiplying before dividing keeps the fraction of a second, and the product fits 64 bits up
    // to about 18.4 billion samples.
    if (*host_ns) **host_ns += head * 1'000'000'000ULL / rate;
  }
  for (std::optional<std::uint64_t>* count : {&tail.mic_samples, &tail.system_samples, &tail.audio_samples}) {
    // A track that ended before the cut gets 0 samples; a count that was not set stays unset.
    if (*count) **count = minus(**count, head);
  }
  return tail;
}

// Starts from a copy of the old manifest, so a field not set below, such as speaker_map, carries
// over to the new session. The chunks must not be empty, because the first and last of them give
// the recording segment its bounds.
SessionManifest new_manifest(const SessionManifest& loaded, std::string_view new_id, std::int64_t created_at,
                             std::vector<ChunkManifest> chunks) {
  SessionManifest manifest = loaded;
  const ChunkManifest& last = chunks.back();
  // A chunk without an end time counts as ending when it started.
  const std::int64_t end = last.ended_at_unix_seconds.value_or(last.started_at_unix_seconds);
  manifest.session_id = std::string(new_id);
  manifest.created_at_unix_seconds = created_at;
  manifest.finalized_at_unix_seconds = end;
  manifest.title = "Split recording";
  manifest.meeting_id = recording::new_meeting_id();
  manifest.tag_ids.clear();
  manifest.notes_md_relative.reset();
  manifest.attendees.clear();
  manifest.calendar.reset();
  manifest.recording_segments = {recording::RecordingSegment{.started_at_unix_seconds = created_at,
                                                             .stopped_at_unix_seconds = end,
                                                             .first_chunk_index = chunks.front().index,
                                                             .last_chunk_index = last.index,
                                                             .reason = std::nullopt,
                                                             .extra = {}}};
  manifest.sent_integration_ids.clear();
  manifest.cluster_sample_spans.clear();
  manifest.sample_spans_on_audio_timeline = false;
  // Moved last, because the lines above still read the first and last chunk.
  manifest.chunks = std::move(chunks);
  return manifest;
}

// The new session's part of a transcript: its chunks only, the cut chunk's
// segments from the cut on, their times counted from the tail's start.
void keep_tail_transcript(SessionTranscript& document, std::string_view new_id, const std::set<std::uint32_t>& indexes,
                          std::optional<std::uint32_t> cut_index, std::uint32_t cut_ms) {
  document.session_id = std::string(new_id);
  std::erase_if(document.chunks, [&](const auto& chunk) { return !indexes.contains(chunk.chunk_index); });
  // Segment times count from the start of their own chunk, so chunks that move whole need no
  // shift.
  if (!cut_index) return;
  const auto back = [cut_ms](std::uint32_t ms) { return ms > cut_ms ? ms - cut_ms : 0; };
  for (auto& chunk : document.chunks) {
    if (chunk.chunk_index != *cut_index) continue;
    for (auto& track : chunk.tracks) {
      // The start alone decides where a segment belongs. With a cut at 5000, one from 4800 to 6200
      // is left out here as a whole, while one from 5000 to 6200 stays and becomes 0 to 1200.
      std::erase_if(track.segments, [cut_ms](const transcript::Segment& segment) { return segment.start_ms < cut_ms; });
      for (auto& segment : track.segments) {
        segment.start_ms = back(segment.start_ms);
        segment.end_ms = back(segment.end_ms);
        for (auto& word : segment.words) {
          // A word timed before the cut inside a segment that stays is held at 0.
          word.start_ms = back(word.start_ms);
          word.end_ms = back(word.end_ms);
        }
      }
    }
  }
}

EditResult<void> write_new_file(const fs::path& path, std::string_view text) {
  if (auto written = sealfile::write_session_file(path, text); !written) {
    return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), written.error().to_string())));
  }
  return {};
}

// The chunk folders to carry over, each once; a folder inside another one
// that is carried goes with it.
std::vector<fs::path> folders_to_move(const fs::path& folder, const std::vector<ChunkManifest>& after) {
  std::vector<fs::path> folders;
  for (const ChunkManifest& chunk : after) {
    for (fs::path& moved : chunk_folders(folder, chunk)) folders.push_back(std::move(moved));
  }
  // Paths sort component by component, so a folder comes right before everything inside it.
  // Comparing each candidate with the last one kept is therefore enough: a/b, a/b/c, a/d leaves
  // a/b and a/d.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::vector<fs::path> outermost;
  for (fs::path& candidate : folders) {
    if (outermost.empty() || !path_is_within(candidate, outermost.back())) outermost.push_back(std::move(candidate));
  }
  return outermost;
}

// A link to a folder does not count, since the link's own type is looked at.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

}  // namespace

// Everything before commit.commit() is preparation: the new session is written into a stage
// folder, and the old chunk folders are copied and then handed to the commit for removal. Each
// failure on the way returns without calling commit().
std::expected<SplitOutcome, AppError> split_session_at(const EditingHost& host, std::string_view session_id,
                                                       std::uint64_t cut_ms) {
  const CutSession session = TRY(open_for_cut(host, session_id));
  const fs::path& folder = session.folder;
  CutCommit commit(folder, session.sessions_root);
  const auto [loaded, plan] = TRY(plan_cut(commit, folder, session_id, cut_ms));

  // Relies on plan.keep holding at least one chunk. When the cut falls inside a chunk, this is
  // that chunk; otherwise it is the last one kept whole.
  const ChunkManifest& cut_chunk = plan.keep.back();
  // A cut on the start of the last chunk keeps that chunk whole: nothing
  // is left to split off.
  if (!plan.cuts_audio() && plan.after.empty()) {
    return std::unexpected(AppError::config(std::string(NOTHING_AFTER_TEXT)));
  }
  // Whole seconds only: a cut 61500 ms into a chunk that started at 1000 gives 1061. When no audio
  // is cut, the new session starts with the first chunk after the cut.
  const std::int64_t starts_at = plan.cuts_audio() ? cut_chunk.started_at_unix_seconds +
                                                         static_cast<std::int64_t>(plan.offset_ms / 1000)
                                                   : plan.after.front().started_at_unix_seconds;
  // Settled before any audio is read or staged, so a name already taken ends the split early.
  const std::string new_id = TRY(new_session_id(session.sessions_root, starts_at));

  const std::uint32_t rate = cut_rate(loaded);
  const std::vector<TrackCut> cuts = TRY(read_cut_audio(commit, folder, loaded, plan));
  const CutTranscripts transcripts = TRY(read_cut_transcripts(commit, folder));

  const fs::path stage = TRY(commit.stage_folder(session.sessions_root / new_id));
  if (auto made = syncsafe::syncsafe_create_dir_all(stage / "chunks"); !made) {
    return std::unexpected(AppError::io(fmt::format("create {}: {}", stage.string(), made.error().to_string())));
  }
  for (const fs::path& moved : folders_to_move(folder, plan.after)) {
    if (!is_real_folder(moved)) continue;  // its audio is gone already; the record still moves
    // Each folder keeps its place relative to the session folder, because the chunk records move
    // with their paths unchanged.
    TRY(copy_chunk_folder(moved, stage / moved.lexically_relative(folder)));
    commit.remove(moved);
  }

  std::vector<ChunkManifest> chunks;
  if (plan.cuts_audio()) {
    for (const TrackCut& cut : cuts) {
      const fs::path target = stage / cut.relative;
      if (auto made = syncsafe::syncsafe_create_dir_all(target.parent_path()); !made) {
        return std::unexpected(
            AppError::io(fmt::format("create {}: {}", target.parent_path().string(), made.error().to_string())));
      }
      if (auto written = transcript::write_wav_file(target, cut.tail(), rate); !written) {
        return std::unexpected(
            AppError::io(fmt::format("write {}: {}", target.string(), written.error().error.to_string())));
      }
    }
    // The tail goes in front of the later chunks: new_manifest takes the session's bounds from the
    // two ends of this list.
    chunks.push_back(tail_chunk(cut_chunk, starts_at, plan.offset_ms, rate, cuts));
  }
  chunks.insert(chunks.end(), plan.after.begin(), plan.after.end());
  // Counted here because the list is moved away below. A chunk cut in two counts on both sides: of
  // three chunks cut inside the second, two are kept and two moved.
  const std::size_t chunks_moved = chunks.size();
  std::set<std::uint32_t> indexes;
  for (const ChunkManifest& chunk : chunks) indexes.insert(chunk.index);
  const SessionManifest manifest = new_manifest(loaded, new_id, starts_at, std::move(chunks));
  auto encoded = recording::encode_manifest(manifest);
  if (!encoded) return std::unexpected(AppError::config(encoded.error().to_string()));
  TRY(write_new_file(stage / "manifest.json", *encoded));

  // A copy, because prepare_kept_session below still needs the transcripts uncut.
  CutTranscripts tails = transcripts;
  // Capped before the cast, which alone would turn 4294967296 ms into 0 and keep every segment of
  // the cut chunk.
  const std::uint32_t cut_in_chunk_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan.offset_ms, UINT32_MAX));
  for (std::size_t i = 0; i < tails.size(); ++i) {
    if (!tails[i]) continue;
    keep_tail_transcript(*tails[i], new_id, indexes,
                         plan.cuts_audio() ? std::optional(cut_chunk.index) : std::nullopt, cut_in_chunk_ms);
    auto text = transcript::serialize_session_transcript(*tails[i]);
    if (!text) return std::unexpected(AppError::config(text.error().to_string()));
    TRY(write_new_file(stage / TRANSCRIPT_FILES[i], *text));
  }
  // Rendered from the shortened transcripts and the new manifest. A session without a transcript
  // gets no transcript.md.
  if (const auto& best = best_transcript(stage, tails)) {
    TRY(write_new_file(stage / "transcript.md", finalize::transcript_markdown_for(manifest, *best)));
  }

  // Works from the same manifest, plan, audio and transcripts as the new session above, so both
  // halves are cut from one reading of the old one.
  const KeptOutcome kept = TRY(prepare_kept_session(commit, folder, loaded, plan, cuts, transcripts));
  // The log line and the outcome below are reached only when this succeeds.
  TRY(commit.commit());
  TAVIK_LOG_INFO(LOG_TARGET, "split {} at {}ms -> {} ({} chunk(s) moved)", session_id, cut_ms, new_id, chunks_moved);
  return SplitOutcome{.new_session_id = new_id,
                      .chunks_moved = chunks_moved,
                      .chunks_kept = plan.keep.size(),
                      .untrimmed_logs = kept.untrimmed_logs};
}

}  // namespace tavik::editing
