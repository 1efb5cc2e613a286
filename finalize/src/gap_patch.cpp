/*
 * Fills the uncovered stretches of a saved transcript by transcribing just those stretches again.
 * Gaps on the session timeline are cut into per-chunk slices, narrowed to the seconds that hold
 * sound, and turned into jobs that a few threads share through one atomic counter. The results go
 * back into the matching chunk and track, and transcript.json is written once at the end. A track
 * that cannot be read costs only its own jobs; a failed decode costs only its window, unless every
 * job fails that way.
 */
#include "tavik/finalize/gap_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "log_targets.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/chunk_transcription.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/energy_gate.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::finalize {
namespace {

// Audio added before and after each active run, cut off at the slice edge. Two runs up to 4000 ms
// apart therefore end up in one window.
constexpr std::uint32_t MARGIN_MS = 2000;
// 16000 Hz over 1000 ms; run_job turns away any other rate, since its sample positions rest on
// this.
constexpr std::uint32_t SAMPLES_PER_MS = 16;
// A microphone second is active when its peak is above this; system
// seconds go by their RMS.
constexpr float MIC_PEAK_DBFS = -60.0f;

// A track file as the patch read it once: its audio and per-second
// activity, or why it could not be read.
struct TrackAudio {
  std::filesystem::path shown;  // the path as logged
  std::optional<transcript::WavAudio> audio;
  std::vector<bool> active;
  std::string failure;
};

// One window to decode. Times are on the chunk's own clock, not the session's, so they index
// straight into its WAV. `track` points into the caller's map of tracks, which has to outlive the
// job.
struct GapJob {
  const TrackAudio* track = nullptr;
  std::uint32_t chunk_index = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool system = false;
  std::uint32_t length() const { return end_ms - start_ms; }
};

// One slot per job: nothing to add, the shifted segments, or the decode
// error.
struct JobResult {
  std::vector<transcript::Segment> segments;
  std::optional<std::string> decode_error;
};

// Stops at the largest 32-bit value instead of wrapping to a small time: 4294967290 + 10 gives
// 4294967295. Comparing with max - b keeps the test itself from overflowing.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

TrackAudio load_track(const std::filesystem::path& session_dir, const std::filesystem::path& relative, bool system) {
  TrackAudio track;
  const auto path = session_file_path(session_dir, relative);
  track.shown = path.value_or(relative);
  if (!path) {
    track.failure = "the path leads outside the session folder";
    return track;
  }
  auto audio = transcript::read_wav_tolerant(*path);
  if (!audio) {
    track.failure = audio.error().to_string();
    return track;
  }
  // Has to come before the move below, after which `audio` no longer holds usable samples.
  track.active = transcript::voiced_seconds(*audio, system, MIC_PEAK_DBFS);
  track.audio = std::move(*audio);
  return track;
}

// Runs one job: the window's samples from the track's audio, transcribed,
// empty texts dropped, times moved onto the chunk's clock.
JobResult run_job(const providers_local::TranscriptionEngine& engine, const GapJob& job) {
  const TrackAudio& track = *job.track;
  // An unreadable track gives an empty result without a decode error, so it does not count as a
  // failed decode when the caller weighs the whole run.
  if (!track.audio) {
    TAVIK_LOG_WARN(log_target::GAP_PATCH, "gap-patch read {} failed: {}", track.shown.string(), track.failure);
    return {};
  }
  if (track.audio->sample_rate != 16000) {
    TAVIK_LOG_WARN(log_target::GAP_PATCH, "gap-patch read {} failed: {}", track.shown.string(),
                   fmt::format("{} is {} Hz", track.shown.string(), track.audio->sample_rate));
    return {};
  }
  const auto& samples = track.audio->samples;
  // Both ends are clamped to the samples present, so a window past the end of a short track
  // becomes shorter or empty and `to - from` cannot wrap.
  const std::size_t from = std::min<std::size_t>(std::size_t{job.start_ms} * SAMPLES_PER_MS, samples.size());
  const std::size_t to = std::min<std::size_t>(std::size_t{job.end_ms} * SAMPLES_PER_MS, samples.size());
  std::vector<float> window(to - from);
  // Scales by the 16-bit range: 16384 becomes 0.5 and -32768 becomes -1.0.
  for (std::size_t i = from; i < to; ++i) window[i - from] = static_cast<float>(samples[i]) / 32768.0f;

  auto decoded = engine.transcribe(window, std::nullopt);
  if (!decoded) return {{}, fmt::format("gap-patch decode: {}", decoded.error().to_string())};
  JobResult result;
  for (auto& segment : *decoded) {
    if (segment.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    // Decoded times count from the window's start: a segment at 1500 ms in a window that begins at
    // 8000 ms moves to 9500 ms. Its words need the same shift to stay inside it.
    segment.start_ms = saturating_add(segment.start_ms, job.start_ms);
    segment.end_ms = saturating_add(segment.end_ms, job.start_ms);
    for (auto& word : segment.words) {
      word.start_ms = saturating_add(word.start_ms, job.start_ms);
      word.end_ms = saturating_add(word.end_ms, job.start_ms);
    }
    result.segments.push_back(std::move(segment));
  }
  return result;
}

// Best effort: a folder that cannot be opened or a file that cannot be removed does not stop the
// patch.
void remove_stale_patch_files(const std::filesystem::path& session_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(session_dir, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with(".gap-patch.")) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

// `jobs` and `results` run in parallel, index by index. Segments whose chunk or side is absent
// from the document are dropped and left out of the count. Consumes the segments in `results`.
std::size_t merge_gap_segments(transcript::SessionTranscript& document, const std::vector<GapJob>& jobs,
                               std::vector<JobResult>& results) {
  std::size_t added = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (results[i].segments.empty()) continue;
    const auto chunk = std::find_if(document.chunks.begin(), document.chunks.end(),
                                    [&](const auto& c) { return c.chunk_index == jobs[i].chunk_index; });
    if (chunk == document.chunks.end()) continue;
    const auto track = std::find_if(chunk->tracks.begin(), chunk->tracks.end(), [&](const auto& t) {
      // Only system against not-system is compared, so a MicAec track takes mic results as well.
      return (t.track == transcript::TrackKind::System) == jobs[i].system;
    });
    if (track == chunk->tracks.end()) continue;
    added += results[i].segments.size();
    std::move(results[i].segments.begin(), results[i].segments.end(), std::back_inserter(track->segments));
    // Stable, so on equal start times the segments already in the track stay ahead of the added
    // ones.
    std::stable_sort(track->segments.begin(), track->segments.end(),
                     [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  }
  return added;
}

// Decode and energy seconds per side, for the log line.
struct Totals {
  std::uint64_t gap_ms[2] = {0, 0};
  std::uint64_t energy_ms[2] = {0, 0};
  std::uint64_t decode_ms[2] = {0, 0};
};

}  // namespace

// Each span reaches to the next one's offset, and the last to the gap's end, so spans must come
// sorted by offset. With spans at 0 and 600000, a gap from 590000 to 610000 gives 590000-600000 in
// the first chunk and 0-10000 in the second. Parts before the first span are dropped.
std::vector<GapSlice> slice_gaps_by_chunk(std::span<const transcript::Gap> gaps, std::span<const ChunkSpan> spans) {
  std::vector<GapSlice> slices;
  for (const auto& gap : gaps) {
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const std::uint32_t s = spans[k].offset_ms;
      const std::uint32_t e = k + 1 < spans.size() ? spans[k + 1].offset_ms : gap.end_ms;
      const std::uint32_t from = std::max(gap.start_ms, s);
      const std::uint32_t to = std::min(gap.end_ms, e);
      if (from < to) slices.push_back({spans[k].chunk_index, from - s, to - s});
    }
  }
  return slices;
}

// Joins neighbouring active seconds into runs, widens each by the margin and merges windows that
// touch. In a slice of 0-20000, active seconds 3, 4 and 10 give 1000-7000 and 8000-13000; were
// second 9 active too, its window would start at 7000 and all would become 1000-13000. No active
// second in the slice means no window.
std::vector<DecodeWindow> decode_windows(const std::vector<bool>& active_seconds, const GapSlice& slice) {
  std::vector<DecodeWindow> windows;
  std::optional<DecodeWindow> run;
  auto close_run = [&] {
    if (!run) return;
    const std::uint32_t start = std::max(run->start_ms > MARGIN_MS ? run->start_ms - MARGIN_MS : 0, slice.start_ms);
    const std::uint32_t end = std::min(saturating_add(run->end_ms, MARGIN_MS), slice.end_ms);
    if (!windows.empty() && start <= windows.back().end_ms) {
      windows.back().end_ms = std::max(windows.back().end_ms, end);
    } else {
      windows.push_back({start, end});
    }
    run.reset();
  };
  for (std::size_t second = 0; second < active_seconds.size(); ++second) {
    if (!active_seconds[second]) continue;
    const auto sec_start = static_cast<std::uint64_t>(second) * 1000;
    const std::uint32_t from = static_cast<std::uint32_t>(std::max<std::uint64_t>(sec_start, slice.start_ms));
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::uint64_t>(sec_start + 1000, slice.end_ms));
    if (from >= to) continue;
    if (run && run->end_ms == from) {
      run->end_ms = to;
    } else {
      close_run();
      run = DecodeWindow{from, to};
    }
  }
  close_run();
  return windows;
}

FinalizeResult<std::size_t> gap_patch_transcript(
    const std::filesystem::path& session_dir, const std::shared_ptr<const providers_local::TranscriptionEngine>& engine,
    std::span<const transcript::Gap> gaps, std::span<const ChunkSpan> spans) {
  transcript::SessionTranscript document = TRY(read_transcript_file(session_dir / "transcript.json"));
  remove_stale_patch_files(session_dir);
  const std::vector<GapSlice> slices = slice_gaps_by_chunk(gaps, spans);
  if (slices.empty()) return 0;

  // Each track file is read once, whatever number of slices it serves.
  std::map<std::filesystem::path, TrackAudio> tracks;
  std::vector<GapJob> jobs;
  Totals totals;
  for (const GapSlice& slice : slices) {
    // Always found, as slices take their chunk_index from these same spans.
    const auto span = std::find_if(spans.begin(), spans.end(),
                                   [&](const ChunkSpan& s) { return s.chunk_index == slice.chunk_index; });
    for (const bool system : {true, false}) {
      const std::filesystem::path& relative = system ? span->system_wav : span->mic_wav;
      // Jobs keep pointers to these entries; std::map leaves them in place while later tracks are
      // inserted.
      auto [it, fresh] = tracks.try_emplace(relative);
      if (fresh) it->second = load_track(session_dir, relative, system);
      const TrackAudio& track = it->second;
      const std::size_t side = system ? 1 : 0;
      totals.gap_ms[side] += slice.end_ms - slice.start_ms;
      std::vector<DecodeWindow> windows;
      // One job over the whole slice stands for an unreadable track, so that run_job logs the
      // reason; it also counts in the decode seconds and the slice number logged below.
      if (!track.audio) {
        windows.push_back({slice.start_ms, slice.end_ms});
      } else {
        for (const auto& w : decode_windows(track.active, {slice.chunk_index, slice.start_ms, slice.end_ms})) {
          windows.push_back(w);
        }
        // Energy: the active seconds themselves, before the margin.
        for (std::size_t second = 0; second < track.active.size(); ++second) {
          if (!track.active[second]) continue;
          const std::uint64_t from = std::max<std::uint64_t>(second * 1000, slice.start_ms);
          const std::uint64_t to = std::min<std::uint64_t>(second * 1000 + 1000, slice.end_ms);
          if (from < to) totals.energy_ms[side] += to - from;
        }
      }
      for (const auto& window : windows) {
        jobs.push_back({&track, slice.chunk_index, window.start_ms, window.end_ms, system});
        totals.decode_ms[side] += window.end_ms - window.start_ms;
      }
    }
  }
  TAVIK_LOG_INFO(log_target::GAP_PATCH,
                 "gap-patch: gap audio mic {} s / system {} s; with energy {} / {} s; decoding {} / {} s in {} "
                 "slice(s)",
                 totals.gap_ms[0] / 1000.0, totals.gap_ms[1] / 1000.0, totals.energy_ms[0] / 1000.0,
                 totals.energy_ms[1] / 1000.0, totals.decode_ms[0] / 1000.0, totals.decode_ms[1] / 1000.0, jobs.size());

  // The longest windows first, so the last one to finish is a short one.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].length() > jobs[b].length(); });
  // Sized up front and indexed by job: workers write separate slots without a lock, and the merge
  // order does not depend on which thread ends first.
  std::vector<JobResult> results(jobs.size());
  std::atomic<std::size_t> next{0};
  auto run_gap_slices = [&] {
    while (true) {
      const std::size_t position = next.fetch_add(1, std::memory_order_acq_rel);
      if (position >= order.size()) return;
      results[order[position]] = run_job(*engine, jobs[order[position]]);
    }
  };
  const std::size_t parallelism = std::max<std::size_t>(engine->parallelism(), 1);
  const std::size_t workers = std::max<std::size_t>(std::min(parallelism, jobs.size()), 1);
  if (workers == 1) {
    run_gap_slices();
  } else {
    // An exception escaping a worker would end the process; the first one
    // is kept and thrown again here once every worker has ended, as a
    // single worker's would be.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    {
      // The block's end joins the threads, so `failure` is read afterwards without the lock.
      std::vector<std::jthread> threads;
      for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
          try {
            transcript::lower_thread_priority();
            run_gap_slices();
          } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            // The other workers take no new slices.
            next.store(order.size(), std::memory_order_release);
          }
        });
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  std::optional<std::string> first_error;
  std::size_t failed = 0;
  for (const JobResult& result : results) {
    if (!result.decode_error) continue;
    TAVIK_LOG_WARN(log_target::GAP_PATCH, "gap-patch: slice skipped: {}", *result.decode_error);
    if (!first_error) first_error = result.decode_error;
    ++failed;
  }
  // Returns before the write, so transcript.json is unchanged. With 3 jobs, 3 decode errors end
  // here, while 2 errors and one silent or unreadable window still count as a run that worked.
  if (!jobs.empty() && failed == jobs.size()) return std::unexpected(FinalizeError::provider(*first_error));

  const std::size_t added = merge_gap_segments(document, jobs, results);
  TRY(write_transcript_file(session_dir / "transcript.json", document));
  return added;
}

}  // namespace tavik::finalize
