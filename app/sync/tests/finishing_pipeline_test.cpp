#include "tavik/sync/import/finishing_pipeline.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"

namespace tavik::sync::test {
namespace {

using Stages = std::vector<ImportStage>;

class FinishingPipeline : public InboxFixture {
 protected:
  FinishingPipeline() { library_session("tavik-17000", PHONE); }

  // Every step succeeds and notes its name.
  FinishingSteps steps() {
    // The steps capture this and write to m_ran, so they must not outlive the fixture.
    FinishingSteps s;
    s.export_audio = [this](const std::filesystem::path&, const recording::SessionManifest&)
        -> std::expected<std::uint64_t, std::string> {
      m_ran.push_back("audio");
      return 1234;
    };
    s.dedup = [this](std::string_view) -> std::expected<void, std::string> {
      m_ran.push_back("dedup");
      return {};
    };
    // Takes part only when dedup fails; a successful run leaves "rerender" out of m_ran.
    s.rerender = [this](std::string_view) -> std::expected<void, std::string> {
      m_ran.push_back("rerender");
      return {};
    };
    s.summarize = [this](std::string_view) -> std::expected<void, std::string> {
      m_ran.push_back("summary");
      return {};
    };
    s.chapters = [this](std::string_view) -> std::expected<ChaptersDone, std::string> {
      m_ran.push_back("chapters");
      return ChaptersDone{.count = 3, .skipped = false, .reason = ""};
    };
    return s;
  }
  Stages run(const FinishingSteps& s) {
    Stages stages;
    // The callback fills a local vector that is returned straight afterwards, so every stage has
    // to be reported before the call returns.
    finish_synced_session(sessions(), "tavik-17000", s, [&](ImportStage stage) { stages.push_back(stage); });
    return stages;
  }
  // Fits dedup, rerender and summarize, whose success carries no value. It adds nothing to m_ran,
  // so a failed step shows up there as a missing name.
  static std::expected<void, std::string> fails(std::string_view) { return std::unexpected(std::string("boom")); }

  std::vector<std::string> m_ran;
};

// An empty chunk list is enough here: the manifest only has to be readable for the audio step to
// be called.
void put_minimal_manifest(const std::filesystem::path& folder) {
  put(folder / "manifest.json",
      R"({"schema_version":2,"session_id":"tavik-17000","created_at_unix_seconds":1,"sample_rate":16000,"channels":1,"chunks":[]})");
}

TEST_F(FinishingPipeline, ReportsAudioTranscriptSummaryAndChaptersInOrder) {
  put_minimal_manifest(sessions() / "tavik-17000");
  EXPECT_EQ(run(steps()), (Stages{ImportStage::Audio, ImportStage::Transcript, ImportStage::Summary,
                                  ImportStage::Chapters}));
  EXPECT_EQ(m_ran, (std::vector<std::string>{"audio", "dedup", "summary", "chapters"}));
  EXPECT_TRUE(logged("sync: meeting.opus for tavik-17000 (1234 bytes)"));
  EXPECT_TRUE(logged("sync: 3 chapters for tavik-17000"));
}

TEST_F(FinishingPipeline, AFailedDedupFallsBackToTheRerenderAndStopsOnlyWhenThatFailsToo) {
  FinishingSteps s = steps();
  s.dedup = fails;
  EXPECT_EQ(run(s).size(), 4U);
  // No recording manifest is written in this test, and "audio" is missing although its stage is
  // among the four reported.
  EXPECT_EQ(m_ran, (std::vector<std::string>{"rerender", "summary", "chapters"}));

  // Without this the names from the first run would still be in the list checked below.
  m_ran.clear();
  s.rerender = fails;
  // Transcript is reported even though both ways of making it failed; summary and chapters are
  // then not reached.
  EXPECT_EQ(run(s), (Stages{ImportStage::Audio, ImportStage::Transcript}));
  EXPECT_EQ(m_ran, std::vector<std::string>{});
  EXPECT_TRUE(logged("sync: transcript.md for tavik-17000: boom"));
}

TEST_F(FinishingPipeline, AnUnreadableManifestSkipsOnlyTheAudioAndEmptySkipReasonsAreLogged) {
  put(sessions() / "tavik-17000" / "manifest.json", "not a manifest");
  FinishingSteps s = steps();
  s.summarize = fails;
  s.chapters = [](std::string_view) -> std::expected<ChaptersDone, std::string> {
    return ChaptersDone{.count = 0, .skipped = true, .reason = ""};
  };
  EXPECT_EQ(run(s).size(), 4U);
  // The failed summary does not hold back the chapters: their stage is still reported, but this
  // replacement step notes no name.
  EXPECT_EQ(m_ran, (std::vector<std::string>{"dedup"}));
  EXPECT_TRUE(logged("sync: meeting.opus for tavik-17000: manifest unreadable"));
  EXPECT_FALSE(logged("bytes)"));
  EXPECT_TRUE(logged("sync: summary for tavik-17000: boom"));
  // With an empty reason the line ends in a colon and a space.
  EXPECT_TRUE(logged("sync: chapters skipped for tavik-17000: "));
}

}  // namespace
}  // namespace tavik::sync::test
