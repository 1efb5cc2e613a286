/*
 * Goes through the session folders and brings each one's stored times onto the audio timeline. For
 * each folder, move_folder completes the chunk records in a copy of the manifest, derives wall
 * offsets and audio placements, and uses the two to map sample windows and chapter starts. The
 * manifest is written last, so after an interruption the missing sample counts and the unset flag
 * still show what is left to do. Waiting folders make the whole run fail, but only after the
 * others have had their turn.
 */
#include "timeline_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "listed_sessions.h"
#include "log_targets.h"
#include "session_sealing.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/library/session_folders.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/chapters.h"
#include "tavik/summarize/hms.h"
#include "tavik/summarize/summary_chapters_file.h"
#include "tavik/summarize/summary_reading.h"
#include "tavik/transcript/transcript_markdown.h"
#include "timeline_map.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using recording::SessionManifest;
// The largest value the 32-bit window bounds can hold; mapped times are computed in 64 bits and
// cut to it.
constexpr std::uint32_t SPAN_CAP = 4294967295U;
constexpr std::uint32_t CHAPTERS_ON_AUDIO = 2;

// Only Waits makes the run fail and so come back later. Skipped is logged as a warning and changes
// neither count.
enum class Outcome : std::uint8_t { Nothing, Moved, Waits, Skipped };
struct TimelineOutcome {
  Outcome outcome = Outcome::Nothing;
  std::string text;  // the reason or the error
};

// A chunk's record as the chunk fix leaves it.
struct ChunkFix {
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> duration_seconds;
  std::optional<std::int64_t> ended_at_unix_seconds;
};

// Fills in what the WAVs tell; true when anything changed.
bool fix_chunks(SessionManifest& manifest, const std::map<std::uint32_t, std::uint64_t>& lengths) {
  // A sample rate of zero would divide by zero below, so it is replaced by 1.
  const std::uint64_t rate = manifest.sample_rate == 0 ? 1 : manifest.sample_rate;
  bool fixed = false;
  for (auto& chunk : manifest.chunks) {
    const auto length = lengths.find(chunk.index);
    if (length == lengths.end()) continue;
    const std::uint64_t n = length->second;
    // Rounds to the nearest second: at a rate of 16000, 40000 samples give (40000 + 8000) / 16000
    // = 3, and 39999 give 2.
    const std::uint64_t seconds = (n + rate / 2) / rate;
    if (chunk.audio_samples != n) {
      chunk.audio_samples = n;
      fixed = true;
    }
    // A stored duration one second off is kept as rounding. With 60 measured, 61 stays and 62 is
    // replaced.
    if (!chunk.duration_seconds ||
        (*chunk.duration_seconds > seconds ? *chunk.duration_seconds - seconds : seconds - *chunk.duration_seconds) >= 2) {
      chunk.duration_seconds = seconds;
      fixed = true;
    }
    if (!chunk.ended_at_unix_seconds) {
      // Relies on the step above, after which the duration is set. The end uses the duration that
      // was kept, which may differ from the measured one by a second.
      chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + static_cast<std::int64_t>(*chunk.duration_seconds);
      fixed = true;
    }
  }
  return fixed;
}

// The larger value comes first because an unsigned subtraction below zero would wrap to a huge
// distance.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The largest move of a chunk between the old and the new offsets, and
// between its wall offset and its new offset.
std::uint64_t largest_shift(const std::map<std::uint32_t, std::uint32_t>& old_offsets,
                            const std::map<std::uint32_t, std::uint32_t>& new_offsets,
                            const std::vector<WallOffset>& wall) {
  std::uint64_t shift = 0;
  for (const auto& [index, start] : new_offsets) {
    const auto old = old_offsets.find(index);
    // A chunk without an old offset is taken to have stood at 0, so its whole new start counts as
    // its move.
    shift = std::max(shift, distance(start, old == old_offsets.end() ? 0 : old->second));
  }
  // Catches chunks whose audio offset did not change but differs from the wall clock: with wall
  // 90000 and both audio offsets at 60000, the shift is 30000.
  for (const WallOffset& entry : wall) {
    if (const auto now = new_offsets.find(entry.index); now != new_offsets.end()) {
      shift = std::max(shift, distance(entry.offset_ms, now->second));
    }
  }
  return shift;
}

// A file that is missing, unreadable or does not parse gives the same empty result, which both
// callers treat as nothing to do.
std::optional<summarize::SessionChapters> read_chapters(const fs::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "chapters.json");
  if (!text) return std::nullopt;
  auto chapters = summarize::parse_session_chapters(*text);
  if (!chapters) return std::nullopt;
  return std::move(*chapters);
}

