/*
 * Reads, creates and changes a session's manifest, and turns the failures of the recording layer
 * into the store's own errors. Changes go through update_manifest as a callback on the manifest,
 * so slow work such as counting WAV frames is done beforehand and only its results are applied
 * inside. Chunks are matched again by index there, because the manifest may have changed in
 * between. Wherever open chunks and open segments are closed together, the chunks come first,
 * since a segment takes its end from a chunk.
 */
#include "tavik/session_store/manifest_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "tavik/base/log.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::session_store {

namespace {

using recording::ChunkManifest;
using recording::SessionManifest;

std::filesystem::path manifest_path(const std::filesystem::path& folder) { return folder / MANIFEST_FILE; }

// Samples to whole seconds, half a second rounding up; a rate of 0 counts
// as 1.
std::int64_t seconds_of(std::uint64_t samples, std::uint32_t sample_rate) {
  // At a rate of 48000, 72000 samples give (72000 + 24000) / 48000 = 2 seconds, and 71999 give 1.
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  return static_cast<std::int64_t>((samples + rate / 2) / rate);
}

// The later modification time of the chunk's two track files, when one
// can be read and lies after 1970.
std::optional<std::int64_t> latest_track_time(const std::filesystem::path& folder, const ChunkManifest& chunk) {
  std::optional<std::int64_t> latest;
  for (const std::filesystem::path* relative : {&chunk.mic_wav_relative, &chunk.system_wav_relative}) {
    if (relative->empty()) continue;
    struct stat st {};
    // stat follows links, so the time is that of the audio file itself. A track that is missing or
    // has no usable time is passed over, leaving the other to answer.
    if (::stat(resolve_session_path(folder, *relative).c_str(), &st) != 0 || st.st_mtim.tv_sec <= 0) continue;
    latest = std::max(latest.value_or(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_sec));
  }
  return latest;
}

// Sets the chunk's sample count, its duration when missing or off by more
// than a second, and a missing end; true when anything changed.
bool correct_chunk_timing(ChunkManifest& chunk, std::uint64_t samples, std::uint32_t sample_rate) {
  bool changed = false;
  const auto seconds = static_cast<std::uint64_t>(seconds_of(samples, sample_rate));
  if (chunk.audio_samples != samples) {
    chunk.audio_samples = samples;
    changed = true;
  }
  const auto stored = chunk.duration_seconds;
  // The larger value is always the one subtracted from, because an unsigned difference would wrap.
  // For a counted 10 seconds a stored 11 stays, while 12 is replaced by 10.
  if (!stored || (*stored > seconds ? *stored - seconds : seconds - *stored) > 1) {
    chunk.duration_seconds = seconds;
    changed = true;
  }
  if (!chunk.ended_at_unix_seconds) {
    // The duration is certain to be set by now, either kept or just written. The end follows that
    // value, so a tolerated 11 against a counted 10 gives start + 11.
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + static_cast<std::int64_t>(*chunk.duration_seconds);
    changed = true;
  }
  return changed;
}

// What was measured for one open chunk, carried into the update callback. The index finds the
// entry again; samples stays empty when no track could be counted and the end was taken from file
// times.
struct Closing {
  std::uint32_t index = 0;
  std::int64_t end = 0;
  std::optional<std::uint64_t> samples;
};

void close_open_segments(SessionManifest& manifest, bool fallback_allowed, std::int64_t fallback_end) {
  for (recording::RecordingSegment& segment : manifest.recording_segments) {
    if (segment.stopped_at_unix_seconds) continue;
    const ChunkManifest* last = nullptr;
    for (const ChunkManifest& chunk : manifest.chunks) {
      // Picks the chunk with the highest index at or after the segment's first one, whatever the
      // order of the list; among equal indexes the later entry wins.
      if (chunk.index >= segment.first_chunk_index && (!last || chunk.index >= last->index)) last = &chunk;
    }
    if (last) {
      // Uses the chunk's start if it has no end, which can happen when the chunk was added after
      // the closings were measured.
      segment.stopped_at_unix_seconds = last->ended_at_unix_seconds.value_or(last->started_at_unix_seconds);
      segment.last_chunk_index = last->index;
    } else {
      // Without chunks, the fallback counts only if it does not lie before the segment's start;
      // otherwise the segment closes with length zero. last_chunk_index is left as it was, since
      // there is no chunk to name.
      const bool use_fallback = fallback_allowed && fallback_end >= segment.started_at_unix_seconds;
      segment.stopped_at_unix_seconds = use_fallback ? fallback_end : segment.started_at_unix_seconds;
    }
  }
}

}  // namespace

