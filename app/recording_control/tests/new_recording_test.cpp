// What a start leaves in a session folder: the details of a new recording
// and the cleanup of a start whose recorder failed.

#include <gtest/gtest.h>

#include <fstream>

#include "session_folder_fixture.h"
#include "tavik/recording_control/new_recording_details.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::recording_control {
namespace {

// A 16-bit mono WAV file of `samples` samples.
void write_wav(const std::filesystem::path& path, std::uint32_t samples) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // Writes the integer's bytes as they lie in memory, which matches WAV's little-endian fields on
  // a little-endian host.
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, plus two bytes a sample. With 16000 samples that is 32036.
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  // The format chunk holds 16 bytes: PCM, one channel, 16000 samples a second, 16000 * 2 = 32000
  // bytes a second, 2 bytes a frame and 16 bits a sample.
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  // The cast wraps at 65536, so sample 1771 is 65527 and sample 1772 is 28. The data is therefore
  // not plain silence.
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(i * 37));
}

class NewRecording : public fixtures::SessionFolders {};

TEST_F(NewRecording, AFailedStartThatRecordedNothingLeavesNoFolder) {
  const auto folder = recorded_session("tavik-1");
  // A WAV file with a header and no samples: the file's presence alone must not count as recorded
  // audio.
  write_wav(folder / "chunks/0001/mic.wav", 0);
  std::ofstream(folder / "heartbeat") << "";
  cleanup_failed_start(folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(NewRecording, AFailedStartThatRecordedAudioIsClosedAsAnInterruptedRecording) {
  const auto folder = recorded_session("tavik-2");
  // 16000 samples at 16000 Hz are one second of audio, enough to keep the folder.
  write_wav(folder / "chunks/0001/mic.wav", 16000);
  std::ofstream(folder / "heartbeat") << "alive";
  cleanup_failed_start(folder);
  ASSERT_TRUE(std::filesystem::exists(folder / "chunks/0001/mic.wav")) << "recorded audio is never removed";
  EXPECT_FALSE(std::filesystem::exists(folder / "heartbeat"));
  auto read = session_store::read_manifest(folder);
  ASSERT_TRUE(read) << read.error().to_string();
  // The count is asserted first because the next line indexes the segment.
  ASSERT_EQ(read->manifest.recording_segments.size(), 1u);
  EXPECT_TRUE(read->manifest.recording_segments[0].stopped_at_unix_seconds.has_value());
}

TEST_F(NewRecording, TagsTurnOnAndOffWithTheirStampsAndFollowMerges) {
  const auto folder = recorded_session("tavik-3");
  session_store::SessionMeta meta;
  // Both tags start as on with the old stamp 100, so a stamp written now is certain to be greater
  // and a kept one is still exactly 100.
  meta.tag_ids["a"] = session_store::MetaMembership{true, 100, {}};
  meta.tag_ids["b"] = session_store::MetaMembership{true, 100, {}};
  ASSERT_TRUE(session_store::write_session_meta(folder, meta));
  // The tag "old" was deleted by a merge into "c". The temporary stream closes at the end of this
  // statement, so the file is complete before it is read below.
  std::ofstream(m_profile.path() / "tags.json")
      << R"({"schema_version":1,"tags":[],"deleted":[{"id":"old","at":5,"into":"c"}]})";

  StartRequest request;
  request.title = "  Budget review  ";
  // "a" is already on and is named twice, "old" resolves to "c", and "b" is missing from the list.
  // The outcome is "a" unchanged, "c" turned on and "b" turned off.
  request.tag_ids = {"a", "old", "a"};
  ASSERT_TRUE(apply_new_recording_details(*m_state, folder, request, new_recording_title(request, false), true));
  const auto written = session_store::read_session_meta(folder);
  ASSERT_TRUE(written.title.has_value());
  EXPECT_EQ(written.title->value, "Budget review");
  ASSERT_TRUE(written.tag_ids.contains("a"));
  EXPECT_TRUE(written.tag_ids.at("a").on);
  EXPECT_EQ(written.tag_ids.at("a").updated_at_unix_seconds, 100) << "an unchanged membership keeps its stamp";
  // A tag that is turned off keeps its entry, with the flag cleared and a new stamp; it is not
  // erased.
  ASSERT_TRUE(written.tag_ids.contains("b"));
  EXPECT_FALSE(written.tag_ids.at("b").on);
  EXPECT_GT(written.tag_ids.at("b").updated_at_unix_seconds, 100);
  EXPECT_FALSE(written.tag_ids.contains("old")) << "a merged tag ends on the tag it was merged into";
  ASSERT_TRUE(written.tag_ids.contains("c"));
  EXPECT_TRUE(written.tag_ids.at("c").on);
}

TEST_F(NewRecording, ABlankTitleGivesTheDefaultAndEmptyNotesWriteNothing) {
  const auto folder = recorded_session("tavik-4");
  StartRequest request;
  // Spaces alone count as no title, so the default, which contains a clock time, is used.
  request.title = "   ";
  request.notes_md = "";
  ASSERT_TRUE(apply_new_recording_details(*m_state, folder, request, new_recording_title(request, false), true));
  const auto meta = session_store::read_session_meta(folder);
  ASSERT_TRUE(meta.title.has_value());
  EXPECT_NE(meta.title->value.find(':'), std::string::npos) << meta.title->value;
  EXPECT_EQ(meta.title->value.find(' '), std::string::npos) << "the 24-hour clock has no AM or PM";
  // Empty notes leave neither a file nor a path to one in the manifest.
  EXPECT_FALSE(std::filesystem::exists(folder / "notes.md"));
  auto read = session_store::read_manifest(folder);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->manifest.notes_md_relative.has_value());
}

TEST_F(NewRecording, HintsAreTheTagsVocabularyThenTheAttendeesWithoutRepeats) {
  // The vocabulary is split at commas and at line breaks, and empty pieces are dropped: "Budget,
  // roadmap\nKPI,," gives three hints, not five.
  std::ofstream(m_profile.path() / "tags.json")
      << R"({"schema_version":1,"tags":[{"id":"t1","name":"Q3","color_hex":"#fff","created_at_unix_seconds":1,)"
         R"("use_count":0,"vocab_md":"Budget, roadmap\nKPI,,"}],"deleted":[]})";
  StartRequest request;
  request.tag_ids = {"t1"};
  // " Ana " is trimmed, and "budget" is dropped because "Budget" from the vocabulary came first.
  // The earlier spelling is the one that stays.
  request.attendees = {{" Ana ", recording::AttendeeRole::Self}, {"budget", recording::AttendeeRole::Other}};
  EXPECT_EQ(recognition_hints(m_profile.path(), request),
            (std::vector<std::string>{"Budget", "roadmap", "KPI", "Ana"}));
}

TEST_F(NewRecording, HintsThatDifferOnlyInCaseAreOneHintInEveryScript) {
  std::ofstream(m_profile.path() / "tags.json")
      << R"({"schema_version":1,"tags":[{"id":"t1","name":"Team","color_hex":"#fff","created_at_unix_seconds":1,)"
         R"("use_count":0,"vocab_md":"Équipe, Σοφία\nМария"}],"deleted":[]})";
  StartRequest request;
  request.tag_ids = {"t1"};
  // The first three names match vocabulary words except for case, in accented Latin, Greek and
  // Cyrillic. Lowering ASCII letters alone would leave them as separate hints. "Zoë" has no
  // counterpart, so it is added at the end.
  request.attendees = {{"ÉQUIPE", recording::AttendeeRole::Other},
                       {"ΣΟΦΊΑ", recording::AttendeeRole::Other},
                       {"мария", recording::AttendeeRole::Self},
                       {"Zoë", recording::AttendeeRole::Other}};
  EXPECT_EQ(recognition_hints(m_profile.path(), request),
            (std::vector<std::string>{"Équipe", "Σοφία", "Мария", "Zoë"}));
}

}  // namespace
}  // namespace tavik::recording_control
