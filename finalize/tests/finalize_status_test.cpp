/*
 * Checks the small state files a finalize keeps in a session folder: the status with its stage and
 * progress, and the recovery record. The tests write a file through the functions or by hand, then
 * compare the raw text or read it back. Two readers matter: read_finalize_status_file returns the
 * stored record as it stands, while read_finalize_status also weighs the manifest and whether a
 * run holds the session's slot, and may answer "done" instead. The remaining tests cover stage
 * changes, with their log lines and events, and the validity check of a transcript.
 */
#include "tavik/finalize/finalize_status.h"

#include "tavik/finalize/finalize_runs.h"

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "recorded_events.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::finalize {
namespace {

using test::write_text;

class FinalizeStatusFiles : public ::testing::Test {
 protected:
  std::filesystem::path status_path() const { return m_dir / "finalize.status.json"; }
  std::filesystem::path folder() const { return m_dir.path(); }
  tavik::testing::TempDir m_dir;
};

TEST_F(FinalizeStatusFiles, NoStatusFileReadsAsNull) {
  EXPECT_EQ(read_finalize_status(folder()), std::nullopt);
  EXPECT_EQ(finalize_status_json(read_finalize_status(folder())), "null");
}

TEST_F(FinalizeStatusFiles, AStatusWithoutMessageHasNoMessageKeyAndReadsBack) {
  set_finalize_status(folder(), "transcribing", 0.15f, std::nullopt);
  const std::string text = test::raw_bytes(status_path());
  // The text is compared only up to updated_at_unix, whose value is the time of the write. The
  // prefix also proves that an absent message leaves out its key instead of writing null.
  EXPECT_TRUE(text.starts_with(R"({"stage":"transcribing","progress":0.15,"updated_at_unix":)")) << text;
  const auto status = read_finalize_status_file(folder());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "transcribing");
  EXPECT_EQ(status->message, std::nullopt);
  EXPECT_GT(status->updated_at_unix, 1600000000u);
}

// One of three chunks gives the float nearest to 0.3. Widened to double it would print as
// 0.30000001192..., so the writer has to pick the shortest decimal that still names the same
// float. Zero of zero chunks must not divide by zero: it stays at 0.15, the same value the tests
// use when transcribing starts.
TEST_F(FinalizeStatusFiles, TheProgressIsWrittenAsTheShortestDecimalOfItsFloat) {
  transcription_progress(folder(), 1, 3);
  EXPECT_TRUE(test::raw_bytes(status_path())
                  .starts_with(R"({"stage":"transcribing","progress":0.3,"message":"transcribed 1/3 chunks",)"))
      << test::raw_bytes(status_path());
  transcription_progress(folder(), 0, 0);
  EXPECT_TRUE(test::raw_bytes(status_path())
                  .starts_with(R"({"stage":"transcribing","progress":0.15,"message":"transcribed 0/0 chunks",)"));
}

TEST_F(FinalizeStatusFiles, StatusFilesThatDoNotFitTheRecordReadAsAbsent) {
  struct Case {
    const char* text;
    bool readable;
  };
  for (const Case& c : {
           // The refused cases are, in order: progress missing, progress as a string, a key given
           // twice, text after the closing brace, and no JSON at all. The last two show what is
           // tolerated: an unknown key is ignored, and a null message reads the same as none.
           Case{R"({"stage":"deduping","updated_at_unix":5})", false},
           Case{R"({"stage":"deduping","progress":"0.6","updated_at_unix":5})", false},
           Case{R"({"stage":"deduping","progress":0.6,"progress":0.7,"updated_at_unix":5})", false},
           Case{R"({"stage":"deduping","progress":0.6,"updated_at_unix":5} x)", false},
           Case{"not json", false},
           Case{R"({"stage":"deduping","progress":0.6,"updated_at_unix":5,"extra":[1]})", true},
           Case{R"({"stage":"deduping","progress":0.6,"message":null,"updated_at_unix":5})", true},
       }) {
    write_text(status_path(), c.text);
    const auto status = read_finalize_status_file(folder());
    EXPECT_EQ(status.has_value(), c.readable) << c.text;
    if (status) {
      EXPECT_EQ(*status, (FinalizeStatus{"deduping", 0.6f, std::nullopt, 5}));
    }
  }
}