// The manifest code below the store reports its failures as finished
// texts; they become the store's error with the same text.
RecordingError from_manifest_error(const std::filesystem::path& folder, const recording::ManifestError& error) {
  // Cuts off a prefix the lower layer already put in front of its text, so that it does not appear
  // twice in the store's error. A text without the prefix passes whole.
  auto after = [&](std::string_view prefix) {
    return std::string_view(error.message).starts_with(prefix) ? error.message.substr(prefix.size()) : error.message;
  };
  switch (error.kind) {
    case recording::ManifestError::Kind::SessionNotFound: return RecordingError::session_dir_not_found(folder);
    case recording::ManifestError::Kind::Decode: return RecordingError::json(after("manifest decode/encode error: "));
    case recording::ManifestError::Kind::Io: break;
  }
  const std::filesystem::path path = manifest_path(folder);
  // The lower layer's failure is passed on as text, so the error carries the general code io_error
  // rather than a specific one.
  return RecordingError::io(path,
                            base::IoError::custom(std::errc::io_error, after("io error at " + path.string() + ": ")));
}

std::int64_t now_unix_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return std::max<std::int64_t>(seconds, 0);
}

RecordingResult<SessionFolder> read_manifest(const std::filesystem::path& folder) {
  auto loaded = recording::read_manifest(folder);
  if (!loaded) return std::unexpected(from_manifest_error(folder, loaded.error()));
  return std::move(*loaded);
}

// For callers that can do without a manifest: the reason for a failure is dropped, so a missing
// file and a damaged one look the same.
std::optional<SessionManifest> read_manifest_or_none(const std::filesystem::path& folder) {
  auto loaded = recording::read_manifest(folder);
  if (!loaded) return std::nullopt;
  return std::move(loaded->manifest);
}

RecordingResult<std::string> encode_manifest(const SessionManifest& manifest) {
  auto encoded = recording::encode_manifest(manifest);
  if (!encoded) return std::unexpected(RecordingError::json(encoded.error().to_string()));
  return std::move(*encoded);
}

RecordingResult<void> update_manifest(SessionFolder& session, const ManifestChange& change) {
  auto updated = recording::update_manifest(session, change);
  if (!updated) return std::unexpected(from_manifest_error(session.folder, updated.error()));
  return {};
}

RecordingResult<SessionManifest> update_manifest_at(const std::filesystem::path& folder, const ManifestChange& change) {
  // The empty manifest is only a placeholder; the update fills it from the folder, and the caller
  // gets the manifest as changed.
  SessionFolder session{.manifest = {}, .folder = folder};
  TRY(session_store::update_manifest(session, change));
  return std::move(session.manifest);
}

RecordingResult<void> write_manifest(const SessionFolder& session, std::string_view encoded) {
  auto written = recording::write_manifest(session.folder, encoded);
  if (!written) return std::unexpected(from_manifest_error(session.folder, written.error()));
  return {};
}

RecordingResult<SessionFolder> create_session_dir(const std::filesystem::path& folder, SessionManifest manifest) {
  std::error_code ec;
  // The status is read without following links, so a dangling link at this path also counts as
  // existing and is not written through.
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    return std::unexpected(RecordingError::session_dir_exists(folder));
  }
  // Creating the chunks folder creates the session folder above it in the same call, and both must
  // exist before the manifest is written.
  if (auto created = syncsafe::syncsafe_create_dir_all(folder / CHUNKS_FOLDER); !created) {
    return std::unexpected(RecordingError::io(folder, std::move(created).error()));
  }
  SessionFolder session{.manifest = std::move(manifest), .folder = folder};
  // The namespace is spelled out because SessionManifest belongs to recording, so an unqualified
  // call would also find recording::encode_manifest through its argument.
  const std::string encoded = TRY(session_store::encode_manifest(session.manifest));
  TRY(write_manifest(session, encoded));
  return session;
}

