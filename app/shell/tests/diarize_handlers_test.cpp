// The diarize commands through the dispatcher the application registers
// them on, over sealed sessions and the generated voiceprint models; and
// the finalize pipeline's diarize hook.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "diarize_wiring.h"
#include "fake_page.h"
#include "library_command_fixture.h"
#include "shell_test_values.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/library_events.h"
#include "tavik/library/library_rows.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using testing::err;
using transcript::TrackKind;

transcript::Segment segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text) {
  transcript::Segment s;
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = std::move(text);
  return s;
}

recording::Attendee attendee(std::string name, recording::AttendeeRole role) {
  return recording::Attendee{std::move(name), role};
}

// Sets up the environment that the diarize code reads and writes small sealed sessions for it. The
// commands run through the call and events helpers of the base fixture.
class DiarizeCommands : public testing::LibraryCommandTest {
 protected:
  DiarizeCommands() : LibraryCommandTest(std::nullopt) {
    m_env.set("TAVIK_VOICEPRINT_DIR", testing::voiceprint_model_folder().string());
    // A speaker count inherited from the outer environment would change the results, so it is
    // removed.
    m_env.unset("TAVIK_DIARIZE_SPEAKERS");
  }

  // A sealed session with a call's system speech (two segments) and one
  // microphone segment; no audio, which the fast paths never read.
  fs::path write_session(const std::string& id, bool system_speech, std::vector<recording::Attendee> attendees = {}) {
    const fs::path folder = m_profile.sessions() / id;
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.sample_rate = 16000;
    manifest.attendees = std::move(attendees);
    fs::create_directories(folder);
    // EXPECT does not stop the helper, so a failed write is reported and the folder is still
    // returned.
    EXPECT_TRUE(sealfile::write_session_file(folder / "manifest.json", session_store::encode_manifest(manifest).value()));
    transcript::SessionTranscript document;
    document.session_id = id;
    transcript::ChunkTranscript chunk;
    chunk.chunk_index = 1;
    // Without system speech the chunk has no system track at all, rather than an empty one.
    if (system_speech) {
      chunk.tracks.push_back({TrackKind::System, "chunks/0001/system.wav",
                              {segment(0, 2000, "good morning"), segment(3000, 5000, "thanks all")}});
    }
    // The microphone segment starts at 6000 ms, after the last system segment ends at 5000 ms, so
    // the two sides never overlap.
    chunk.tracks.push_back({TrackKind::Mic, "chunks/0001/mic.wav", {segment(6000, 8000, "hello")}});
    document.chunks.push_back(chunk);
    EXPECT_TRUE(sealfile::write_session_file(folder / "transcript.json",
                                             transcript::serialize_session_transcript(document).value()));
    return folder;
  }

  tavik::testing::ScopedEnv m_env;
};

TEST_F(DiarizeCommands, DiarizeSessionAnswersTheOutcomeAndTheCountReadsBack) {
  const fs::path folder = write_session("s1", true);
  // A session that has not been diarized answers null, not an error.
  EXPECT_EQ(call("diarize_count", R"({"sessionId":"s1"})"), R"({"ok":null})");
  // The null track resolves to the system side: two segments are seen and labeled, and the
  // microphone's one is left out. The typed count of 1 also appears as the count source.
  EXPECT_EQ(call("diarize_session", R"({"sessionId":"s1","expectedSpeakers":1,"track":null})"),
            R"({"ok":{"speakers":1,"clustered":1,"count":1,"segments_labeled":2,"segments_seen":2,)"
            R"("count_source":"typed"}})");
  EXPECT_EQ(events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":"s1"})"});
  EXPECT_EQ(call("diarize_count", R"({"sessionId":"s1"})"),
            R"({"ok":{"source":"typed","requested":null,"found":1}})");
  EXPECT_TRUE(fs::exists(folder / "transcript.md"));
}

