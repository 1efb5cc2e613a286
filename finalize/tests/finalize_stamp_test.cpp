/*
 * Checks what mark_session_complete leaves on disk, with the suite run once on a plain and once on
 * a sealed profile. The fixture builds sessions in a test profile and hands out a context whose
 * wait for live naming only records its arguments, so the tests can assert on the wait without
 * spending time in it. A test prepares a session folder, makes the call, then looks at the files.
 * A readable manifest gets closed and keeps marks it already had, while a missing or unreadable
 * one is not written.
 */
#include "tavik/finalize/finalize_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/testing/captured_log.h"

namespace tavik::finalize {
namespace {

class FinalizeStamp : public ::testing::TestWithParam<bool> {
 protected:
  // A context that records every wait for live naming.
  FinalizeContext context() {
    FinalizeContext made = m_profile.context();
    // The callback captures this, so a context from here must not outlive the fixture. The tests
    // pass it as a temporary to a single call.
    made.await_live_names = [this](std::string_view id, std::chrono::seconds deadline) {
      m_waits.emplace_back(std::string(id), deadline);
    };
    return made;
  }

  test::TestProfile m_profile{GetParam()};
  std::vector<std::pair<std::string, std::chrono::seconds>> m_waits;
};

TEST_P(FinalizeStamp, MarkingASessionCompleteClosesItsManifestAfterLiveNamingStopped) {
  const test::ChunkAudio audio{test::silence(1000), test::silence(1000)};
  const auto folder = m_profile.make_session("s1", {audio, audio}, [](recording::SessionManifest& manifest) {
    // The second chunk was still open when the recording stopped.
    manifest.chunks[1].ended_at_unix_seconds.reset();
  });
  test::write_text(folder / "chunks/0001/mic_live_aec.wav", "live");

  mark_session_complete(context(), "s1");

  ASSERT_EQ(m_waits.size(), 1u);
  EXPECT_EQ(m_waits[0].first, "s1");
  EXPECT_EQ(m_waits[0].second, std::chrono::seconds(60));
  const auto manifest = test::read_manifest(folder);
  ASSERT_TRUE(manifest.finalized_at_unix_seconds);
  // The stamp is taken at run time, so the test can only set a lower bound, not an exact value.
  EXPECT_GT(*manifest.finalized_at_unix_seconds, 1600000000);
  EXPECT_FALSE(manifest.interrupted);
  for (const auto& chunk : manifest.chunks) EXPECT_TRUE(chunk.ended_at_unix_seconds) << chunk.index;
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0001/mic_live_aec.wav"));
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/mic.wav"));
  EXPECT_EQ(test::is_sealed(folder / "manifest.json"), GetParam());
}

TEST_P(FinalizeStamp, AnEarlierFinalizeTimeAndTheInterruptedMarkAreKept) {
  const test::ChunkAudio audio{test::silence(1000), test::silence(1000)};
  const auto folder = m_profile.make_session("s1", {audio}, [](recording::SessionManifest& manifest) {
    // Stamped beforehand: the call must keep 1700000100 instead of replacing it with the current
    // time.
    manifest.finalized_at_unix_seconds = 1700000100;
    manifest.interrupted = true;
  });
  mark_session_complete(context(), "s1");
  const auto manifest = test::read_manifest(folder);
  EXPECT_EQ(manifest.finalized_at_unix_seconds, 1700000100);
  EXPECT_TRUE(manifest.interrupted);
}

TEST_P(FinalizeStamp, ASessionWithoutAManifestIsLeftAlone) {
  std::filesystem::create_directories(m_profile.sessions() / "empty");
  // Here manifest.json exists but is a directory, so a bare existence check would not be enough to
  // tell that there is no manifest to read.
  std::filesystem::create_directories(m_profile.sessions() / "folder-manifest" / "manifest.json");
  mark_session_complete(context(), "empty");
  mark_session_complete(context(), "folder-manifest");
  mark_session_complete(context(), "missing");
  // Waits from all three calls would collect here, so an empty list shows that none of them got as
  // far as waiting for live naming.
  EXPECT_TRUE(m_waits.empty());
  EXPECT_FALSE(std::filesystem::exists(m_profile.sessions() / "empty" / "manifest.json"));
  EXPECT_FALSE(std::filesystem::exists(m_profile.sessions() / "missing"));
}

TEST_P(FinalizeStamp, AnUnreadableManifestIsNotRewrittenAndTheFailureIsLogged) {
  const auto folder = m_profile.sessions() / "broken";
  test::write_text(folder / "manifest.json", "{not json");
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  mark_session_complete(context(), "broken");
  EXPECT_EQ(test::raw_bytes(folder / "manifest.json"), "{not json");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "commands::finalize");
  // Only the start of the message is fixed; what follows is the cause of the failure.
  EXPECT_TRUE(records[0].message.starts_with("finalize stamp for " + folder.string() + " failed: "))
      << records[0].message;
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, FinalizeStamp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