// Step: chapters.json onto the audio timeline. Error text on a failed write.
std::expected<bool, std::string> move_chapters(const fs::path& folder, const std::vector<WallOffset>& wall,
                                               const std::vector<recording::ChunkPlacement>& audio) {
  auto chapters = read_chapters(folder);
  // The version guard keeps the step from running twice; mapping a start that is already on the
  // audio timeline would move it again.
  if (!chapters || chapters->schema_version >= CHAPTERS_ON_AUDIO) return false;
  for (auto& chapter : chapters->chapters) {
    if (!is_hms(chapter.start_hms)) continue;
    const std::uint64_t wall_ms = std::uint64_t{summarize::parse_hms(chapter.start_hms)} * 1000;
    // The clock form holds whole seconds, so the rest is cut off: 70500 ms becomes "00:01:10".
    chapter.start_hms = format_hms(wall_to_audio(wall_ms, wall, audio));
  }
  // Saved in the same write as the new starts, so the mark and the times cannot come apart. It is
  // set even when no start changed.
  chapters->schema_version = CHAPTERS_ON_AUDIO;
  auto text = summarize::serialize_session_chapters(*chapters);
  if (!text) return std::unexpected(text.error().to_string());
  if (auto written = sealfile::write_session_file(folder / "chapters.json", *text); !written) {
    return std::unexpected(written.error().to_string());
  }
  return true;
}

// Step: summary.json's chapter starts in line with chapters.json.
std::expected<bool, std::string> align_summary(const fs::path& folder) {
  // Reads the chapters from disk again instead of taking them from move_chapters, so a summary
  // left behind by an interrupted run is still brought in line.
  const auto chapters = read_chapters(folder);
  if (!chapters || chapters->schema_version < CHAPTERS_ON_AUDIO) return false;
  auto text = sealfile::read_session_file_text(folder / "summary.json");
  if (!text) return false;
  auto summary = summarize::read_session_summary(*text);
  if (!summary || summary->chapters.size() != chapters->chapters.size()) return false;
  bool differs = false;
  for (std::size_t i = 0; i < summary->chapters.size(); ++i) {
    // Starts are paired by position, which holds only if both files list the same chapters. One
    // differing title leaves the summary alone, so the loop goes on after a difference in time to
    // check the remaining titles.
    if (summary->chapters[i].title != chapters->chapters[i].title) return false;
    const std::uint64_t start = std::uint64_t{summarize::parse_hms(chapters->chapters[i].start_hms)} * 1000;
    if (summary->chapters[i].start_ms != start) differs = true;
  }
  if (!differs) return false;
  return summarize::write_summary_chapters(folder, chapters->chapters);
}

