/*
 * Runs the closing stages of a finalize run in three variants: after a transcript (summary,
 * chapters, then audio), for audio alone, and for a session that recorded nothing. The transcript
 * variant first starts a meeting.opus mixdown on its own thread, so the summary and chapter calls
 * overlap it. The shared tail joins that thread before it looks for the file, which keeps the two
 * from exporting at once. Failed summaries and chapters are logged and passed over, while a
 * missing meeting.opus fails only the audio-only variant.
 */
#include <fmt/format.h>

#include <thread>

#include "file_checks.h"
#include "log_targets.h"
#include "run_failure.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/compress/meeting_export.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_stamp.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// On error file_size returns the largest uintmax_t value, so the ec test is what turns a vanished
// or unreadable file into 0. The result goes into a log line, which must not end the run by
// throwing.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The mixdown of meeting.opus, on a lowered and marked thread, overlapping
// the language model's minutes. It reports only through the file and its
// log lines.
void background_opus_mixdown(const recording::SessionManifest& manifest, const fs::path& folder,
                             const std::string& id) {
  transcript::lower_thread_priority();
  // A failed export is only a warning here: if it leaves no meeting.opus, the tail exports again.
  auto size = compress::export_meeting_opus(folder, manifest, MEETING_OPUS_KBPS);
  if (size) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "built meeting.opus for {} ({} bytes) — background overlap", id, *size);
  } else {
    TAVIK_LOG_WARN(log_target::FINALIZE, "meeting.opus for {}: {}", id, size.error().to_string());
  }
}

// The last two stages of every finished run: meeting.opus (unless the
// background mixdown built it, or it is on disk already), the finalized
// stamp, "done". After a transcript the tail is built to finish: a
// manifest it cannot read skips the audio, an export that fails is logged,
// and the run still ends "done". A run of audio alone has nothing else to
// show: without meeting.opus it ends "error" with the cause and no stamp,
// so a retry or the next launch's recovery tries again on the chunk audio,
// which stays.
FinalizeResult<void> compress_and_finish(const FinalizeContext& context, const std::string& id,
                                         FinalizeProgressSink& sink, std::chrono::steady_clock::time_point start,
                                         std::optional<std::string_view> previous_stage, std::jthread& mixdown,
                                         bool audio_only) {
  const fs::path folder = context.session_dir(id);
  const fs::path opus = folder / "meeting.opus";
  // A failed read is not acted on until the COMPRESSING stage is reported and the thread is
  // joined, so both happen whatever the manifest's state.
  auto manifest = session_store::read_manifest(folder);
  start = finalize_stage(sink, folder, start, previous_stage, stage::COMPRESSING, 0.92f, "compressing audio");
  // The join must come before the test for the file: while the thread runs, meeting.opus may not
  // be there yet, and a second export would start beside the first. An audio-only run passes a
  // thread that was never started; join would throw on it, hence the joinable test.
  if (mixdown.joinable()) mixdown.join();
  // Holds the cause when the audio step was skipped or failed, and stays empty when the file was
  // found or built. Whether that cause ends the run is decided once, below.
  std::optional<std::string> no_audio;
  if (!manifest) {
    no_audio = manifest.error().to_string();
  } else if (is_plain_file(opus)) {
    TAVIK_LOG_INFO(log_target::FINALIZE,
                   "meeting.opus for {} already on disk ({} bytes) — background mixdown beat the cascade", id,
                   file_size_or_zero(opus));
  } else if (auto size = compress::export_meeting_opus(folder, manifest->manifest, MEETING_OPUS_KBPS)) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "built meeting.opus for {} ({} bytes)", id, *size);
  } else {
    no_audio = size.error().to_string();
    TAVIK_LOG_WARN(log_target::FINALIZE, "meeting.opus for {}: {}", id, *no_audio);
  }
  if (audio_only && no_audio) {
    // end_run_failed writes the error status itself and hands the error back, so no finalize_stage
    // call follows and the sink hears nothing of this ending.
    return std::unexpected(
        end_run_failed(folder, 0.92f, FinalizeError::config(fmt::format("meeting.opus: {}", *no_audio))));
  }
  // The stamp comes before the DONE stage, so that step is over by the time anyone reacts to DONE.
  stamp_finalized_manifest(context, folder / "manifest.json");
  finalize_stage(sink, folder, start, stage::COMPRESSING, stage::DONE, 1.0f,
                 audio_only ? std::optional<std::string_view>(AUDIO_ONLY_DONE) : std::nullopt);
  return {};
}

// AiRequest carries the provider as text, so the kind is turned into its name. A request without a
// provider or model passes them on empty.
AiRequest ai_request(const FinalizeRequest& request) {
  std::optional<std::string> provider;
  if (request.summary_provider) provider = std::string(providers_http::provider_kind_name(*request.summary_provider));
  return AiRequest{request.session_id, std::move(provider), request.model};
}

}  // namespace

