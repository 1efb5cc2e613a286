/*
 * Runs a session's finalize stages in a fixed order: manifest check, echo cancelling and optional
 * denoise, transcription, dedup, speakers, the label gate and the closing steps. Stages pass their
 * results on largely through files in the session folder, so a later one relies on what an earlier
 * one wrote. Failures in transcription, dedup or the closing steps end the run, while those in the
 * audio passes, diarization and voiceprint matching are logged and the run goes on. Both public
 * entry points share run_cascade and differ in the progress sink.
 */
#include "tavik/finalize/finalize_cascade.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

#include "file_checks.h"
#include "log_targets.h"
#include "run_failure.h"
#include "tavik/base/log.h"
#include "tavik/denoise/chunk_passes.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/finalize/transcript_stages.h"
#include "tavik/json/writer.h"
#include "tavik/recorder_services/telemetry_file.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds LIVE_NAMES_WAIT{60};
// These two are matched as prefixes of a diarization error's text to decide whether the manifest
// is flagged. They must stay equal to the start of the text the diarize service returns, or such
// errors fall through to a plain warning.
constexpr std::string_view VOICEPRINT_MISSING = "voiceprint model: voiceprint model missing";
constexpr std::string_view VOICEPRINT_UNREADABLE = "voiceprint model: voiceprint model unreadable";

float seconds_since(Clock::time_point start) { return std::chrono::duration<float>(Clock::now() - start).count(); }

// Every readable entry of folder/chunks that is a folder; none when the
// chunks folder is missing or unreadable.
std::vector<fs::path> list_chunk_folders(const fs::path& folder) {
  std::vector<fs::path> chunks;
  std::error_code ec;
  fs::directory_iterator it(folder / "chunks", ec);
  if (ec) return chunks;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec) && !type_ec) chunks.push_back(entry.path());
  }
  return chunks;
}

// The chunk passes, with the ticker watching them from a thread of its own.
void run_chunk_passes(const std::string& id, const fs::path& folder, bool denoise) {
  std::atomic<bool> done{false};
  // The thread holds references to this function's locals, so it has to be joined before they go
  // away.
  std::thread ticker([&folder, denoise, &done] {
    try {
      chunk_pass_progress_ticker(folder, denoise, done);
    } catch (...) {
      // The ticker only reports; its failure never touches the run.
    }
  });
  // Neither pass can fail the run: an error is logged and transcription goes on with the audio
  // that is there.
  if (auto aec = denoise::echo_cancel_session_chunks(folder); !aec) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "AEC for {}: {}", id, aec.error().to_string());
  }
  if (denoise) {
    if (auto dn = denoise::denoise_session_chunks(folder); !dn) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "denoise for {} (continuing without): {}", id, dn.error().to_string());
    }
  } else {
    TAVIK_LOG_DEBUG(log_target::FINALIZE, "denoise disabled in settings; skipping");
  }
  // The join comes after the flag, or it would wait forever. Waiting here also keeps a late tick
  // from reporting echo cancelling once the next stage has begun.
  done.store(true);
  ticker.join();
}