std::expected<void, std::string> render_transcript(const fs::path& folder,
                                                   const std::map<std::uint32_t, std::uint32_t>& offsets) {
  const auto stored = library::best_transcript_path(folder);
  // A session without a stored transcript has nothing to render, which counts as success.
  if (!stored) return {};
  auto document = finalize::read_transcript_file(*stored);
  if (!document) return std::unexpected(document.error().display());
  transcript::ChunkOffsets chunk_offsets(offsets.begin(), offsets.end());
  const std::string markdown =
      transcript::render_transcript_markdown(*document, chunk_offsets, finalize::session_speaker_names(folder));
  if (auto written = finalize::write_transcript_md(folder, markdown); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

TimelineOutcome move_folder(const fs::path& folder) {
  const auto manifest = session_store::read_manifest_or_none(folder);
  if (!manifest || manifest->schema_version <= 1) return {};
  // Asked before anything is measured or written, so a session still in use is left untouched.
  if (const auto busy = session_busy_reason(folder, *manifest)) return {Outcome::Waits, std::string(*busy)};

  const bool incomplete = std::any_of(manifest->chunks.begin(), manifest->chunks.end(),
                                      [](const auto& chunk) { return !chunk.audio_samples; });
  std::map<std::uint32_t, std::uint64_t> lengths;
  // One missing count is enough to measure all the chunks, so the counts already stored are
  // checked against the audio too. If a single WAV is absent the folder waits, with none of its
  // files changed.
  if (incomplete) {
    for (const auto& chunk : manifest->chunks) {
      const auto n = session_store::chunk_sample_count(folder, chunk);
      if (!n) return {Outcome::Waits, "a chunk WAV is not on disk"};
      lengths[chunk.index] = *n;
    }
  }

  const std::vector<WallOffset> wall = wall_offsets(*manifest);
  // Must come from the manifest as read: these are the offsets before the fix, which largest_shift
  // compares with the new ones.
  const auto old_offsets = recording::audio_timeline_offsets(*manifest);
  SessionManifest fixed = *manifest;
  const bool chunks_fixed = incomplete && fix_chunks(fixed, lengths);
  // Built from the fixed copy, because each chunk's audio start depends on the lengths of the
  // chunks before it.
  const auto audio = recording::sorted_chunk_refs(fixed);

  bool spans_moved = false;
  if (!fixed.sample_spans_on_audio_timeline && !fixed.cluster_sample_spans.empty()) {
    for (auto& cluster : fixed.cluster_sample_spans) {
      for (auto& [start, end] : cluster.windows) {
        const std::uint64_t mapped = wall_to_audio(start, wall, audio);
        // Only the start is mapped and the length is carried over, so a window keeps its duration.
        // With a chunk at wall 90000 and audio 60000, 100000 to 104000 becomes 70000 to 74000. A
        // window whose end lies before its start gets length 0.
        const std::uint64_t length = end >= start ? end - start : 0;
        start = static_cast<std::uint32_t>(std::min<std::uint64_t>(mapped, SPAN_CAP));
        end = static_cast<std::uint32_t>(std::min<std::uint64_t>(mapped + length, SPAN_CAP));
      }
    }
    fixed.sample_spans_on_audio_timeline = true;
    spans_moved = true;
  }

  // Ends the folder at the first failed write. Files written before it keep their new content, and
  // the manifest stays as it was.
  auto skipped = [&](std::string error) { return TimelineOutcome{Outcome::Skipped, std::move(error)}; };
  const auto chapters_moved = move_chapters(folder, wall, audio);
  if (!chapters_moved) return skipped(chapters_moved.error());
  const auto summary_moved = align_summary(folder);
  if (!summary_moved) return skipped(summary_moved.error());

  const auto new_offsets = recording::audio_timeline_offsets(fixed);
  // Both sides are in milliseconds. Smaller shifts do not cause a new transcript.md, and neither
  // does a run that only moved windows or chapters.
  if (chunks_fixed && largest_shift(old_offsets, new_offsets, wall) >= 1000) {
    if (auto rendered = render_transcript(folder, new_offsets); !rendered) return skipped(rendered.error());
  }
  if (chunks_fixed || spans_moved) {
    // On the manifest as it is on disk: only what this migration owns.
    auto written = session_store::update_manifest_at(folder, [&](SessionManifest& m) {
      // Chunks are matched by index, not position, so one that is in the manifest on disk but not
      // in the copy keeps its record.
      for (auto& chunk : m.chunks) {
        const auto done = std::find_if(fixed.chunks.begin(), fixed.chunks.end(),
                                       [&](const auto& c) { return c.index == chunk.index; });
        if (done == fixed.chunks.end() || !chunks_fixed) continue;
        chunk.audio_samples = done->audio_samples;
        chunk.duration_seconds = done->duration_seconds;
        chunk.ended_at_unix_seconds = done->ended_at_unix_seconds;
      }
      // The flag is tested again on the manifest being updated: if its windows are already on the
      // audio timeline, they are not overwritten with this copy.
      if (spans_moved && !m.sample_spans_on_audio_timeline) {
        m.cluster_sample_spans = fixed.cluster_sample_spans;
        m.sample_spans_on_audio_timeline = true;
      }
    });
    if (!written) return skipped(written.error().to_string());
  }
  if (chunks_fixed || spans_moved || *chapters_moved || *summary_moved) return {Outcome::Moved, {}};
  return {};
}

}  // namespace

std::expected<std::uint64_t, AppError> migrate_sample_true_timeline(const fs::path& sessions, std::stop_token stop) {
  const auto folders = TRY(listed_sessions(sessions));
  std::uint64_t waiting = 0;
  std::uint64_t moved = 0;
  for (const fs::path& folder : folders) {
    // Checked between folders only, so a stop never cuts a folder's sequence of writes in half.
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    const TimelineOutcome result = move_folder(folder);
    switch (result.outcome) {
      case Outcome::Nothing: break;
      case Outcome::Moved: ++moved; break;
      case Outcome::Waits:
        TAVIK_LOG_INFO(log_target::MIGRATIONS, "timeline: {} waits: {}", folder.string(), result.text);
        ++waiting;
        break;
      case Outcome::Skipped:
        TAVIK_LOG_WARN(log_target::MIGRATIONS, "timeline: {} skipped: {}", folder.string(), result.text);
        break;
    }
  }
  // Comes after the loop, so one waiting session does not hold back the others. The moved count
  // survives only in the error text here.
  if (waiting > 0) {
    return std::unexpected(AppError::config(
        fmt::format("{} session(s) wait for their audio or their finalize ({} moved)", waiting, moved)));
  }
  return moved;
}

}  // namespace tavik::migrations
