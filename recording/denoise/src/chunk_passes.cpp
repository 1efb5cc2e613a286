/*
 * Runs two passes over a session's recorded chunks: one cancels the system track's echo in the
 * microphone track, the other removes noise from that result, or from the raw microphone track
 * when no readable echo-cancelled file is recorded. Both hand a per-index task to a ChunkRunner,
 * which decides where the tasks run, so the tasks collect their results under a mutex. Files are
 * written first and named in the manifest afterwards. Echo cancellation has to run before
 * denoising for its output to be picked up. An echo error ends that pass, while a denoise error
 * costs one chunk.
 */
#include "tavik/recording/manifest_files.h"
#include "tavik/base/try.h"
#include "tavik/denoise/chunk_passes.h"

#include <map>
#include <mutex>
#include <optional>

#include "tavik/base/log.h"
#include "tavik/denoise/chunk_echo.h"
#include "tavik/denoise/chunk_tasks.h"
#include "tavik/denoise/denoise_wav.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::denoise {
namespace {

using session_store::RecordingError;
using session_store::RecordingResult;

constexpr const char* LOG_TARGET = "recording::recorder";

// False for an absent name and also for a name whose file is gone, because the error_code overload
// reports failure as false instead of throwing. A pass that asks this before skipping a chunk
// therefore redoes one whose file was deleted, even though the manifest still names it.
bool names_regular_file(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& relative) {
  if (!relative) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(session_store::resolve_session_path(folder, *relative), ec);
}

RecordingError wav_error(const transcript::WavIoError& error) { return RecordingError::wav_at(error); }

// One chunk's echo cancellation; nothing when the chunk is skipped.
RecordingResult<std::optional<EchoCancelledChunk>> echo_cancel_chunk(const std::filesystem::path& folder,
                                                                     const recording::ChunkManifest& chunk,
                                                                     std::uint32_t rate) {
  // A chunk that has not ended, one flagged as voice processed and one whose echo-cancelled file
  // exists are left alone, so a repeated pass does not redo finished work.
  if (!chunk.ended_at_unix_seconds || chunk.mic_voice_processed ||
      names_regular_file(folder, chunk.mic_aec_wav_relative)) {
    return std::nullopt;
  }
  // A chunk recorded without the system track has no reference to cancel.
  const auto system_path = session_store::resolve_session_path(folder, chunk.system_wav_relative);
  std::error_code ec;
  if (chunk.system_wav_relative.empty() || !std::filesystem::exists(system_path, ec)) {
    TAVIK_LOG_INFO(LOG_TARGET, "chunk {} has no system track — skipping AEC, orchestrator will use raw mic.wav",
                   chunk.index);
    return std::nullopt;
  }
  // From here on a failure is an error and not a skip: if either track cannot be read,
  // echo_cancel_chunks gives up the pass.
  auto mic = transcript::read_wav_tolerant(session_store::resolve_session_path(folder, chunk.mic_wav_relative));
  if (!mic) return std::unexpected(wav_error(mic.error()));
  auto system = transcript::read_wav_tolerant(system_path);
  if (!system) return std::unexpected(wav_error(system.error()));

  const std::uint16_t peak = reference_peak(system->samples);
  // The comparison is strict. The tests put the threshold at 58, so a peak of 57 skips the chunk
  // and a peak of 58 is cancelled.
  if (peak < SILENT_REFERENCE_PEAK) {
    TAVIK_LOG_INFO(LOG_TARGET, "chunk {} system silent (peak={}) — skipping AEC, orchestrator will use raw mic.wav",
                   chunk.index, peak);
    return std::nullopt;
  }

  const CaptureStamps stamps{chunk.mic_host_ns, chunk.system_host_ns, chunk.mic_samples, chunk.system_samples};
  // A positive shift drops that many samples from the front of the system track, a negative one
  // puts zeros there. With 1000 microphone samples, 1200 system samples and equal host times it is
  // 200, which makes both tracks end together.
  const std::int64_t shift = reference_pre_shift(mic->samples.size(), system->samples.size(), rate, stamps);
  if (shift != 0) {
    TAVIK_LOG_INFO(LOG_TARGET, "chunk {} AEC reference pre-shifted by {} samples ({:.2f}s) from capture stamps",
                   chunk.index, shift, static_cast<double>(shift) / rate);
  }
  const std::vector<std::int16_t> reference = shift_reference(system->samples, shift);
  system->samples = {};

  auto cancelled = cancel_track_echo(mic->samples, reference);
  if (!cancelled) return std::unexpected(RecordingError::aec(cancelled.error()));
  if (cancelled->processed_frames < cancelled->frames) {
    TAVIK_LOG_INFO(LOG_TARGET,
                   "chunk {} AEC: cancelled {} of {} frames; the rest had no far-end reference and pass through raw",
                   chunk.index, cancelled->processed_frames, cancelled->frames);
  }

  const std::filesystem::path relative = session_store::chunk_file_relative(chunk.index, session_store::MIC_AEC_WAV);
  if (auto written =
          transcript::write_wav_file(session_store::resolve_session_path(folder, relative), cancelled->samples, rate);
      !written) {
    return std::unexpected(wav_error(written.error()));
  }
  return EchoCancelledChunk{chunk.index, relative};
}

// The input of one chunk's denoise: its echo-cancelled track when it is
// recorded and can be read, else its raw microphone track.
std::expected<DenoiseInput, DenoiseError> denoise_source(const std::filesystem::path& folder,
                                                         const recording::ChunkManifest& chunk) {
  if (names_regular_file(folder, chunk.mic_aec_wav_relative)) {
    const auto aec = session_store::resolve_session_path(folder, *chunk.mic_aec_wav_relative);
    auto read = read_denoise_input(aec);
    // A read error goes into the warning below and the raw track gets its turn, so a damaged
    // echo-cancelled file does not by itself fail the chunk.
    if (read) return read;
    TAVIK_LOG_WARN(LOG_TARGET, "denoise chunk {}: {} cannot be read ({}); denoising {} instead", chunk.index,
                   aec.string(), read.error().to_string(), chunk.mic_wav_relative.string());
  }
  return read_denoise_input(session_store::resolve_session_path(folder, chunk.mic_wav_relative));
}

// Sets the member of every chunk whose index has a written file. The
// manifest is the one just read under the lock, so a chunk added or
// removed meanwhile is matched correctly or left alone.
void record_by_index(recording::SessionManifest& manifest, const std::map<std::uint32_t, std::filesystem::path>& files,
                     std::optional<std::filesystem::path> recording::ChunkManifest::*member) {
  for (recording::ChunkManifest& chunk : manifest.chunks) {
    if (const auto found = files.find(chunk.index); found != files.end()) chunk.*member = found->second;
  }
}

}  // namespace

