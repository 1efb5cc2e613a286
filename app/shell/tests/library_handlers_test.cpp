// The session library's commands through the dispatcher: JSON arguments in,
// the page's {"ok":..} or {"err":..} answer out, with the events they send.

#include "tavik/shell/library_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "fake_page.h"
#include "library_wiring.h"
#include "tavik/base/base64.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/editing/session_cuts.h"
#include "tavik/editing/testing/edit_fixture.h"
#include "tavik/integrations/workflows/workflow_queue.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/media_server.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/recording/manifest_files.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/shell_quoted.h"

namespace tavik::shell {
namespace {

using testing::err;

// Drives the library commands end to end against a temporary sealed profile: a call's JSON text is
// parsed, handed to the dispatcher and answered on a fake page, and the answer is compared as
// text. The dispatcher runs its tasks inline, so the answer and the events are in place when a
// call returns. The commands share one host object with the test, so hooks, dialogs or a media
// server put on it after registration still take effect. Tests write session folders straight into
// the profile, then check answers, files on disk and the ordered event log. Both ends of a test
// signal a library change, because that signal is not tied to one profile.
class LibraryCommandsThroughTheDispatcher : public ::testing::Test {
 protected:
  // Running the task on the spot is what lets call() read the page's answers straight after
  // handle(); a dispatcher that deferred its tasks would leave them empty there.
  LibraryCommandsThroughTheDispatcher() : m_dispatcher([](std::function<void()> task) { task(); }) {
    library::notify_library_changed();
    m_host->state = foundation::new_app_state(m_profile.path());
    // Captures the fixture itself, so the host's emit may be called only while the fixture's mutex
    // and event list are alive.
    m_host->emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(m_mutex);
      // Name and payload are joined by one space, so a single string comparison covers both, and
      // the vector's order is the order of sending.
      m_events.push_back(std::string(event) + " " + payload);
      return {};
    };
    register_library_commands(m_dispatcher, m_host);
  }
  ~LibraryCommandsThroughTheDispatcher() override { library::notify_library_changed(); }

  std::string call(std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<testing::FakePage>();
    // Malformed test arguments are reported with their text, and a null value goes on to the
    // dispatcher, so a typo in a test shows as a failed expectation and not as a bad access.
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    m_dispatcher.handle(Call{std::string(name), parsed.value_or(json::Value()), "main", page});
    const auto answers = page->answers();
    // One call must give exactly one answer; two would mean a command both failed and succeeded.
    // With none, the empty string returned below fails the caller's comparison without touching
    // front() of an empty vector.
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? std::string() : answers.front();
  }