TEST_F(FinalizeStatusFiles, AStampedManifestTurnsAStaleStageIntoDone) {
  struct Case {
    const char* stage;
    const char* manifest;
    const char* expected_stage;
  };
  for (const Case& c : {
           // Only the first case becomes "done": the stage is stale and the manifest has a
           // finalize time. The stored stage stands when the manifest is marked interrupted, has a
           // null time or can't be parsed. "error" and "awaiting-labels" also survive a stamped
           // manifest, since replacing them would hide a state the user still has to see.
           Case{"transcribing", R"({"finalized_at_unix_seconds":1700000000,"chunks":[]})", "done"},
           Case{"transcribing", R"({"finalized_at_unix_seconds":1700000000,"interrupted":true})", "transcribing"},
           Case{"transcribing", R"({"finalized_at_unix_seconds":null})", "transcribing"},
           Case{"transcribing", "{broken", "transcribing"},
           Case{"error", R"({"finalized_at_unix_seconds":1700000000})", "error"},
           Case{"awaiting-labels", R"({"finalized_at_unix_seconds":1700000000})", "awaiting-labels"},
       }) {
    write_text(status_path(),
               std::string(R"({"stage":")") + c.stage + R"(","progress":0.3,"message":"m","updated_at_unix":42})");
    write_text(m_dir / "manifest.json", c.manifest);
    const auto status = read_finalize_status(folder());
    ASSERT_TRUE(status) << c.stage;
    EXPECT_EQ(status->stage, c.expected_stage) << c.manifest;
    // Turning the stage into "done" doesn't touch the time: 42 comes from the stored file in both
    // outcomes.
    EXPECT_EQ(status->updated_at_unix, 42u);
    if (status->stage == "done") {
      // The stored 0.3 and "m" belong to the stale stage, so both are replaced: progress becomes
      // 1.0, written with its decimal point, and the message is dropped.
      EXPECT_EQ(status->progress, 1.0f);
      EXPECT_EQ(status->message, std::nullopt);
      EXPECT_EQ(finalize_status_json(status), R"({"stage":"done","progress":1.0,"updated_at_unix":42})");
    } else {
      EXPECT_EQ(status->message, "m");
    }
  }
}

TEST_F(FinalizeStatusFiles, RecoveryRecordsReadWithDefaults) {
  const auto path = m_dir / "finalize.recovery.json";
  // No file, an empty object and unparsable text all give the default record, so a caller can't
  // tell them apart and needs no error path. A partial object keeps the fields it has:
  // {"attempts":2} reads as 2 with the other fields at their defaults.
  EXPECT_EQ(read_finalize_recovery(folder()), FinalizeRecovery{});
  write_text(path, "{}");
  EXPECT_EQ(read_finalize_recovery(folder()), FinalizeRecovery{});
  write_text(path, R"({"attempts":2})");
  EXPECT_EQ(read_finalize_recovery(folder()), (FinalizeRecovery{2, false, std::nullopt, 0}));
  write_text(path, "garbage");
  EXPECT_EQ(read_finalize_recovery(folder()), FinalizeRecovery{});

  const FinalizeRecovery gave_up{3, true, "We couldn't finish processing this recording.", 1700000000};
  write_finalize_recovery(folder(), gave_up);
  // The exact bytes are compared, so changing the key order or spacing of the record fails here
  // even if it still reads back.
  EXPECT_EQ(test::raw_bytes(path),
            R"({"attempts":3,"failed":true,"reason":"We couldn't finish processing this recording.",)"
            R"("updated_at_unix":1700000000})");
  EXPECT_EQ(read_finalize_recovery(folder()), gave_up);
  clear_finalize_recovery(folder());
  EXPECT_FALSE(std::filesystem::exists(path));
  clear_finalize_recovery(folder());  // nothing there: still fine
}

// Uses its own profile instead of the fixture, whose plain temporary folder is not a sealed
// profile. The profile is created first because the writers take no sealing argument: they have
// only the folder to go by.
TEST(FinalizeStatusSealed, ASealedSessionGetsSealedStateFilesThatReadBack) {
  const sealfile::testing::SealedProfile profile;
  const auto folder = profile.sessions() / "s1";
  std::filesystem::create_directories(folder);
  set_finalize_status(folder, "deduping", 0.6f, std::nullopt);
  write_finalize_recovery(folder, FinalizeRecovery{1, false, std::nullopt, 9});
  EXPECT_TRUE(test::is_sealed(folder / "finalize.status.json"));
  EXPECT_TRUE(test::is_sealed(folder / "finalize.recovery.json"));
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "deduping");
  EXPECT_EQ(read_finalize_recovery(folder).attempts, 1u);
}