ChunkRunner finalize_pool_runner() {
  return [](std::size_t count, const std::function<void(std::size_t)>& task) {
    transcript::build_finalize_pool().for_each_index(count, task);
  };
}

// The count of thrown tasks that run_chunk_tasks returns is dropped here and no stop flag is
// passed on, so a task given to this runner has to report its own failures and check its own stop
// condition.
ChunkRunner thread_runner(unsigned workers) {
  return [workers](std::size_t count, const std::function<void(std::size_t)>& task) {
    run_chunk_tasks(count, workers, task);
  };
}

// Lists the written files in the order the tasks finish, which with several threads need not be
// the chunk order, so callers match them by chunk_index. An error is returned in place of the
// list: files written before it stay unnamed in the manifest, and a later pass cancels those
// chunks again.
RecordingResult<std::vector<EchoCancelledChunk>> echo_cancel_chunks(const std::filesystem::path& session_folder,
                                                                    const std::vector<recording::ChunkManifest>& chunks,
                                                                    std::uint32_t sample_rate,
                                                                    const ChunkRunner& runner) {
  std::mutex mutex;
  std::vector<EchoCancelledChunk> written;
  std::optional<RecordingError> first_error;
  std::atomic<bool> stop{false};
  const auto task = [&](std::size_t i) {
    // The runner may still call the task for the remaining indices after a failure; this makes
    // those calls return at once. Tasks already past the check run to their end.
    if (stop.load(std::memory_order_acquire)) return;
    RecordingResult<std::optional<EchoCancelledChunk>> result = std::nullopt;
    // An exception must become a result here. Under thread_runner it would otherwise just be
    // logged, and the pass would report success without this chunk.
    try {
      result = echo_cancel_chunk(session_folder, chunks[i], sample_rate);
    } catch (const std::exception& e) {
      result = std::unexpected(RecordingError::aec(e.what()));
    }
    // Taken after the slow work, so chunks are cancelled in parallel and just the bookkeeping is
    // serialized.
    const std::lock_guard lock(mutex);
    if (!result) {
      // Errors from other tasks that were already running are dropped once one is stored.
      if (!first_error) first_error = std::move(result.error());
      stop.store(true, std::memory_order_release);
    } else if (*result) {
      written.push_back(std::move(**result));
    }
  };
  try {
    runner(chunks.size(), task);
  } catch (const std::exception& e) {
    return std::unexpected(RecordingError::aec(e.what()));
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return written;
}

// Failures are logged and leave the chunk out of the returned list while the other chunks go on,
// so the caller gets no error and has to treat a missing index as not denoised in this run.
std::vector<recording::DenoisedChunk> denoise_chunks(const std::vector<recording::ChunkManifest>& chunks,
                                                     const std::filesystem::path& session_folder,
                                                     const ChunkRunner& runner) {
  std::mutex mutex;
  std::vector<recording::DenoisedChunk> written;
  const auto task = [&](std::size_t i) {
    const recording::ChunkManifest& chunk = chunks[i];
    if (!chunk.ended_at_unix_seconds || names_regular_file(session_folder, chunk.mic_dn_wav_relative)) return;
    const std::filesystem::path relative = session_store::chunk_file_relative(chunk.index, session_store::MIC_DN_WAV);
    std::expected<void, DenoiseError> done;
    try {
      auto input = denoise_source(session_folder, chunk);
      done = input ? denoise_to_file(*input, session_store::resolve_session_path(session_folder, relative))
                   : std::unexpected(input.error());
    } catch (const std::exception& e) {
      done = std::unexpected(DenoiseError::denoise(e.what()));
    }
    if (!done) {
      // Named by its index, like every other line of the passes (not by
      // its place in the list, which says nothing once chunks were removed).
      TAVIK_LOG_WARN(LOG_TARGET, "denoise chunk {} failed (falling back to un-denoised): {}", chunk.index,
                     done.error().to_string());
      return;
    }
    const std::lock_guard lock(mutex);
    written.push_back({chunk.index, relative});
  };
  // If the runner itself throws, the files finished so far are still returned; echo_cancel_chunks
  // turns the same case into an error.
  try {
    runner(chunks.size(), task);
  } catch (const std::exception& e) {
    TAVIK_LOG_WARN(LOG_TARGET, "denoise pass stopped: {}", e.what());
  }
  return written;
}

// Returns false when the manifest's aec_mode is not Always, and true when the pass ran, even if it
// wrote nothing. The chunk list is the one read at the start; the results are merged into the
// manifest as it stands at the end, so changes made during the long cancellation are kept.
RecordingResult<bool> echo_cancel_session_chunks(const std::filesystem::path& session_folder,
                                                 const ChunkRunner& runner) {
  auto session = session_store::read_manifest(session_folder);
  if (!session) return std::unexpected(std::move(session.error()));
  if (session->manifest.aec_mode != recording::AecMode::Always) return false;

  auto written = echo_cancel_chunks(session_folder, session->manifest.chunks, session->manifest.sample_rate, runner);
  if (!written) return std::unexpected(std::move(written.error()));
  if (written->empty()) return true;

  std::map<std::uint32_t, std::filesystem::path> by_index;
  for (const EchoCancelledChunk& chunk : *written)
    by_index.insert_or_assign(chunk.chunk_index, chunk.mic_aec_wav_relative);
  auto updated = session_store::update_manifest_at(session_folder, [&](recording::SessionManifest& manifest) {
    record_by_index(manifest, by_index, &recording::ChunkManifest::mic_aec_wav_relative);
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return true;
}

RecordingResult<void> denoise_session_chunks(const std::filesystem::path& session_folder, const ChunkRunner& runner) {
  TRY(session_store::through_manifest_layer(session_folder, [&] {
    return recording::rewrite_manifest_chunks(
        session_folder, [&](std::vector<recording::ChunkManifest> chunks, const std::filesystem::path& folder) {
          return denoise_chunks(chunks, folder, runner);
        });
  }));
  // Set after the rewrite has succeeded. Because denoise_chunks reports failures just in the log,
  // the flag says that the pass ran, not that each chunk has a denoised file.
  auto updated = session_store::update_manifest_at(
      session_folder, [](recording::SessionManifest& manifest) { manifest.denoise_applied = true; });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

}  // namespace tavik::denoise