// Returns a plain FinalizeCompleted, not a result that can hold an error, because the transcript
// already exists. A failed summary shows as an empty optional, a failed chapter step only in the
// log.
FinalizeCompleted post_transcript_steps(const FinalizeContext& context, const FinalizeRequest& request,
                                        FinalizeProgressSink& sink,
                                        std::chrono::steady_clock::time_point last_stage_start) {
  const std::string& id = request.session_id;
  const fs::path folder = context.session_dir(id);
  const fs::path opus = folder / "meeting.opus";

  // Declared outside the if so that the tail can take it by reference. Should a step below throw
  // first, the jthread destructor joins; the lambda ignores its stop token, so unwinding waits
  // until the mixdown has ended.
  std::jthread mixdown;
  if (!is_plain_file(opus)) {
    if (auto manifest = session_store::read_manifest_or_none(folder)) {
      // The lambda owns the moved manifest and copies of folder and id, so the thread holds no
      // reference into this frame.
      mixdown =
          base::start_named_thread("opus-mixdown", [manifest = std::move(*manifest), folder, id](std::stop_token) {
            // Nothing may escape the thread's function: an uncaught exception there would end the
            // whole process.
            try {
              background_opus_mixdown(manifest, folder, id);
            } catch (...) {
              // The inline export below retries.
            }
          });
    }
  }

  auto start = finalize_stage(sink, folder, last_stage_start, std::nullopt, stage::SUMMARIZING, 0.8f, std::nullopt);
  std::optional<json::Value> summary;
  // An unset service becomes an ordinary error, so the one warning branch below covers both a
  // build without an engine and a failed call.
  auto made = context.services.summarize ? context.services.summarize(ai_request(request))
                                         : FinalizeResult<json::Value>(std::unexpected(
                                               FinalizeError::config("no summary engine is available in this build")));
  if (made) {
    summary = std::move(*made);
  } else {
    TAVIK_LOG_WARN(log_target::FINALIZE, "summary for {} skipped (transcript saved anyway): {}", id,
                   made.error().display());
  }

  start = finalize_stage(sink, folder, start, stage::SUMMARIZING, stage::CHAPTERING, 0.88f, "identifying topics");
  // A missing chapter engine is a skip with a reason, not an error, so it is logged as
  // information. The test below asks whether extracted is set, not how large it is: a value of 0
  // still counts as extracted.
  auto chapters = context.services.extract_chapters
                      ? context.services.extract_chapters(ai_request(request))
                      : FinalizeResult<ChaptersOutcome>(
                            ChaptersOutcome{std::nullopt, "no chapter engine is available in this build"});
  if (!chapters) {
    TAVIK_LOG_WARN(log_target::FINALIZE, "chapters for {}: {}", id, chapters.error().display());
  } else if (chapters->extracted) {
    TAVIK_LOG_INFO(log_target::FINALIZE, "chapters: {} extracted for {}", *chapters->extracted, id);
  } else {
    TAVIK_LOG_INFO(log_target::FINALIZE, "chapters skipped for {}: {}", id, chapters->skipped_reason);
  }

  // The tail after a transcript always finishes.
  (void)compress_and_finish(context, id, sink, start, stage::CHAPTERING, mixdown, false);
  return FinalizeCompleted{std::move(summary)};
}

// Does not check for audio itself; the caller must know that none was recorded. It goes from
// last_stage straight to DONE, with no COMPRESSING stage and no export.
void finish_without_audio(const FinalizeContext& context, const std::string& session_id, FinalizeProgressSink& sink,
                          std::chrono::steady_clock::time_point last_stage_start, std::string_view last_stage) {
  const fs::path folder = context.session_dir(session_id);
  TAVIK_LOG_INFO(log_target::FINALIZE, "finalize: {} recorded no audio — finished without transcript or meeting.opus",
                 session_id);
  stamp_finalized_manifest(context, folder / "manifest.json");
  finalize_stage(sink, folder, last_stage_start, last_stage, stage::DONE, 1.0f, NO_AUDIO_DONE);
}

FinalizeResult<FinalizeCompleted> audio_only_steps(const FinalizeContext& context, const FinalizeRequest& request,
                                                   FinalizeProgressSink& sink,
                                                   std::chrono::steady_clock::time_point last_stage_start,
                                                   std::string_view last_stage) {
  // Never started, so the tail skips the join and, unless meeting.opus is on disk already, exports
  // it on the calling thread.
  std::jthread no_mixdown;
  if (auto finished =
          compress_and_finish(context, request.session_id, sink, last_stage_start, last_stage, no_mixdown, true);
      !finished) {
    return std::unexpected(std::move(finished).error());
  }
  return FinalizeCompleted{std::nullopt};
}

}  // namespace tavik::finalize