  // Hands back a copy made under the lock, so a test can compare it while emit stays free to
  // append.
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  // Declared first and so destroyed last: the host, and a media server a test may have put on it,
  // go before the folder they read.
  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<LibraryCommandHost> m_host = std::make_shared<LibraryCommandHost>();
  Dispatcher m_dispatcher;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

TEST_F(LibraryCommandsThroughTheDispatcher, ListsAndReadsAGeneratedLibrary) {
  library::testing::generate_library(m_profile.path(), {.sessions = 3, .transcript_minutes = 1});
  // The generated ids lie 3600 apart, from tavik-1700000000 to tavik-1700007200 for three
  // sessions, so a list that opens with the last one is newest first.
  const std::string listed = call("list_sessions");
  ASSERT_TRUE(listed.starts_with(R"({"ok":[{"session_id":"tavik-1700007200")")) << listed;
  const std::string read = call("read_session", R"({"sessionId":"tavik-1700003600"})");
  EXPECT_TRUE(read.starts_with(R"({"ok":{"session_id":"tavik-1700003600","manifest_json":{)")) << read;
  EXPECT_EQ(call("read_session", R"({"sessionId":"tavik-1"})"),
            err(foundation::AppError::session_not_found("tavik-1")));
}

TEST_F(LibraryCommandsThroughTheDispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  // No library is generated here, so an answer about the argument's type, and not about a missing
  // session, shows that decoding came first. Such rejections are plain strings, while a command's
  // own failure is an object with a kind.
  EXPECT_EQ(
      call("read_session", R"({"sessionId":5})"),
      R"({"err":"invalid args `sessionId` for command `read_session`: invalid type: integer `5`, expected a string"})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, EditsTellTheLibraryAndFailuresDoNot) {
  library::testing::generate_library(m_profile.path(), {.sessions = 2, .transcript_minutes = 1});
  EXPECT_EQ(call("session_meta_update", R"({"req":{"session_id":"tavik-1700000000","title":"Renamed"}})"),
            R"({"ok":null})");
  EXPECT_EQ(call("session_assign_tags", R"({"sessionId":"tavik-1700000000","tagIds":["t1"]})"), R"({"ok":null})");
  EXPECT_EQ(call("session_notes_save", R"({"sessionId":"tavik-1700003600","markdown":"# N"})"), R"({"ok":null})");
  EXPECT_EQ(call("session_notes_load", R"({"sessionId":"tavik-1700003600"})"), R"({"ok":"# N"})");
  // Three edits give three events in call order; the notes load between them adds none.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700000000"})",
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700000000"})",
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700003600"})",
                      }));
  // An edit of a session that does not exist fails in the command's body, hence the object with a
  // kind, and the count of events stays at three.
  const std::string refused = call("session_meta_update", R"({"req":{"session_id":"tavik-9","title":"x"}})");
  EXPECT_TRUE(refused.starts_with(R"({"err":{"kind":"Config")")) << refused;
  EXPECT_EQ(events().size(), 3u);
  // Listing after the edits proves that the title and the tag reach the rows, not just the
  // session's own files.
  const std::string listed = call("list_sessions");
  EXPECT_NE(listed.find(R"("title":"Renamed","tag_ids":["t1"])"), std::string::npos) << listed;
}

TEST_F(LibraryCommandsThroughTheDispatcher, DeletingATagThatSessionsCarryTellsTheLibraryOnce) {
  const std::string created = call("create_tag", R"({"req":{"name":"Work","color_hex":"#abc"}})");
  // Strips the envelope by length: the 6 characters before the value and the closing brace after
  // it, 7 in all, leaving the tag's own JSON.
  const auto tag = json::parse(created.substr(6, created.size() - 7));
  ASSERT_TRUE(tag.has_value()) << created;
  const std::string id = tag->find("id")->as_string();
  // An id that no session carries, and that was not even created, is a success with a count of
  // zero. Nothing in the list changes, so no event goes out.
  EXPECT_EQ(call("delete_tag", R"({"id":"nobody-has-it","force":false})"), R"({"ok":{"dangling_session_count":0}})");
  EXPECT_TRUE(events().empty());
  library::testing::FixtureSession session;
  session.session_id = "tavik-5";
  session.tag_ids = {id};
  library::testing::write_fixture_session(m_profile.sessions(), session);
  // The event's session_id is empty because the change belongs to a tag and not to one session; a
  // single event stands for the whole deletion.
  EXPECT_EQ(call("delete_tag", R"({"id":")" + id + R"(","force":true})"), R"({"ok":{"dangling_session_count":1}})");
  EXPECT_EQ(events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":""})"});
}

TEST_F(LibraryCommandsThroughTheDispatcher, RequestRecordsThatDoNotDecodeAreArgumentRejections) {
  EXPECT_EQ(call("create_tag", R"({"req":{"color_hex":"#abc"}})"),
            R"({"err":"invalid args `req` for command `create_tag`: missing field `name`"})");
  // A fraction is refused and not rounded to a whole number of seconds or anything else.
  EXPECT_EQ(
      call("search_sessions", R"({"req":{"date_from":1.5}})"),
      R"({"err":"invalid args `req` for command `search_sessions`: invalid type: floating point `1.5`, expected i64"})");
  // A well-formed search of an empty library answers with an empty list, not an error.
  EXPECT_EQ(call("search_sessions", R"({"req":{"query":"nothing"}})"), R"({"ok":[]})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, ANoteSessionIsListedAtOnceWithoutAnEvent) {
  // The request is given as an array, so its fields are decoded by position: title first, then
  // notes_md. The object form is tried at the end of the test.
  const std::string created = call("create_note_session", R"({"req":["Standup","# Notes"]})");
  ASSERT_TRUE(created.starts_with(R"({"ok":"tavik-note-)")) << created;
  // Skips the 7 characters up to and including the opening quote and drops the closing quote and
  // brace, 9 in all, which leaves the bare id.
  const std::string id = created.substr(7, created.size() - 9);
  EXPECT_EQ(call("session_notes_load", R"({"sessionId":")" + id + R"("})"), R"({"ok":"# Notes"})");
  const std::string listed = call("list_sessions");
  EXPECT_NE(listed.find(R"("title":"Standup")"), std::string::npos) << listed;
  const std::string exported = call("session_export_md", R"({"sessionId":")" + id + R"("})");
  EXPECT_TRUE(exported.starts_with(R"({"ok":"# Standup\n\n)")) << exported;
  // The backslashes are JSON escapes inside a raw string. The saved "# Notes" heading comes out
  // one level lower, as "## Notes", beneath the export's own section heading of the same words.
  EXPECT_TRUE(exported.ends_with(R"(## Notes\n\n## Notes\n"})")) << exported;
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(call("create_note_session", R"({"req":{"title":"x"}})"),
            R"({"err":"invalid args `req` for command `create_note_session`: missing field `notes_md`"})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, PlaybackAddressesNameTheMediaServer) {
  // The host has no media server yet, and the command answers with an error in place of an address
  // that would lead nowhere.
  EXPECT_EQ(call("session_playback_url", R"({"sessionId":"tavik-1"})"), R"({"err":"the media server is not running"})");
  auto server = library::MediaServer::start({.profile_dir = m_profile.path(), .vault_unlocked = {}});
  ASSERT_TRUE(server.has_value()) << server.error();
  m_host->media = std::move(*server);
  // The session is written only further down, so the address is built from the id alone and says
  // nothing about whether there is audio to play.
  EXPECT_EQ(call("session_playback_url", R"({"sessionId":"tavik-1"})"),
            R"({"ok":")" + m_host->media->base_url() + R"(/session/tavik-1/meeting"})");
  library::testing::FixtureSession session;
  session.session_id = "tavik-1";
  library::testing::write_fixture_session(m_profile.sessions(), session);
  EXPECT_EQ(call("session_has_playback_audio", R"({"sessionId":"tavik-1"})"), R"({"ok":false})");
  // Four bytes under the right name are enough for a yes, so the answer does not promise that the
  // file can be decoded.
  std::ofstream(m_profile.sessions() / "tavik-1" / "meeting.opus") << "OggS";
  EXPECT_EQ(call("session_has_playback_audio", R"({"sessionId":"tavik-1"})"), R"({"ok":true})");
  // Releasing accepts an address that was never handed out, so the page need not keep track of
  // which ones are still valid.
  EXPECT_EQ(call("session_playback_release", R"({"url":"anything"})"), R"({"ok":null})");
}

// A deletion is announced whether or not it succeeded (the page reads the
// library again); only a successful one runs the workflows.
TEST_F(LibraryCommandsThroughTheDispatcher, ADeletionIsAnnouncedEvenWhenItFailsAndOnlyASuccessRunsWorkflows) {
  library::testing::generate_library(m_profile.path(), {.sessions = 1, .transcript_minutes = 1});
  std::vector<std::string> stopped;
  // Records each id it is asked about; both deletions below reach it, the one of a session already
  // gone included.
  m_host->stop_recording_of = [&](std::string_view id) {
    stopped.emplace_back(id);
    return false;
  };
  // The workflows get the session as it was, once its folder has gone.
  std::vector<std::string> triggered;
  m_host->trigger_workflows = [&](std::string_view trigger, const integrations::SessionSnapshot& snapshot) {
    // Looks at the disk at the moment of the call. "gone" therefore proves that the snapshot was
    // taken before the folder was removed and the workflows were started after it.
    const bool gone = !std::filesystem::exists(m_profile.sessions() / snapshot.session_id);
    triggered.push_back(std::string(trigger) + " " + snapshot.session_id + (gone ? " gone" : " present"));
  };
  EXPECT_EQ(call("delete_session", R"({"sessionId":"tavik-1700000000"})"), R"({"ok":null})");
  EXPECT_FALSE(std::filesystem::exists(m_profile.sessions() / "tavik-1700000000"));
  EXPECT_EQ(triggered, std::vector<std::string>{"deleted tavik-1700000000 gone"});
  EXPECT_EQ(call("delete_session", R"({"sessionId":"tavik-1700000000"})"),
            err(foundation::AppError::session_not_found("tavik-1700000000")));
  EXPECT_EQ(stopped, (std::vector<std::string>{"tavik-1700000000", "tavik-1700000000"}));
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(library:changed {"kind":"deleted","session_id":"tavik-1700000000"})",
                                      R"(library:changed {"kind":"deleted","session_id":"tavik-1700000000"})"}));
  // Still one trigger after two deletions: the failed one sent its event but started no workflow.
  EXPECT_EQ(triggered.size(), 1u);
  EXPECT_EQ(
      call("recordings_stats"),
      R"({"ok":{"session_count":0,"wav_bytes":0,"opus_bytes":0,"deletable_session_count":0,"deletable_bytes":0}})");
  // Deleting everything from an empty library succeeds with zeros.
  EXPECT_EQ(call("recordings_delete_all"), R"({"ok":{"deleted_sessions":0,"freed_bytes":0}})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, SpeakerEditsRenderTheTranscriptAgainAndTellTheLibrary) {
  editing::testing::EditFixture fixture = editing::testing::three_chunk_session("s1", editing::testing::Storage::Sealed);
  // Without derived files at the start, the transcript.md read below has to come from the speaker
  // edits.
  fixture.derived_files = false;
  editing::testing::write_edit_session(m_profile.sessions(), fixture);
  const std::string listed = call("list_session_speakers", R"({"sessionId":"s1"})");
  EXPECT_TRUE(listed.starts_with(R"({"ok":[{"cluster_id":0,"display_name":"Ana",)")) << listed;
  EXPECT_EQ(call("add_session_speaker", R"({"sessionId":"s1","displayName":"Cleo","email":null,"voiceprintId":null})"),
            R"({"ok":10000})");
  EXPECT_EQ(call("set_session_speaker_label", R"({"sessionId":"s1","clusterId":1,"displayName":"Bo","email":null})"),
            R"({"ok":null})");
  // The session is stored sealed, so the text is read through the sealfile layer and not with a
  // plain stream.
  auto markdown = sealfile::read_session_file_text(m_profile.sessions() / "s1" / "transcript.md");
  ASSERT_TRUE(markdown);
  EXPECT_NE(markdown->find("**Bo**: Quarterly"), std::string::npos) << *markdown;
  EXPECT_EQ(call("remove_speaker_cluster", R"({"sessionId":"s1","clusterId":1})"), R"({"ok":null})");
  // A name of blanks alone counts as missing.
  EXPECT_EQ(call("add_session_speaker", R"({"sessionId":"s1","displayName":"  ","email":null,"voiceprintId":null})"),
            err(foundation::AppError::config("display_name is required")));
  // 4294967296 is one more than a u32 can hold. Cut down to 32 bits it would become 0, which is
  // Ana's cluster, so it has to be refused and not wrapped.
  EXPECT_EQ(call("remove_speaker_cluster", R"({"sessionId":"s1","clusterId":4294967296})"),
            R"({"err":"invalid args `clusterId` for command `remove_speaker_cluster`: invalid value: integer )"
            R"(`4294967296`, expected u32"})");
  const std::string updated = R"(library:changed {"kind":"updated","session_id":"s1"})";
  // Adding, labelling and removing a speaker send one event each; the two refused calls add none.
  EXPECT_EQ(events(), (std::vector<std::string>{updated, updated, updated}));
}

// A tone of `ms` milliseconds at 16 kHz: speech enough for a clip.
std::vector<std::int16_t> tone(std::uint32_t ms) {
  // 16 samples make a millisecond at 16 kHz, so 12000 ms gives 192000 samples. The cast comes
  // before the multiplication so that the product is formed in size_t.
  std::vector<std::int16_t> out(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A 220 Hz sine with a peak of 8000, about a quarter of the 16-bit range, so it cannot clip.
    out[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 16000.0));
  }
  return out;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Reads four bytes, lowest first, as WAV headers store them: 24 71 02 00 in hex is 160036. Each
  // byte is widened before its shift so the top one cannot run into a sign bit. The caller must
  // make sure that at + 3 lies inside the vector.
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST_F(LibraryCommandsThroughTheDispatcher, ASpeakersSampleIsFiveSecondsOfTheirCleanSpeechAndItsWords) {
  // Speaker 0 talks alone for 12 s in the first chunk; after 3 s of
  // nobody, speaker 1 says one 150 ms word in the third.
  editing::testing::EditFixture fixture;
  fixture.session_id = "s1";
  fixture.storage = editing::testing::Storage::Sealed;
  fixture.derived_files = false;
  fixture.chunks = {{.mic = tone(12000), .system = {}, .words = {"hello"}},
                    {.mic = std::vector<std::int16_t>(48000), .system = {}, .words = {}},
                    {.mic = tone(150), .system = {}, .words = {"hi"}}};
  editing::testing::write_edit_session(m_profile.sessions(), fixture);

  EXPECT_EQ(call("session_speaker_sample_text", R"({"sessionId":"s1","clusterId":0})"), R"({"ok":"hello…"})");
  const std::string clip = call("session_speaker_sample_audio_bytes", R"({"sessionId":"s1","clusterId":0})");
  // This command answers with a bare "bytes" object and no "ok" around it. Only the first 80
  // characters are printed on failure, since the base64 text runs to more than 200000.
  ASSERT_TRUE(clip.starts_with(R"({"bytes":")") && clip.ends_with(R"("})")) << clip.substr(0, 80);
  // Ten characters precede the base64 text and two follow it, hence 10 and size minus 12.
  const auto wav = base::base64_decode(std::string_view(clip).substr(10, clip.size() - 12));
  ASSERT_TRUE(wav) << wav.error();
  // 5 s of 16000 samples at 2 bytes each is 160000 bytes, plus a 44-byte header. The 12 s of
  // speech are thus cut to five. It is an ASSERT because the header reads below index into the
  // data.
  ASSERT_EQ(wav->size(), 160044u);
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 160044 - 8.
  EXPECT_EQ(u32_at(*wav, 4), 160036u);
  EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(*wav, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes in one channel.
  EXPECT_EQ(u32_at(*wav, 28), 32000u);
  EXPECT_EQ(u32_at(*wav, 40), 160000u);

  // Too short to be heard alone: no clip, an empty caption.
  EXPECT_EQ(call("session_speaker_sample_text", R"({"sessionId":"s1","clusterId":1})"), R"({"ok":""})");
  // The caption can be empty and still a success, but the clip has no empty form and so answers
  // with an error the page can show.
  EXPECT_EQ(call("session_speaker_sample_audio_bytes", R"({"sessionId":"s1","clusterId":1})"),
            err(foundation::AppError::config("No clear audio for this voice.")));

  // An id that names a file, or nothing, is no session.
  std::ofstream(m_profile.sessions() / "a-file") << "x";
  for (const char* id : {"a-file", "missing"}) {
    SCOPED_TRACE(id);
    const std::string args = std::string(R"({"sessionId":")") + id + R"(","clusterId":0})";
    EXPECT_EQ(call("session_speaker_sample_text", args), err(foundation::AppError::session_not_found(id)));
    EXPECT_EQ(call("session_speaker_sample_audio_bytes", args), err(foundation::AppError::session_not_found(id)));
  }
}

TEST_F(LibraryCommandsThroughTheDispatcher, TheWiredCutsSplitAndTruncateAndCheckEachSession) {
  std::vector<std::string> checked;
  // Set on the host before it is wired; it reports only the session "busy" as held by a recording,
  // which the last call relies on.
  m_host->recording_holds = [](std::string_view id) { return id == "busy"; };
  wire_library_host(*m_host, LibraryWiring{.window_op = {}, .check_integrity = [&](std::string_view id) {
                                             checked.emplace_back(id);
                                           }});
  editing::testing::write_edit_session(m_profile.sessions(),
                                       editing::testing::three_chunk_session("s1", editing::testing::Storage::Sealed));
  const auto manifest = recording::read_manifest(m_profile.sessions() / "s1");
  ASSERT_TRUE(manifest);
  // The first chunk's length in milliseconds is where the second one starts: 48000 samples, for
  // instance, would give 3000.
  const std::uint64_t second_chunk_ms = *manifest->manifest.chunks[0].mic_samples / 16;
  // On the second chunk's start: that chunk stays whole, the third moves.
  const std::string split = call("split_session_at", R"({"sessionId":"s1","cutMs":)" + std::to_string(second_chunk_ms) + "}");
  // The manifest was read before the split, so its third chunk is still the one that moved. Its
  // start time in seconds becomes the new session's id.
  const std::int64_t t = manifest->manifest.chunks[2].started_at_unix_seconds;
  EXPECT_EQ(split, R"({"ok":{"new_session_id":"tavik-)" + std::to_string(t) +
                       R"(","chunks_moved":1,"chunks_kept":2,"untrimmed_logs":[]}})");
  // The split left two chunks. A cut at 1000 ms falls inside the first, which is shortened to one
  // second, and the second is removed whole.
  const std::string truncated = call("truncate_session_after", R"({"sessionId":"s1","cutMs":1000})");
  EXPECT_EQ(truncated, R"({"ok":{"chunks_removed":1,"chunks_kept":1,"duration_seconds":1,"untrimmed_logs":[]}})");
  const std::string new_id = "tavik-" + std::to_string(t);
  // A split checks the shortened session and then the new one; the truncation checks its single
  // session. The events below follow the same order.
  EXPECT_EQ(checked, (std::vector<std::string>{"s1", new_id, "s1"}));
  EXPECT_EQ(events(), (std::vector<std::string>{R"(library:changed {"kind":"finalized","session_id":"s1"})",
                                                R"(library:changed {"kind":"finalized","session_id":")" + new_id + R"("})",
                                                R"(library:changed {"kind":"finalized","session_id":"s1"})"}));
  // The session now ends exactly at 1000 ms, so the same cut finds nothing to remove and is an
  // error, not a silent success.
  EXPECT_EQ(call("truncate_session_after", R"({"sessionId":"s1","cutMs":1000})"),
            err(foundation::AppError::config("Nothing recorded after that point")));
  // The folder holds no manifest, so the refusal has to come from the recording check and not from
  // reading the session.
  std::filesystem::create_directories(m_profile.sessions() / "busy");
  EXPECT_EQ(call("split_session_at", R"({"sessionId":"busy","cutMs":5})"),
            err(foundation::AppError::config(std::string(editing::STILL_RECORDING_TEXT))));
}

TEST_F(LibraryCommandsThroughTheDispatcher, DialogsChooseWhatIsSavedAndCancellingSavesNothing) {
  std::vector<SaveDialogRequest> asked;
  // Captured by reference and changed between calls: empty stands for a cancelled dialog, a path
  // for the user's choice.
  std::optional<std::string> answer;
  m_host->dialogs.choose_save_path = [&](const SaveDialogRequest& request) -> DialogAnswer {
    asked.push_back(request);
    return answer;
  };
  const std::string args =
      R"({"title":"Export meeting","defaultFileName":"m.md","filterName":"Markdown","extensions":["md"],"contents":"# M\n"})";
  // Cancelling is a success with null, so the page can tell it from a failed save.
  EXPECT_EQ(call("save_text_file", args), R"({"ok":null})");
  // Nothing in the test makes the "out" folder, so the save must create missing parents.
  const std::filesystem::path target = m_profile.path() / "out" / "m.md";
  answer = target.string();
  EXPECT_EQ(call("save_text_file", args), R"({"ok":")" + target.string() + R"("})");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# M\n");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Export meeting");
  EXPECT_EQ(asked[0].default_name, "m.md");
  EXPECT_EQ(asked[0].filter.name, "Markdown");
  EXPECT_EQ(asked[0].filter.extensions, std::vector<std::string>{"md"});

  EXPECT_EQ(call("export_session_audio", R"({"sessionId":"tavik-1","format":"WAV","defaultFileName":"m.wav"})"),
            err(foundation::AppError::config("unknown audio format: WAV")));
  // Format names are matched by case, and "WAV" is turned down before a dialog opens: the count is
  // still the two from the text saves.
  EXPECT_EQ(asked.size(), 2u);
  answer.reset();
  // The session does not exist, yet a cancelled dialog gives null: the path is asked for before
  // the session is needed.
  EXPECT_EQ(call("export_session_audio", R"({"sessionId":"tavik-1","format":"opus","defaultFileName":"m.opus"})"),
            R"({"ok":null})");
  EXPECT_EQ(asked.back().title, "Export audio");
  EXPECT_EQ(asked.back().filter.extensions, std::vector<std::string>{"opus"});
}

TEST_F(LibraryCommandsThroughTheDispatcher, AnImportNeedsThePickAndHandsTheSessionToFinalize) {
  m_host->picks = std::make_shared<commands::DialogPicks>();
  const std::filesystem::path wav = m_profile.path() / "call.wav";
  // Needs sox on the machine and stops the test without it. It writes one second of a 300 Hz tone,
  // the source of the duration of 1 checked below.
  ASSERT_EQ(
      std::system(("sox -n -r 16000 -c 1 -b 16 " + tavik::testing::shell_quoted(wav) + " synth 1 sine 300 vol 0.3").c_str()),
      0);
  std::vector<std::string> filters;
  m_host->dialogs.pick_file = [&](const FileFilter& filter) -> DialogAnswer {
    filters.push_back(filter.name);
    for (const auto& extension : filter.extensions) filters.back() += " " + extension;
    return wav.string();
  };
  std::vector<std::string> finalized;
  m_host->finalize_imported = [&](std::string_view id) { finalized.emplace_back(id); };
  std::vector<std::string> triggered;
  m_host->trigger_workflows = [&](std::string_view trigger, const integrations::SessionSnapshot& snapshot) {
    triggered.push_back(std::string(trigger) + " " + snapshot.session_id);
  };

  const std::string request = R"({"req":{"audio_path":")" + wav.string() + R"("}})";
  // The very same request is refused here and accepted after the pick, so what changes the outcome
  // is the picker's choice and not the path.
  EXPECT_EQ(call("import_audio_meeting", request),
            err(foundation::AppError::config("the audio file was not chosen in the file picker")));
  EXPECT_EQ(call("pick_import_audio"), R"({"ok":")" + wav.string() + R"("})");
  EXPECT_EQ(filters, std::vector<std::string>{"Audio mp3 m4a aac wav flac ogg opus"});
  const std::string imported = call("import_audio_meeting", request);
  ASSERT_TRUE(imported.starts_with(R"({"ok":{"session_id":"tavik-import-)")) << imported;
  EXPECT_NE(imported.find(R"("quality_ok":true,"quality_note":"","duration_secs":1)"), std::string::npos) << imported;
  // The new id cannot be known beforehand, so the checks below take it from the finalize hook; the
  // ASSERT guards that first element.
  ASSERT_EQ(finalized.size(), 1u);
  EXPECT_EQ(triggered, std::vector<std::string>{"imported " + finalized[0]});
  // One event in total: the refused import before the pick announced nothing.
  EXPECT_EQ(events(),
            std::vector<std::string>{R"(library:changed {"kind":"added","session_id":")" + finalized[0] + R"("})"});
  EXPECT_EQ(call("import_audio_meeting", R"({"req":{"title":"x"}})"),
            R"({"err":"invalid args `req` for command `import_audio_meeting`: missing field `audio_path`"})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, WithoutAProfileEveryCallIsRejected) {
  Dispatcher bare([](std::function<void()> task) { task(); });
  // A fresh host has no state set, unlike the fixture's, so the command must answer without
  // touching a profile.
  register_library_commands(bare, std::make_shared<LibraryCommandHost>());
  auto page = std::make_shared<testing::FakePage>();
  bare.handle(Call{"list_sessions", json::Value(json::Object{}), "main", page});
  ASSERT_EQ(page->answers().size(), 1u);
  EXPECT_EQ(page->answers().front(), R"({"err":"the profile is not available"})");
}

}  // namespace
}  // namespace tavik::shell
