#pragma once
// What the desktop makes of a phone session that landed in the library:
// meeting.opus, the de-duplicated transcript with its Markdown, the
// summary and the chapters, each stage reported as it starts (audio,
// transcript, summary, chapters). Every failure is a log line; only a
// transcript that neither de-duplicates nor re-renders ends the run early,
// before the summary and chapters.
//
// The steps are the application's own operations, handed in so that this
// library does not pull in the finalize and assistant stacks.
//
// Thread contract: the import worker's thread; blocks until every step is
// done.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/recording/manifest_record.h"
#include "tavik/sync/server/sync_events.h"

namespace tavik::sync {

// The bit rate every export of meeting.opus uses, kbit/s.
inline constexpr std::uint32_t MEETING_OPUS_KBPS = 24;

struct ChaptersDone {
  std::size_t count = 0;
  bool skipped = false;
  std::string reason;  // of a skip; "" when none was given
};

struct FinishingSteps {
  // meeting.opus from the folder's chunks; its size in bytes.
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path& folder,
                                                          const recording::SessionManifest& manifest)>
      export_audio;
  std::function<std::expected<void, std::string>(std::string_view session)> dedup;
  std::function<std::expected<void, std::string>(std::string_view session)> rerender;
  std::function<std::expected<void, std::string>(std::string_view session)> summarize;
  std::function<std::expected<ChaptersDone, std::string>(std::string_view session)> chapters;
};

using FinishingProgress = std::function<void(ImportStage stage)>;

void finish_synced_session(const std::filesystem::path& sessions_folder, std::string_view library_id,
                           const FinishingSteps& steps, const FinishingProgress& progress);

}  // namespace tavik::sync
