// Chunks of a recording: opening the next one, recording the end of a
// closed one, rotation every chunk length, and the manifest writes they
// share.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "recorder_parts.h"
#include "tavik/base/log.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::recorder {

using audio_engine::ClosedChunk;
using recording::ChunkManifest;
using recording::SessionManifest;

void PendingManifest::apply(SessionManifest& manifest) const {
  std::erase_if(manifest.chunks, [&](const ChunkManifest& c) {
    return std::find(dropped.begin(), dropped.end(), c.index) != dropped.end();
  });
  for (const ChunkManifest& entry : opened) {
    const bool present = std::any_of(manifest.chunks.begin(), manifest.chunks.end(),
                                     [&](const ChunkManifest& c) { return c.index == entry.index; });
    if (!present) manifest.chunks.push_back(entry);
  }
  for (const ClosedEntry& entry : closed) {
    for (ChunkManifest& chunk : manifest.chunks) {
      if (chunk.index == entry.index) entry.apply(chunk);
    }
  }
  for (const auto& change : changes) change(manifest);
}

std::uint64_t recording_ms(const RecorderParts& r) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.started_at);
  return std::max<std::int64_t>(ms.count(), 1);
}

RecordingResult<void> sync_manifest(RecorderParts& r) {
  if (r.pending.empty()) return {};
  auto written = session_store::update_manifest(r.session, [&](SessionManifest& m) { r.pending.apply(m); });
  if (written) {
    r.pending = PendingManifest{};
    return {};
  }
  // The copy in memory always shows what is being recorded, so the next
  // chunk's index follows every chunk already asked for, whether or not
  // manifest.json names it yet.
  r.pending.apply(r.session.manifest);
  r.manifest_retry_at = session_store::now_unix_seconds() + r.limits.manifest_retry.count();
  return std::unexpected(std::move(written).error());
}

RecordingResult<void> change_recorder_manifest(Recorder& recorder, std::function<void(SessionManifest&)> change) {
  RecorderParts& r = recorder.parts();
  r.pending.changes.push_back(std::move(change));
  r.pending.changes.back()(r.session.manifest);
  return sync_manifest(r);
}

RecordingResult<void> rewrite_manifest(RecorderParts& r, const std::function<void(SessionManifest&)>& change) {
  auto written = session_store::update_manifest(r.session, [&](SessionManifest& m) {
    r.pending.apply(m);
    change(m);
  });
  if (!written) return std::unexpected(std::move(written).error());
  r.pending = PendingManifest{};
  return {};
}