// Opens a new segment and returns the index its first chunk must get. Only the manifest in memory
// changes; storing it is left to the caller.
std::uint32_t begin_recording_segment(SessionManifest& manifest, std::int64_t now_unix_seconds) {
  std::uint32_t first = 1;
  for (const recording::RecordingSegment& segment : manifest.recording_segments) {
    // Segments that ended at chunks 3 and 5 make the next one start at 6. A segment without a last
    // index adds nothing, and with none at all numbering starts at 1.
    if (segment.last_chunk_index) first = std::max(first, *segment.last_chunk_index + 1);
  }
  recording::RecordingSegment segment;
  segment.started_at_unix_seconds = now_unix_seconds;
  segment.first_chunk_index = first;
  manifest.recording_segments.push_back(std::move(segment));
  return first;
}

// Clears both end and duration, so the chunk counts as open again and finish_manifest or
// close_interrupted_manifest will set them anew. The sample count stays. A manifest without chunks
// is left as it is.
RecordingResult<void> reopen_last_chunk(SessionFolder& session) {
  return session_store::update_manifest(session, [](SessionManifest& manifest) {
    if (manifest.chunks.empty()) return;
    manifest.chunks.back().ended_at_unix_seconds.reset();
    manifest.chunks.back().duration_seconds.reset();
  });
}

// Gives an end to the chunks and segments that a broken-off recording left open. It returns false
// without writing when nothing is open, so a second call on a closed manifest changes nothing.
RecordingResult<bool> close_interrupted_manifest(SessionFolder& session, bool fallback_allowed,
                                                 std::int64_t fallback_end_unix_seconds) {
  std::vector<Closing> closings;
  for (const ChunkManifest& chunk : session.manifest.chunks) {
    if (chunk.ended_at_unix_seconds) continue;
    Closing closing{.index = chunk.index, .end = 0, .samples = std::nullopt};
    if (const auto samples = chunk_sample_count(session.folder, chunk)) {
      // A chunk started at 1000 with 480000 samples at 16000 Hz lasts 30 seconds and ends at 1030.
      closing.end = chunk.started_at_unix_seconds + seconds_of(*samples, session.manifest.sample_rate);
      closing.samples = *samples;
    } else {
      // When no track can be counted, the last modification of the audio files stands in for the
      // end. The chunk's own start is the lower bound, so a file time before it cannot give an end
      // before the start.
      closing.end = std::max(chunk.started_at_unix_seconds,
                             latest_track_time(session.folder, chunk).value_or(chunk.started_at_unix_seconds));
    }
    closings.push_back(closing);
  }
  const bool any_open_segment =
      std::any_of(session.manifest.recording_segments.begin(), session.manifest.recording_segments.end(),
                  [](const auto& segment) { return !segment.stopped_at_unix_seconds; });
  if (closings.empty() && !any_open_segment) return false;

  TRY(session_store::update_manifest(session, [&](SessionManifest& manifest) {
    for (const Closing& closing : closings) {
      const auto entry = std::find_if(manifest.chunks.begin(), manifest.chunks.end(),
                                      [&](const ChunkManifest& chunk) { return chunk.index == closing.index; });
      // The chunk may be gone from the manifest by the time the update runs; its measurement is
      // then dropped.
      if (entry == manifest.chunks.end()) continue;
      entry->ended_at_unix_seconds = closing.end;
      // The start is read from the entry being changed and may differ from the one measured, so a
      // negative difference is raised to 0 before the unsigned conversion would turn it into a
      // huge number.
      entry->duration_seconds =
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, closing.end - entry->started_at_unix_seconds));
      // A sample count already stored survives when the files could not be counted.
      if (closing.samples) entry->audio_samples = closing.samples;
    }
    // Must follow the loop above, because the segments take their ends from the chunks just
    // closed.
    close_open_segments(manifest, fallback_allowed, fallback_end_unix_seconds);
  }));
  return true;
}