TEST_F(FinalizeStatusFiles, AStageChangeWritesTheStatusReportsToTheSinkAndLogsTheTimings) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  test::RecordedEvents events;
  UiProgressSink sink(events, "s1");
  // With no previous stage there is nothing to time, so this call logs one line. The start time it
  // returns must be passed to the next call, which uses it to log how long "finalizing" took
  // before announcing its own stage: three lines in all.
  const auto start = finalize_stage(sink, folder(), std::chrono::steady_clock::now(), std::nullopt, "finalizing", 0.05f,
                                    "closing session");
  finalize_stage(sink, folder(), start, "finalizing", "echo-cancelling", 0.1f, "removing speaker bleed");

  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    // Records from other targets are left out, so the count of three depends on the finalize code
    // alone.
    if (record.target == "commands::finalize") lines.push_back(record.message);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "finalize stage finalizing starting (progress 0.05)");
  EXPECT_TRUE(lines[1].starts_with("finalize stage finalizing took ")) << lines[1];
  EXPECT_EQ(lines[2], "finalize stage echo-cancelling starting (progress 0.10)");
  EXPECT_EQ(read_finalize_status_file(folder())->message, "removing speaker bleed");
  ASSERT_EQ(events.events().size(), 2u);
  // The event carries no updated_at_unix, unlike the status file, so its whole text can be
  // compared. Progress reads 0.1 here but 0.10 in the log, which prints two decimals.
  EXPECT_EQ(events.events()[1].second,
            R"({"stage":"echo-cancelling","progress":0.1,"message":"removing speaker bleed"})");
}

TEST_F(FinalizeStatusFiles, ACorruptTranscriptIsLoggedOnceAndAMissingOneSilently) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  EXPECT_FALSE(is_transcript_valid(m_dir / "transcript.json"));
  EXPECT_TRUE(log.records().empty());
  // Cut off after the session_id key, as a half-written file would be. One warning is expected for
  // it, while the missing file above gave none.
  write_text(m_dir / "transcript.json", R"({"schema_version":1,"session_id":)");
  EXPECT_FALSE(is_transcript_valid(m_dir / "transcript.json"));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.records()[0].message.find("is corrupt") != std::string::npos);
  write_text(m_dir / "transcript.json", R"({"schema_version":1,"session_id":"s","provider":"p","model":"m",)"
                                        R"("transcribed_at_unix_seconds":1,"chunks":[]})");
  EXPECT_TRUE(is_transcript_valid(m_dir / "transcript.json"));
}

}  // namespace
}  // namespace tavik::finalize

namespace tavik::finalize {
namespace {

TEST(FinalizeStatusWhileRunning, ARunInProgressShowsItsStoredStageEvenOnAStampedManifest) {
  const tavik::testing::TempDir sessions;
  // The folder must bear the same name as the claimed id: read_finalize_status gets only the path,
  // and this manifest holds no id.
  const auto folder = sessions / "s-running";
  test::write_text(folder / "manifest.json", R"({"finalized_at_unix_seconds":1700000000})");
  set_finalize_status(folder, "finalizing", 0.05f, "retrying");
  {
    // The slot is held by this object until the block ends, so it has to be a named variable. A
    // temporary would give the slot back at once and the second claim would succeed.
    const auto slot = claim_finalize_slot("s-running");
    ASSERT_TRUE(slot);
    EXPECT_FALSE(claim_finalize_slot("s-running"));
    EXPECT_EQ(read_finalize_status(folder)->stage, "finalizing");
  }
  EXPECT_FALSE(is_finalize_running("s-running"));
  // Same files as inside the block; only the released slot differs. With no run in progress, the
  // stamped manifest wins over the stored stage.
  EXPECT_EQ(read_finalize_status(folder)->stage, "done");
}

}  // namespace
}  // namespace tavik::finalize