TEST_F(DiarizeCommands, BadCallsAreRefusedAndSendNoEvent) {
  write_session("s1", true);
  fs::create_directories(m_profile.sessions() / "empty");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // calls below.
  std::ofstream(m_profile.sessions() / "afile") << "x";
  // A missing session and a plain file in the sessions folder give the same error, while a real
  // folder without a transcript gives a config error.
  EXPECT_EQ(call("diarize_session", R"({"sessionId":"nope"})"), err(foundation::AppError::session_not_found("nope")));
  EXPECT_EQ(call("diarize_session", R"({"sessionId":"afile"})"), err(foundation::AppError::session_not_found("afile")));
  EXPECT_EQ(call("diarize_session", R"({"sessionId":"empty"})"),
            err(foundation::AppError::config("no transcript to diarize")));
  // The session exists, so this refusal comes from the argument check: the track words used
  // elsewhere here are "mic" and "others", not "system".
  EXPECT_TRUE(call("diarize_session", R"({"sessionId":"s1","track":"system"})").starts_with(R"({"err":"invalid args `track`)"));
  EXPECT_TRUE(call("diarize_session", R"({"sessionId":"s1","expectedSpeakers":-1})")
                  .starts_with(R"({"err":"invalid args `expectedSpeakers`)"));
  // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold.
  EXPECT_TRUE(call("diarize_session", R"({"sessionId":"s1","expectedSpeakers":4294967296})")
                  .starts_with(R"({"err":"invalid args `expectedSpeakers`)"));
  EXPECT_EQ(call("diarize_count", R"({"sessionId":"afile"})"), err(foundation::AppError::session_not_found("afile")));
  EXPECT_TRUE(events().empty());
}

struct AttendeeCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  bool system_speech;
  bool single_local;
  std::optional<std::string> kind;
  // Pasted into the request as it stands, so a word carries its own quotes and null has none.
  std::string track;  // JSON
  std::string answer;
};

// Adds the parameter through WithParamInterface because the fixture already derives from the gtest
// Test class; TestWithParam would bring in a second one.
class AttendeeCounts : public DiarizeCommands, public ::testing::WithParamInterface<AttendeeCase> {};

TEST_P(AttendeeCounts, ProposeTheAttendeesOfTheSideThatSpeaks) {
  using recording::AttendeeRole;
  // With one Self and two Others, the microphone side proposes 3 and the others' side 2, so the
  // answer shows which side was chosen.
  const fs::path folder = write_session("s1", GetParam().system_speech,
                                        {attendee("Me", AttendeeRole::Self), attendee("Ana", AttendeeRole::Other),
                                         attendee("Bo", AttendeeRole::Other)});
  // write_session leaves these two fields at their defaults, so they are set in the stored
  // manifest before the command reads it.
  ASSERT_TRUE(session_store::update_manifest_at(folder, [&](recording::SessionManifest& m) {
    m.single_local_speaker = GetParam().single_local;
    m.recording_kind = GetParam().kind;
  }));
  EXPECT_EQ(call("diarize_attendee_count", R"({"sessionId":"s1","track":)" + GetParam().track + "}"),
            GetParam().answer);
}

// A null track picks the others' side when there is system speech and the microphone otherwise; a
// named track overrides that. In a phone_room recording even "others" gives the microphone's 3.
// The Solo rows match their Room rows, so single_local does not change the proposal.
INSTANTIATE_TEST_SUITE_P(
    Table, AttendeeCounts,
    ::testing::Values(AttendeeCase{"RoomWithoutSystemSpeech", false, false, std::nullopt, "null", R"({"ok":3})"},
                      AttendeeCase{"RoomWithSystemSpeech", true, false, std::nullopt, "null", R"({"ok":2})"},
                      AttendeeCase{"MicAsked", true, false, std::nullopt, R"("mic")", R"({"ok":3})"},
                      AttendeeCase{"OthersAsked", false, false, std::nullopt, R"("others")", R"({"ok":2})"},
                      AttendeeCase{"SoloWithSystemSpeech", true, true, std::nullopt, "null", R"({"ok":2})"},
                      AttendeeCase{"SoloWithoutSystemSpeech", false, true, std::nullopt, "null", R"({"ok":3})"},
                      AttendeeCase{"PhoneRoomIsTheMic", true, true, "phone_room", R"("others")", R"({"ok":3})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiarizeCommands, OnlyTheUserProposesNothingForOthersAndOneForTheMic) {
  const fs::path folder = write_session("s1", true, {attendee("Me", recording::AttendeeRole::Self)});
  // The user is not counted among the others, and a count of zero is answered as null, so no
  // proposal of 0 speakers appears.
  EXPECT_EQ(call("diarize_attendee_count", R"({"sessionId":"s1","track":"others"})"), R"({"ok":null})");
  EXPECT_EQ(call("diarize_attendee_count", R"({"sessionId":"s1","track":"mic"})"), R"({"ok":1})");
  // With no attendees listed, the microphone side has nothing to propose either; the user is not
  // assumed.
  write_session("s2", true);
  EXPECT_EQ(call("diarize_attendee_count", R"({"sessionId":"s2","track":"mic"})"), R"({"ok":null})");
}

TEST_F(DiarizeCommands, TheFinalizeHookDiarizesAndNamesAMissingModelAsFinalizeExpects) {
  write_session("s1", true);
  // The value is written with a plus sign and still gives one speaker below. The two segments
  // counted are the system ones.
  m_env.set("TAVIK_DIARIZE_SPEAKERS", "+1");
  const auto hook = finalize_diarize_hook(m_host->state, nullptr);
  const auto counts = hook("s1", nullptr);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->speakers, 1u);
  EXPECT_EQ(counts->segments, 2u);
  // The same hook is used again after the folder changes, so this checks that the model folder is
  // looked up at each run and not kept from when the hook was made.
  m_env.set("TAVIK_VOICEPRINT_DIR", (m_profile.path() / "no-models").string());
  const auto missing = hook("s1", nullptr);
  ASSERT_FALSE(missing);
  // The kind and the start of the text are both checked, since finalize receives the failure as
  // its own error type and not as an AppError.
  EXPECT_EQ(missing.error().kind(), finalize::FinalizeErrorKind::Config);
  EXPECT_TRUE(missing.error().text().starts_with("voiceprint model: voiceprint model missing")) << missing.error().text();
}

}  // namespace
}  // namespace tavik::shell