// Diarization (when the transcript still lacks speakers), the live naming
// stop and voiceprint matching. Returns the last stage entered and its
// start.
std::pair<std::string_view, Clock::time_point> speakers_steps(const FinalizeContext& context, const std::string& id,
                                                              const fs::path& folder, FinalizeProgressSink& sink,
                                                              Clock::time_point deduping_start) {
  // Both values stay at dedup when diarization is not needed, so the next stage change closes the
  // stage that was really open.
  std::string_view last_stage = stage::DEDUPING;
  Clock::time_point last_start = deduping_start;
  const auto diarize_start = Clock::now();
  if (transcript_lacks_speakers(folder)) {
    last_start = finalize_stage(sink, folder, last_start, last_stage, stage::DIARIZING, 0.65f, std::nullopt);
    last_stage = stage::DIARIZING;
    auto live = await_live_diarize(id, folder);
    // Without a diarize service the error is made up here with the missing-model prefix, so it
    // takes the same flagging path as a real missing model.
    auto counts = context.services.diarize
                      ? context.services.diarize(id, std::move(live))
                      : FinalizeResult<DiarizeCounts>(std::unexpected(FinalizeError::config(
                            fmt::format("{} (no speaker model is available in this build)", VOICEPRINT_MISSING))));
    if (counts) {
      TAVIK_LOG_INFO(log_target::FINALIZE, "local diarization for {}: {} speaker(s), {} segment(s)", id,
                     counts->speakers, counts->segments);
    } else if (counts.error().kind() == FinalizeErrorKind::Config &&
               (counts.error().text().starts_with(VOICEPRINT_MISSING) ||
                counts.error().text().starts_with(VOICEPRINT_UNREADABLE))) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "local diarization for {}: {} — flagging manifest", id,
                     counts.error().display());
      // Reached for a missing or unreadable voiceprint model alone. Other diarization errors are
      // just logged and leave the manifest unflagged.
      flag_diarization_unavailable(folder);
    } else {
      TAVIK_LOG_WARN(log_target::FINALIZE, "local diarization for {}: {}", id, counts.error().display());
    }
  } else {
    // The result is not used: the transcript has speakers already, or there is none to give
    // speakers to.
    take_live_diarize_result(id);
  }
  if (context.await_live_names) context.await_live_names(id, LIVE_NAMES_WAIT);
  // The transcript is read afresh, since diarization may have added speakers by now. While it
  // still lacks them, as after a failed diarization, the live overlays stay.
  if (!transcript_lacks_speakers(folder)) remove_live_names_overlays(folder);
  TAVIK_LOG_INFO(log_target::FINALIZE, "  deduping.diarize took {:.1f}s", seconds_since(diarize_start));

  const auto match_start = Clock::now();
  if (context.services.match_voiceprints) {
    auto matched = context.services.match_voiceprints(id);
    if (!matched) {
      // A failed match loses labels the user expected; it is worth a warning.
      TAVIK_LOG_WARN(log_target::FINALIZE, "voiceprint auto-match for {}: {}", id, matched.error().display());
    } else if (*matched > 0) {
      TAVIK_LOG_INFO(log_target::FINALIZE, "voiceprint auto-match: {} cluster(s) labelled for {}", *matched, id);
      // The names in transcript.md are taken from the manifest at rendering time, so it is
      // rendered again after new labels. A failure here is ignored: the run goes on with the
      // transcript.md from dedup.
      const auto rerender_start = Clock::now();
      (void)rerender_transcript_md(context, id);
      TAVIK_LOG_INFO(log_target::FINALIZE, "  deduping.rerender_transcript took {:.1f}s",
                     seconds_since(rerender_start));
    }
  }
  TAVIK_LOG_INFO(log_target::FINALIZE, "  deduping.voiceprint_match took {:.1f}s", seconds_since(match_start));
  return {last_stage, last_start};
}