namespace {

// Asks the capture engine for the next chunk. Its entry goes into the
// manifest first, so no audio is ever in a chunk the manifest does not
// name, not even after a crash; when that write fails the entry stays
// pending and the chunk is recorded all the same. When the engine cannot
// open the chunk, the entry is taken out again. On success the chunk is
// open in the recorder and the engine, and the answer says what the chunk
// it replaced held.
RecordingResult<std::optional<ClosedChunk>> start_next_chunk(RecorderParts& r) {
  auto next = session_store::next_chunk_folder(r.session);
  if (!next) return std::unexpected(std::move(next).error());
  auto [index, folder] = *next;
  if (index <= r.last_index && r.last_index < std::numeric_limits<std::uint32_t>::max()) {
    // Never reuse a chunk's folder: its files may hold audio.
    index = r.last_index + 1;
    folder = session_store::chunk_folder_name(r.session.folder, index);
    if (auto made = syncsafe::syncsafe_create_dir_all(folder); !made) {
      return std::unexpected(RecordingError::io(folder, std::move(made).error()));
    }
  }
  if (!r.capture) return std::unexpected(RecordingError::worker_gone());

  const std::int64_t now = session_store::now_unix_seconds();
  ChunkManifest entry;
  entry.index = index;
  entry.started_at_unix_seconds = now;
  entry.mic_wav_relative = session_store::chunk_file_relative(index, session_store::MIC_WAV);
  entry.system_wav_relative = session_store::chunk_file_relative(index, session_store::SYSTEM_WAV);
  entry.mic_voice_processed = r.voice_processed && r.voice_processed->load();
  std::erase(r.pending.dropped, index);
  r.pending.opened.push_back(entry);
  r.pending.apply(r.session.manifest);
  (void)sync_manifest(r);

  auto answer = audio_engine::request_open_chunk(r.capture->control(), index, folder / session_store::MIC_WAV,
                                                 folder / session_store::SYSTEM_WAV, r.limits.chunk_answer);
  if (!answer) {
    std::erase_if(r.pending.opened, [&](const ChunkManifest& c) { return c.index == index; });
    r.pending.dropped.push_back(index);
    r.pending.apply(r.session.manifest);
    (void)sync_manifest(r);
    return std::unexpected(RecordingError::audio_engine(answer.error()));
  }
  r.chunk_open = true;
  r.chunk_started_at = now;
  r.last_index = index;
  r.write_failure_reported = false;
  return std::move(*answer);
}

// The end of a closed chunk, pending: what its writers held when they
// closed, or, when the engine did not answer, the counters of the frames
// written into chunk `unanswered_index`.
void record_chunk_end(RecorderParts& r, const std::optional<ClosedChunk>& closed, std::uint32_t unanswered_index) {
  ClosedChunk counts;
  if (closed) {
    counts = *closed;
  } else {
    counts.index = unanswered_index;
    counts.mic_samples = r.mic_stats->samples.load();
    counts.system_samples = r.system_stats->samples.load();
    counts.mic_host_ns = r.mic_stats->host_ns.load();
    counts.system_host_ns = r.system_stats->host_ns.load();
    counts.mic_zero_samples = r.mic_stats->zero_samples.load();
    counts.mic_longest_zero_run = r.mic_stats->longest_zero_run.load();
  }
  const std::int64_t ended_at = session_store::now_unix_seconds();
  const std::uint64_t audio_samples = std::max(counts.mic_samples, counts.system_samples);
  const std::uint64_t rate = r.session.manifest.sample_rate == 0 ? 1 : r.session.manifest.sample_rate;
  const std::uint64_t duration_seconds = (audio_samples + rate / 2) / rate;

  if (counts.mic_samples != 0 && counts.mic_zero_samples * 10 > counts.mic_samples * 9) {
    TAVIK_LOG_WARN(LOG_TARGET,
                   "mic capture was {:.0f}% zero samples this chunk (longest run {} samples of {}) — dead device, or "
                   "an OS voice processor gating a silent mic",
                   static_cast<double>(counts.mic_zero_samples) * 100.0 / static_cast<double>(counts.mic_samples),
                   counts.mic_longest_zero_run, counts.mic_samples);
  }

  r.pending.closed.push_back(PendingManifest::ClosedEntry{
      counts.index, [=](ChunkManifest& chunk) {
        chunk.ended_at_unix_seconds = ended_at;
        chunk.duration_seconds = duration_seconds;
        chunk.audio_samples = audio_samples;
        chunk.mic_host_ns = counts.mic_host_ns == 0 ? std::nullopt : std::optional(counts.mic_host_ns);
        chunk.system_host_ns = counts.system_host_ns == 0 ? std::nullopt : std::optional(counts.system_host_ns);
        chunk.mic_samples = counts.mic_samples;
        chunk.system_samples = counts.system_samples;
        chunk.mic_zero_samples = counts.mic_zero_samples;
        chunk.mic_longest_zero_run = counts.mic_longest_zero_run;
      }});
  r.pending.apply(r.session.manifest);
}

}  // namespace

RecordingResult<void> open_chunk(RecorderParts& r) {
  auto answer = start_next_chunk(r);
  if (!answer) return std::unexpected(std::move(answer).error());
  // A chunk the engine still had open ends here too.
  if (*answer) record_chunk_end(r, *answer, (*answer)->index);
  return sync_manifest(r);
}

RecordingResult<void> close_chunk(RecorderParts& r, const std::optional<ClosedChunk>& closed) {
  record_chunk_end(r, closed, r.last_index);
  return sync_manifest(r);
}

RecordingResult<bool> rotate_chunk_if_due(Recorder& recorder) {
  RecorderParts& r = recorder.parts();
  const std::int64_t now = session_store::now_unix_seconds();
  // A manifest change that could not be written is tried again first; its
  // failure does not hold up the rotation, which keeps chunks short.
  RecordingResult<bool> not_rotated = false;
  if (!r.pending.empty() && now >= r.manifest_retry_at) {
    if (auto synced = sync_manifest(r); !synced) not_rotated = std::unexpected(std::move(synced).error());
  }
  if (r.state != RecorderState::Recording || !r.chunk_open) return not_rotated;
  const std::int64_t elapsed = now - r.chunk_started_at;
  if (elapsed < r.limits.chunk_length.count()) return not_rotated;
  if (now < r.rotation_retry_at) return not_rotated;

  // The engine swaps the files of both tracks in one step, so the old
  // chunk is written until the new one takes over; a failed open leaves it
  // open and untouched, and it is tried again after the retry delay.
  const std::uint32_t old_index = r.last_index;
  auto answer = start_next_chunk(r);
  if (!answer) {
    r.rotation_retry_at = now + r.limits.rotation_retry.count();
    return std::unexpected(std::move(answer).error());
  }
  record_chunk_end(r, *answer, old_index);
  TAVIK_LOG_INFO(LOG_TARGET, "chunk rotated after {}s (interval {}s)", std::max<std::int64_t>(elapsed, 0),
                 r.limits.chunk_length.count());
  if (auto synced = sync_manifest(r); !synced) return std::unexpected(std::move(synced).error());
  return true;
}

}  // namespace tavik::recorder
