/*
 * Runs the steps that follow an import in a fixed order: export the audio, finish the transcript,
 * summarize, make chapters. Each stage is reported before its step starts, and a failed step is
 * logged, not returned. A failure does not stop the run, with one exception: when both the dedup
 * and the rerender of the transcript fail, the summary and the chapters are not attempted.
 */
#include "tavik/sync/import/finishing_pipeline.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/library/session_folders.h"

namespace tavik::sync {
namespace {

// A step the application did not hand in fails like one that ran.
template <typename Step, typename... Args>
auto run_step(const Step& step, Args&&... args) -> decltype(step(std::forward<Args>(args)...)) {
  if (!step) return std::unexpected(std::string("not available in this build"));
  return step(std::forward<Args>(args)...);
}

}  // namespace

void finish_synced_session(const std::filesystem::path& sessions_folder, std::string_view library_id,
                           const FinishingSteps& steps, const FinishingProgress& progress) {
  const auto report = [&](ImportStage stage) {
    // The callback may be empty; the stages then pass unreported.
    if (progress) progress(stage);
  };
  report(ImportStage::Audio);
  const std::filesystem::path folder = sessions_folder / std::string(library_id);
  // An unreadable manifest costs only the audio export, as the later steps work from the library
  // id.
  if (auto manifest = library::read_manifest_in_folder(folder); !manifest) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "sync: meeting.opus for {}: manifest unreadable", library_id);
  } else if (auto size = run_step(steps.export_audio, folder, *manifest); size) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "sync: meeting.opus for {} ({} bytes)", library_id, *size);
  } else {
    TAVIK_LOG_WARN(log_target::PIPELINE, "sync: meeting.opus for {}: {}", library_id, size.error());
  }

  report(ImportStage::Transcript);
  if (auto deduped = run_step(steps.dedup, library_id); deduped) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "sync: transcript for {} finished", library_id);
  } else {
    TAVIK_LOG_WARN(log_target::PIPELINE, "sync: finishing the transcript for {}: {}", library_id, deduped.error());
    // The rerender is only the fallback for a failed dedup. When it succeeds, the run goes on to
    // the summary and chapters.
    if (auto rendered = run_step(steps.rerender, library_id); !rendered) {
      TAVIK_LOG_WARN(log_target::PIPELINE, "sync: transcript.md for {}: {}", library_id, rendered.error());
      return;
    }
  }

  report(ImportStage::Summary);
  if (auto summary = run_step(steps.summarize, library_id); summary) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "sync: summarized {}", library_id);
  } else {
    TAVIK_LOG_WARN(log_target::PIPELINE, "sync: summary for {}: {}", library_id, summary.error());
  }

  report(ImportStage::Chapters);
  if (auto chapters = run_step(steps.chapters, library_id); !chapters) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "sync: chapters for {}: {}", library_id, chapters.error());
  } else if (chapters->skipped) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "sync: chapters skipped for {}: {}", library_id, chapters->reason);
  } else {
    TAVIK_LOG_INFO(log_target::PIPELINE, "sync: {} chapters for {}", chapters->count, library_id);
  }
}

}  // namespace tavik::sync