// Ends in one of three ways: completed, paused for labels, or an error. A return value of
// completed also covers a session with no audio and one that gets no transcript.
FinalizeResult<FinalizeOutcome> run_cascade(const FinalizeContext& context, const FinalizeRequest& request,
                                            FinalizeProgressSink& sink) {
  const std::string& id = request.session_id;
  const fs::path folder = context.session_dir(id);
  const FinalizeSettings settings = context.current_settings();
  const auto run_start = Clock::now();

  // The value returned is the new stage's start; it is passed into the next call together with the
  // stage being left, so the two must be kept in step.
  auto start = finalize_stage(sink, folder, run_start, std::nullopt, stage::FINALIZING, 0.05f, "closing session");
  // Stays false when the manifest cannot be read, so such a session goes on through the stages
  // instead of being closed as empty.
  bool no_audio = false;
  if (auto session = session_store::read_manifest(folder); !session) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: session load for {} failed: {}", id, session.error().to_string());
  } else {
    if (auto stamped = session_store::repair_manifest(*session); !stamped) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: chunk audio stamp for {} failed: {}", id,
                     stamped.error().to_string());
    }
    no_audio = session_store::chunks_hold_no_audio(folder, session->manifest);
  }
  if (no_audio) {
    // Killed or stopped before its first audio reached the disk: there is
    // nothing to cancel, transcribe or compress, and nothing to try again.
    take_live_diarize_result(id);
    finish_without_audio(context, id, sink, start, stage::FINALIZING);
    TAVIK_LOG_INFO(log_target::FINALIZE, "finalize cascade for {} took {:.1f}s total (no audio)", id,
                   seconds_since(run_start));
    return FinalizeCompleted{std::nullopt};
  }

  start =
      finalize_stage(sink, folder, start, stage::FINALIZING, stage::ECHO_CANCELLING, 0.1f, "removing speaker bleed");
  run_chunk_passes(id, folder, settings.denoise_enabled);

  start = finalize_stage(sink, folder, start, stage::ECHO_CANCELLING, stage::TRANSCRIBING, 0.15f, std::nullopt);
  auto transcript = ensure_transcript(
      context, id, [&folder](std::size_t done, std::size_t total) { transcription_progress(folder, done, total); });
  // The progress given with the error equals the one this stage was entered with, so the failed
  // status does not jump. Dedup does the same with 0.6.
  if (!transcript) return std::unexpected(fail_finalize_run(folder, 0.15f, "transcribe: ", transcript.error()));
  if (*transcript == TranscriptSource::None) {
    // Nothing to dedup, diarize, label or summarize: the audio is finished.
    take_live_diarize_result(id);
    auto completed = audio_only_steps(context, request, sink, start, stage::TRANSCRIBING);
    if (!completed) return std::unexpected(std::move(completed).error());
    TAVIK_LOG_INFO(log_target::FINALIZE, "finalize cascade for {} took {:.1f}s total (audio only)", id,
                   seconds_since(run_start));
    return std::move(*completed);
  }

  start = finalize_stage(sink, folder, start, stage::TRANSCRIBING, stage::DEDUPING, 0.6f, std::nullopt);
  // Kept apart from start so the log line below times dedup alone.
  const auto dedup_start = start;
  auto deduped = ensure_dedup(context, id);
  if (!deduped) return std::unexpected(fail_finalize_run(folder, 0.6f, "dedup: ", deduped.error()));
  TAVIK_LOG_INFO(log_target::FINALIZE, "  deduping.dedup_impl took {:.1f}s", seconds_since(dedup_start));

  const auto [last_stage, last_start] = speakers_steps(context, id, folder, sink, start);

  // The gate is passed when the request skips it, when no service can list clusters, or when the
  // listing fails or is empty. A failed listing therefore does not hold the session back.
  if (!request.skip_label_gate && context.services.unlabeled_clusters) {
    auto clusters = context.services.unlabeled_clusters(id);
    if (clusters && !clusters->empty()) {
      // The status message carries the cluster numbers as a JSON array, so clusters 2 and 5 give
      // an array of 2 and 5. If writing it fails the message is an empty array, but the run still
      // pauses and the outcome holds the full list.
      json::Writer writer;
      writer.begin_array();
      for (const std::uint32_t cluster : *clusters) writer.u64(cluster);
      writer.end_array();
      const std::string message = writer.error() ? std::string("[]") : writer.take_text();
      finalize_stage(sink, folder, last_start, last_stage, stage::AWAITING_LABELS, 0.75f, message);
      TAVIK_LOG_INFO(log_target::FINALIZE, "finalize paused at label gate for {}: {} unlabeled cluster(s)", id,
                     clusters->size());
      // The closing steps have not run at this point. A later request with skip_label_gate set
      // gets past this gate to reach them.
      return FinalizeNeedsLabels{std::move(*clusters)};
    }
  }

  auto outcome = post_transcript_steps(context, request, sink, last_start);
  TAVIK_LOG_INFO(log_target::FINALIZE, "finalize cascade for {} took {:.1f}s total", id, seconds_since(run_start));
  return outcome;
}

}  // namespace

// Measures progress by counting finished output files, one per chunk, or two with denoise. With 4
// chunks and denoise 8 files are expected; 6 found give 75% and a progress of 0.1 + 0.05 * 0.75 =
// 0.1375. The result stays between 0.1 and 0.15, where transcription takes over.
void report_chunk_pass_progress(const fs::path& session_folder, bool denoise) {
  const std::vector<fs::path> chunks = list_chunk_folders(session_folder);
  // At least 1, so a session without chunk folders reports 0% instead of dividing by zero.
  const std::uint64_t expected = std::max<std::uint64_t>(1, chunks.size() * (denoise ? 2 : 1));
  std::uint64_t found = 0;
  for (const auto& chunk : chunks) {
    if (is_plain_file(chunk / "mic_aec.wav")) ++found;
    if (denoise && is_plain_file(chunk / "mic_dn.wav")) ++found;
  }
  const float fraction = std::min(1.0f, static_cast<float>(found) / static_cast<float>(expected));
  const auto percent = static_cast<unsigned>(fraction * 100.0f);
  set_finalize_status(session_folder, stage::ECHO_CANCELLING, 0.1f + 0.05f * fraction,
                      fmt::format("removing speaker bleed ({}%)", percent));
}