RecordingResult<void> finish_manifest(SessionFolder& session, bool interrupted) {
  // Read once, so that all entries closed by this call share the same moment.
  const std::int64_t now = now_unix_seconds();
  TRY(session_store::update_manifest(session, [&](SessionManifest& manifest) {
    // A session finished a second time keeps its first finalization time, while the interrupted
    // flag takes the newest value.
    if (!manifest.finalized_at_unix_seconds) manifest.finalized_at_unix_seconds = now;
    manifest.interrupted = interrupted;
    for (ChunkManifest& chunk : manifest.chunks) {
      if (chunk.ended_at_unix_seconds) continue;
      // A stored duration of 0 is treated like a missing one, and the chunk then ends now.
      const bool has_duration = chunk.duration_seconds && *chunk.duration_seconds != 0;
      chunk.ended_at_unix_seconds =
          has_duration ? chunk.started_at_unix_seconds + static_cast<std::int64_t>(*chunk.duration_seconds) : now;
    }
    for (recording::RecordingSegment& segment : manifest.recording_segments) {
      if (segment.stopped_at_unix_seconds) continue;
      if (manifest.chunks.empty()) {
        segment.stopped_at_unix_seconds = now;
      } else {
        // The last entry in the list has an end by now, thanks to the loop above. Every segment
        // still open gets this chunk as its last one.
        segment.stopped_at_unix_seconds = manifest.chunks.back().ended_at_unix_seconds;
        segment.last_chunk_index = manifest.chunks.back().index;
      }
    }
  }));
  // The live echo-cancelled microphone served only the recording itself.
  remove_live_aec_wav(session.folder, session.manifest.chunks);
  return {};
}

// Failures are only logged and the loop goes on, so one file that cannot be removed holds up
// neither the others nor the finishing of the session.
void remove_live_aec_wav(const std::filesystem::path& session_folder, const std::vector<ChunkManifest>& chunks) {
  for (const ChunkManifest& chunk : chunks) {
    const std::filesystem::path live = chunk_folder_name(session_folder, chunk.index) / MIC_LIVE_AEC_WAV;
    std::error_code unreadable;
    // Looks at the entry itself, so a link is found even when its target is missing. An absent
    // file is the normal case and is skipped without a log line.
    const auto status = std::filesystem::symlink_status(live, unreadable);
    if (unreadable || !std::filesystem::exists(status)) continue;
    if (auto removed = syncsafe::syncsafe_remove_file(live); !removed) {
      TAVIK_LOG_WARN("recording::live_aec_wav", "live AEC mic: remove {}: {}", live.string(),
                     removed.error().to_string());
    }
  }
}

// Brings sample counts and durations in line with the audio files, and fills in missing ends.
// Chunks whose tracks cannot be counted are left alone.
RecordingResult<void> repair_manifest(SessionFolder& session) {
  // Counted first, without the lock; the corrections are then applied by
  // chunk index to the entries as they are on disk, so members another
  // writer set meanwhile (a denoised file, say) stay.
  std::map<std::uint32_t, std::uint64_t> samples_by_index;
  bool needed = false;
  for (const ChunkManifest& chunk : session.manifest.chunks) {
    // Each index is counted once; a further entry with the same index gets the first one's count
    // in the update.
    if (samples_by_index.contains(chunk.index)) continue;
    const auto samples = chunk_sample_count(session.folder, chunk);
    if (!samples) continue;
    samples_by_index.emplace(chunk.index, *samples);
    // The correction is tried on a copy just to learn whether it would change anything, so the
    // session in memory stays untouched until the update.
    ChunkManifest copy = chunk;
    needed = correct_chunk_timing(copy, *samples, session.manifest.sample_rate) || needed;
  }
  // Without this return a manifest that is already right would be rewritten on each call.
  if (!needed) return {};
  return session_store::update_manifest(session, [&](SessionManifest& manifest) {
    for (ChunkManifest& chunk : manifest.chunks) {
      // Chunks that appeared after the count have no entry here and keep their values.
      if (const auto found = samples_by_index.find(chunk.index); found != samples_by_index.end()) {
        correct_chunk_timing(chunk, found->second, manifest.sample_rate);
      }
    }
  });
}

}  // namespace tavik::session_store