void chunk_pass_progress_ticker(const fs::path& session_folder, bool denoise, const std::atomic<bool>& done,
                                std::chrono::milliseconds period) {
  // Three looks at `done` per period, so the passes' end is seen soon.
  const auto slice = std::max(period / 3, std::chrono::milliseconds(1));
  // Counts the wakes: with a period of 3000 ms the thread wakes each 1000 ms and reports on the
  // third. The lower bound of 1 ms keeps a tiny period from turning the wait into a busy loop.
  unsigned slices = 0;
  while (!done.load()) {
    std::this_thread::sleep_for(slice);
    // The flag is read again after the sleep, so passes that ended meanwhile get no further
    // report.
    if (++slices % 3 != 0 || done.load()) continue;
    report_chunk_pass_progress(session_folder, denoise);
  }
}

// Records the failure in the status and the telemetry, then hands the error back so the caller can
// return it in the same expression.
FinalizeError end_run_failed(const fs::path& folder, float progress, FinalizeError error) {
  set_finalize_status(folder, stage::ERROR, progress, error.display());
  recorder_services::record_telemetry_stage(folder, stage::ERROR);
  return error;
}

// The new error is of the Config kind whatever the cause was; the cause survives as text behind
// the prefix, such as "transcribe: ". Code that must tell causes apart by kind has to look before
// this call.
FinalizeError fail_finalize_run(const fs::path& folder, float progress, std::string_view prefix,
                                const FinalizeError& cause) {
  return end_run_failed(folder, progress, FinalizeError::config(fmt::format("{}{}", prefix, cause.display())));
}

// The two files are handled independently, so trouble with one does not keep the other. A file
// that is already gone is the normal case and is not logged.
void remove_live_names_overlays(const fs::path& session_folder) {
  for (const char* name : {"live_speakers.system.json", "live_speakers.mic.json"}) {
    const fs::path path = session_folder / name;
    if (auto removed = syncsafe::syncsafe_remove_file(path);
        !removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
      TAVIK_LOG_WARN("live_names", "live speakers: remove {}: {}", path.string(), removed.error().to_string());
    }
  }
}

// False also covers a transcript that is missing, unreadable or not parseable, in which case
// speakers_steps starts no diarization.
bool transcript_lacks_speakers(const fs::path& session_folder) {
  const auto path = session_store::best_transcript_path(session_folder);
  if (!path) return false;
  auto text = sealfile::read_session_file_text(*path);
  if (!text) return false;
  auto document = transcript::parse_session_transcript(*text);
  return document && transcript_lacks_speakers(*document);
}

// One segment with a speaker is enough for false, so a partly labelled transcript is not diarized
// again. Three segments without speakers give true; no segments at all give false, as there is
// nothing to label.
bool transcript_lacks_speakers(const transcript::SessionTranscript& document) {
  bool any_segment = false;
  for (const auto& chunk : document.chunks) {
    for (const auto& track : chunk.tracks) {
      for (const auto& segment : track.segments) {
        if (segment.speaker_id) return false;
        any_segment = true;
      }
    }
  }
  return any_segment;
}

// The outcome of the update is dropped: if it fails, the manifest stays unflagged and the run
// continues.
void flag_diarization_unavailable(const fs::path& session_folder) {
  // The store's read-change-write holds the folder's lock from the read to
  // the write, so a change made meanwhile by the recorder or an edit is
  // never lost.
  (void)session_store::update_manifest_at(
      session_folder, [](recording::SessionManifest& manifest) { manifest.diarization_unavailable = true; });
}

FinalizeResult<FinalizeOutcome> finalize_session(const FinalizeContext& context, const FinalizeRequest& request,
                                                 FinalizeProgressSink& sink) {
  return run_cascade(context, request, sink);
}

// Recovery runs the same stages with nobody listening to the sink. Statuses written straight to
// the session folder, such as chunk pass progress and failures, still appear there.
FinalizeResult<FinalizeOutcome> finalize_session_for_recovery(const FinalizeContext& context,
                                                              const FinalizeRequest& request) {
  SilentProgressSink sink;
  return run_cascade(context, request, sink);
}

}  // namespace tavik::finalize
