// The background migrations over session audio and transcripts: phone
// chunks decoded to WAV, the speech level history filled from old
// recordings, and transcript.md rendered again in today's layout.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>

#include "migration_fixture.h"
#include "phone_chunks_migration.h"
#include "regroup_migration.h"
#include "speech_levels_backfill.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::migrations {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

constexpr std::int64_t AUDIO_START = 1'700'000'000;

class SessionAudio : public test::MigrationTest {
 protected:
  // Session files are written as the app writes them: with the content key.
  void SetUp() override { create_vault(); }
  fs::path session(const std::string& id, std::optional<std::string> kind = std::nullopt, bool finished = true,
                   std::vector<double> chunks = {1.0}) {
    library::testing::FixtureSession s;
    s.session_id = id;
    s.created_at_unix_seconds = AUDIO_START;
    if (finished) s.finalized_at_unix_seconds = AUDIO_START + 60;
    s.chunk_seconds = std::move(chunks);
    s.recording_kind = std::move(kind);
    s.speech = {"Hello there. How are you?", "Fine."};
    library::testing::write_fixture_session(sessions(), s);
    return sessions() / id;
  }
  // Where the regrouping keeps the sessions it is done with.
  fs::path progress() const { return profile() / "regroup.progress.json"; }
  static recording::SessionManifest manifest(const fs::path& folder) {
    return *session_store::read_manifest_or_none(folder);
  }
  static void set_manifest(const fs::path& folder, const std::function<void(recording::SessionManifest&)>& change) {
    ASSERT_TRUE(session_store::update_manifest_at(folder, change));
  }
};

// ---- phone chunks ----

// An M4A of a second of tone, made by ffmpeg.
void make_m4a(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const std::string command = fmt::format(
      "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ac 1 -ar 44100 -c:a aac {}",
      tavik::testing::shell_quoted(path));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(PhoneMicWavName, FolderPartKept) {
  EXPECT_EQ(phone_mic_wav_name("chunks/0001/mic.m4a"), "chunks/0001/mic.wav");
  EXPECT_EQ(phone_mic_wav_name("mic.m4a"), "mic.wav");
}

TEST_F(SessionAudio, PhoneChunksBecomeWavsAndOtherShapesAreLeftAlone) {
  const fs::path phone = session("phone", "phone_room", true, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
  for (int i : {1, 2, 5, 6}) make_m4a(phone / fmt::format("chunks/{:04}/mic.m4a", i));
  write_text(phone / "chunks/0003/mic.m4a", "not audio at all");
  make_m4a(phone / "chunks/0004/mic.M4A");
  // What sits at the WAV paths: a folder, an empty file, a link to a good
  // WAV elsewhere; none of them is taken for the chunk's recording.
  for (int i : {1, 2, 3, 5, 6}) fs::remove(phone / fmt::format("chunks/{:04}/mic.wav", i));
  fs::create_directories(phone / "chunks/0002/mic.wav");
  write_text(phone / "chunks/0005/mic.wav", "");
  write_text(profile() / "elsewhere.wav", fixtures::canonical_wav(4000));
  fs::create_symlink(profile() / "elsewhere.wav", phone / "chunks/0006/mic.wav");
  set_manifest(phone, [](recording::SessionManifest& m) {
    for (std::size_t i = 0; i < m.chunks.size(); ++i) {
      m.chunks[i].mic_wav_relative = fmt::format("chunks/{:04}/mic.m4a", i + 1);
    }
    m.chunks[3].mic_wav_relative = "chunks/0004/mic.M4A";
    m.extra.insert_or_assign("newer_key", json::Value("kept"));
  });
  // A manifest naming a track outside its folder does not read: left alone.
  const fs::path unsafe = session("unsafe-phone", "phone_room");
  make_m4a(unsafe / "x.m4a");
  const fs::path unsafe_manifest = unsafe / "manifest.json";
  std::string unsafe_text = *sealfile::read_session_file_text(unsafe_manifest);
  unsafe_text.replace(unsafe_text.find("chunks/0001/mic.wav"), 19, "chunks/../x.m4a");
  ASSERT_TRUE(sealfile::write_session_file(unsafe_manifest, unsafe_text));
  const fs::path imported = session("tavik-import-7");
  const fs::path almost = session("tavik-import");
  const fs::path other_kind = session("tavik-import-8", "meeting");

  auto first = migrate_phone_chunks_to_wav(sessions());
  ASSERT_FALSE(first);
  EXPECT_EQ(foundation::display_app_error(first.error()), "config: 1 phone chunk(s) did not decode");
  auto m = manifest(phone);
  EXPECT_FALSE(m.single_local_speaker);
  EXPECT_EQ(m.chunks[0].mic_wav_relative, "chunks/0001/mic.wav");
  EXPECT_EQ(m.chunks[1].mic_wav_relative, "chunks/0002/mic.wav");
  EXPECT_EQ(m.chunks[2].mic_wav_relative, "chunks/0003/mic.m4a");
  EXPECT_EQ(m.chunks[3].mic_wav_relative, "chunks/0004/mic.M4A");
  EXPECT_EQ(m.chunks[4].mic_wav_relative, "chunks/0005/mic.wav");
  EXPECT_EQ(m.chunks[5].mic_wav_relative, "chunks/0006/mic.wav");
  EXPECT_EQ(*sealfile::read_session_file_text(unsafe_manifest), unsafe_text);
  EXPECT_TRUE(fs::exists(unsafe / "x.m4a"));
  EXPECT_FALSE(fs::is_symlink(phone / "chunks/0006/mic.wav"));
  EXPECT_EQ(read_text(profile() / "elsewhere.wav"), fixtures::canonical_wav(4000));
  EXPECT_EQ(m.extra.at("newer_key"), json::Value("kept"));
  for (const char* wav : {"chunks/0001/mic.wav", "chunks/0002/mic.wav", "chunks/0005/mic.wav", "chunks/0006/mic.wav"}) {
    auto audio = transcript::read_wav_tolerant(phone / wav);
    ASSERT_TRUE(audio) << wav;
    EXPECT_EQ(audio->sample_rate, 16000u);
    EXPECT_GT(audio->samples.size(), 12'000u);
  }
  EXPECT_FALSE(fs::exists(phone / "chunks/0001/mic.m4a"));
  EXPECT_FALSE(fs::exists(phone / "chunks/0002/mic.m4a"));
  EXPECT_TRUE(fs::exists(phone / "chunks/0003/mic.m4a"));
  EXPECT_EQ(manifest(imported).recording_kind, "imported_file");
  EXPECT_FALSE(manifest(almost).recording_kind);
  EXPECT_EQ(manifest(other_kind).recording_kind, "meeting");

  // The next run touches only the chunk that still fails.
  const std::string phone_text = read_text(phone / "manifest.json");
  auto second = migrate_phone_chunks_to_wav(sessions());
  ASSERT_FALSE(second);
  EXPECT_EQ(read_text(phone / "manifest.json"), phone_text);
  make_m4a(phone / "chunks/0003/mic.m4a");
  auto third = migrate_phone_chunks_to_wav(sessions());
  ASSERT_TRUE(third) << foundation::display_app_error(third.error());
  EXPECT_EQ(*third, 1u);
  EXPECT_EQ(manifest(phone).chunks[2].mic_wav_relative, "chunks/0003/mic.wav");
}

TEST_F(SessionAudio, AWavLeftByAnEarlierRunIsTakenOverAndABusySessionWaits) {
  const fs::path phone = session("phone", "phone_room");
  make_m4a(phone / "chunks/0001/mic.m4a");
  const std::string left = fixtures::canonical_wav(8000, 16000, 3);
  write_text(phone / "chunks/0001/mic.wav", left);
  set_manifest(phone, [](recording::SessionManifest& m) { m.chunks[0].mic_wav_relative = "chunks/0001/mic.m4a"; });
  const fs::path busy = session("busy-phone", "phone_room", false);
  auto result = migrate_phone_chunks_to_wav(sessions());
  ASSERT_FALSE(result);
  EXPECT_EQ(foundation::display_app_error(result.error()),
            "config: 1 session(s) wait for their recording or finalize (1 rewritten)");
  EXPECT_EQ(read_text(phone / "chunks/0001/mic.wav"), left);
  EXPECT_FALSE(fs::exists(phone / "chunks/0001/mic.m4a"));
  EXPECT_TRUE(manifest(busy).single_local_speaker);
}

// ---- speech levels ----

TEST(BackfillSessionTime, CandidateNames) {
  EXPECT_EQ(backfill_session_time("tavik-1700000000"), 1700000000);
  EXPECT_EQ(backfill_session_time("tavik-+17"), 17);
  EXPECT_EQ(backfill_session_time("tavik--3"), -3);
  for (std::string_view name : {"tavik-abc", "tavik-import-x", "tavik-", "tavik-+", "tavik-99999999999999999999",
                                "tavik-1 ", "other-5"}) {
    EXPECT_FALSE(backfill_session_time(name)) << name;
  }
}

// A track of whole seconds: `speech` seconds of a loud microphone beside a
// silent system track, then `playback` seconds with the system playing and
// a faint microphone.
void write_tracks(const fs::path& chunk, int speech, int playback) {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;
  for (int s = 0; s < speech + playback; ++s) {
    const bool talking = s < speech;
    for (int i = 0; i < 16000; ++i) {
      const double wave = std::sin(i * 0.05);
      mic.push_back(static_cast<std::int16_t>(wave * (talking ? 8000 : 60 + s)));
      system.push_back(static_cast<std::int16_t>(talking ? 0 : wave * 12000));
    }
  }
  fs::create_directories(chunk);
  ASSERT_TRUE(transcript::write_wav_file(chunk / "mic.wav", mic, 16000));
  ASSERT_TRUE(transcript::write_wav_file(chunk / "system.wav", system, 16000));
}

TEST_F(SessionAudio, LevelsAreFilledNewestFirstAtMostTenPerDevice) {
  for (int i = 0; i < 12; ++i) {
    const fs::path folder = session(fmt::format("tavik-{}", 1'690'000'000 + i));
    set_manifest(folder, [](recording::SessionManifest& m) { m.mic_source_description = "Desk mic"; });
    fs::remove_all(folder / "chunks");
    write_tracks(folder / "chunks/0001", 12, 12);
  }
  const fs::path short_one = session("tavik-1800000000");
  set_manifest(short_one, [](recording::SessionManifest& m) { m.mic_source_description = "Desk mic"; });
  fs::remove_all(short_one / "chunks");
  write_tracks(short_one / "chunks/0001", 9, 12);
  session("3f2c1a8e-uuid-named");

  auto recorded = migrate_speech_levels_backfill(profile(), sessions());
  ASSERT_TRUE(recorded) << foundation::display_app_error(recorded.error());
  EXPECT_EQ(*recorded, 10u);
  const auto levels = live_pipeline::load_speech_levels(profile());
  const auto& samples = levels.devices.at("Desk mic").history;
  ASSERT_EQ(samples.size(), 10u);
  for (const auto& sample : samples) {
    EXPECT_GE(sample.at_unix, 1'690'000'002);
    EXPECT_GT(sample.speech_dbfs, -20.0f);
  }
  // Measured again, each session replaces its own sample.
  ASSERT_TRUE(migrate_speech_levels_backfill(profile(), sessions()));
  EXPECT_EQ(live_pipeline::load_speech_levels(profile()).devices.at("Desk mic").history.size(), 10u);
}

TEST_F(SessionAudio, NoCandidatesWritesNothingAndAnUnlistableFolderFails) {
  session("3f2c1a8e-uuid-named");
  auto recorded = migrate_speech_levels_backfill(profile(), sessions());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, 0u);
  EXPECT_FALSE(fs::exists(profile() / live_pipeline::SPEECH_LEVELS_FILE));
  fs::remove_all(sessions());
  write_text(sessions(), "a file");
  EXPECT_FALSE(migrate_speech_levels_backfill(profile(), sessions()));
}

// ---- regroup ----

TEST_F(SessionAudio, FinishedSessionsAreRenderedAndTheOthersWait) {
  const fs::path done = session("done");
  write_text(done / "transcript.md", "old layout");
  const fs::path awaiting = session("awaiting", std::nullopt, false);
  write_text(awaiting / "finalize.status.json", R"({"stage":"awaiting-labels","progress":1.0,"updated_at_unix":1})");
  const fs::path summarizing = session("summarizing", std::nullopt, false);
  write_text(summarizing / "finalize.status.json", R"({"stage":"summarizing","progress":0.5,"updated_at_unix":1})");
  const fs::path open_chunk = session("open-chunk");
  set_manifest(open_chunk, [](recording::SessionManifest& m) { m.chunks[0].ended_at_unix_seconds.reset(); });
  const fs::path no_transcript = session("no-transcript");
  fs::remove(no_transcript / "transcript.json");

  auto first = migrate_regroup_by_sentence(sessions(), progress());
  ASSERT_FALSE(first);
  EXPECT_EQ(foundation::display_app_error(first.error()), "config: 2 session(s) wait to regroup (2 rendered)");
  const std::string rendered = *sealfile::read_session_file_text(done / "transcript.md");
  EXPECT_NE(rendered, "old layout");
  EXPECT_NE(rendered.find("Hello there."), std::string::npos);
  EXPECT_TRUE(logged_line(fmt::format("regroup: {} waits: still recording or finalizing", open_chunk.string())));

  write_text(summarizing / "finalize.status.json", R"({"stage":"error","progress":1.0,"updated_at_unix":2})");
  set_manifest(open_chunk, [](recording::SessionManifest& m) { m.chunks[0].ended_at_unix_seconds = AUDIO_START + 1; });
  auto second = migrate_regroup_by_sentence(sessions(), progress());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u) << "the two rendered before are not rendered again";
  EXPECT_FALSE(fs::exists(progress())) << "nothing waits: no progress is kept";
}

// A dedup runs on a finished session while the migration walks the
// library: it has written its transcript.md and is about to write
// transcript.dedup.json, the marker that says the dedup is done. A run of
// the session's finalize or of its resumed tail holds a slot, as a cut
// does; the migration leaves such a session to it, so the marker never
// sits beside a transcript.md that is not deduplicated.
TEST_F(SessionAudio, ASessionWhoseFinalizeRunsIsLeftToItsDedup) {
  const std::vector<std::pair<std::string, std::function<std::optional<finalize::FinalizeSlot>(std::string_view)>>>
      holders = {{"finalize", finalize::claim_finalize_slot}, {"resume", finalize::claim_resume_slot}};
  for (const auto& [name, claim] : holders) {
    SCOPED_TRACE(name);
    const fs::path folder = session("deduping-" + name);
    auto document = finalize::read_transcript_file(folder / "transcript.json");
    ASSERT_TRUE(document);
    transcript::SessionTranscript deduplicated = *document;
    deduplicated.chunks[0].tracks[0].segments.pop_back();  // "Fine." was the echo of the other side
    const std::string expected = finalize::transcript_markdown_for(manifest(folder), deduplicated);
    ASSERT_EQ(expected.find("Fine."), std::string::npos);
    {
      auto held = claim(folder.filename().string());
      ASSERT_TRUE(held);
      ASSERT_TRUE(finalize::render_transcript_md(folder, deduplicated));
      auto run = migrate_regroup_by_sentence(sessions(), progress());
      EXPECT_FALSE(run);
      if (!run) {
        EXPECT_EQ(foundation::display_app_error(run.error()), "config: 1 session(s) wait to regroup (0 rendered)");
      }
      ASSERT_TRUE(finalize::write_transcript_file(folder / "transcript.dedup.json", deduplicated));
    }
    EXPECT_EQ(*sealfile::read_session_file_text(folder / "transcript.md"), expected)
        << "transcript.dedup.json stands beside a transcript.md that is not deduplicated";
    // The dedup over, the next run renders the session from its dedup.
    ASSERT_TRUE(migrate_regroup_by_sentence(sessions(), progress()));
    EXPECT_EQ(*sealfile::read_session_file_text(folder / "transcript.md"), expected);
    fs::remove_all(folder);
  }
}

// A speaker is renamed while the migration renders the session: the
// migration reads the names and writes transcript.md in one hold of the
// session's transcript lock, so no other writer of the session's transcripts
// (the rename's render among them) comes between, and transcript.md ends
// with the new name, not the old one the migration read.
TEST_F(SessionAudio, ASpeakerRenamedWhileTheMigrationRendersKeepsTheNewName) {
  const fs::path folder = session("renamed");
  const std::string id = folder.filename().string();
  ASSERT_TRUE(session_store::ensure_diarization_run(folder));
  ASSERT_TRUE(editing::set_session_speaker_label(profile(), id, 0, "Ana", std::nullopt));
  ASSERT_TRUE(editing::rerender_after_speaker_change(profile(), id));
  const auto markdown = [&] { return sealfile::read_session_file_text(folder / "transcript.md").value_or(""); };
  ASSERT_NE(markdown().find("**Ana**: Hello there."), std::string::npos) << markdown();

  // The folder's transcript lock, found while it is free, to be tried from
  // elsewhere.
  std::recursive_mutex* const transcript_lock = finalize::lock_session_transcript(folder).mutex();
  const std::thread::id migration = std::this_thread::get_id();
  std::atomic<bool> reached{false};
  std::atomic<bool> held_back{false};
  std::atomic<bool> lock_free_at_the_write{true};
  std::atomic<bool> renamed{false};
  std::thread rename;
  {
    // The migration has read the names and puts its transcript.md in place:
    // that first try is told to come again, and the rename lands in the
    // pause before the next (the seam's pause runs outside its own lock, so
    // the rename's file work can go on meanwhile).
    const syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool first = op == syncsafe::FileOp::Rename && path == folder / "transcript.md" &&
                             std::this_thread::get_id() == migration && !reached.exchange(true);
          if (!first) return 0;
          held_back = true;
          return EAGAIN;
        },
        [&](std::uint64_t) {
          if (std::this_thread::get_id() != migration || !held_back.exchange(false)) return;
          // Could another writer of the session's transcripts start now?
          std::thread([&] {
            lock_free_at_the_write = transcript_lock->try_lock();
            if (lock_free_at_the_write) transcript_lock->unlock();
          }).join();
          // The user renames the speaker at this moment; the rename's render
          // comes after the migration's write, never between its reading of
          // the names and that write.
          rename = std::thread([&] {
            renamed = editing::set_session_speaker_label(profile(), id, 0, "Ana Ferreira", std::nullopt) &&
                      editing::rerender_after_speaker_change(profile(), id);
          });
        });
    ASSERT_TRUE(migrate_regroup_by_sentence(sessions(), progress()));
  }
  if (rename.joinable()) rename.join();
  ASSERT_TRUE(reached) << "the migration rendered the session";
  EXPECT_TRUE(renamed);
  EXPECT_FALSE(lock_free_at_the_write) << "the migration writes transcript.md without the session's transcript lock";
  EXPECT_NE(markdown().find("**Ana Ferreira**: Hello there."), std::string::npos) << markdown();
  EXPECT_EQ(markdown().find("**Ana**:"), std::string::npos) << markdown();
}

// A session that keeps waiting no longer makes every finished session
// render again at every unlock: each run remembers the sessions it is done
// with. A session whose manifest or transcript never parses is done with
// too: skipped, with one warning however many runs there are.
TEST_F(SessionAudio, ARunRendersOnlyWhatEarlierRunsLeftAndSkipsWhatNeverParsesOnce) {
  const fs::path done = session("done");
  const fs::path waiting = session("waiting", std::nullopt, false);
  write_text(waiting / "finalize.status.json", R"({"stage":"summarizing","progress":0.5,"updated_at_unix":1})");
  const fs::path bad_manifest = session("bad-manifest");
  write_text(bad_manifest / "manifest.json", "{ not json");
  const fs::path bad_transcript = session("bad-transcript");
  write_text(bad_transcript / "transcript.json", "[1, 2");
  const auto run = [&] { return migrate_regroup_by_sentence(sessions(), progress()); };
  const auto warnings_about = [&](const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& record : m_log.records()) {
      if (record.target == "migrations" && record.level == base::LogLevel::Warn &&
          record.message.starts_with(fmt::format("regroup: {} skipped: ", folder.string()))) {
        ++count;
      }
    }
    return count;
  };

  auto first = run();
  ASSERT_FALSE(first);
  EXPECT_EQ(foundation::display_app_error(first.error()), "config: 1 session(s) wait to regroup (1 rendered)");
  EXPECT_NE(sealfile::read_session_file_text(done / "transcript.md")->find("Hello there."), std::string::npos);
  write_text(done / "transcript.md", "rendered by the first run");

  auto second = run();
  ASSERT_FALSE(second);
  EXPECT_EQ(foundation::display_app_error(second.error()), "config: 1 session(s) wait to regroup (0 rendered)");
  EXPECT_EQ(*sealfile::read_session_file_text(done / "transcript.md"), "rendered by the first run");

  write_text(waiting / "finalize.status.json", R"({"stage":"error","progress":1.0,"updated_at_unix":2})");
  auto third = run();
  ASSERT_TRUE(third) << foundation::display_app_error(third.error());
  EXPECT_EQ(*third, 1u);
  EXPECT_EQ(*sealfile::read_session_file_text(done / "transcript.md"), "rendered by the first run");
  EXPECT_FALSE(fs::exists(progress()));
  EXPECT_EQ(warnings_about(bad_manifest), 1u);
  EXPECT_EQ(warnings_about(bad_transcript), 1u);
  EXPECT_EQ(*sealfile::read_session_file_text(bad_manifest / "manifest.json"), "{ not json") << "nothing is repaired";
}

// An older transcript.md put the words of a long meeting under the time of
// its first ones: rendered again, every moment keeps its own time and turn.
TEST_F(SessionAudio, ARegroupedLongMeetingKeepsItsTurnsAtTheirTimes) {
  const fs::path folder = session("long", std::nullopt, true, {300.0, 300.0, 300.0});
  using library::testing::said_at;
  transcript::SessionTranscript document;
  document.session_id = "long";
  document.provider = "local";
  document.model = "streaming";
  const auto index = [&](std::size_t i) { return manifest(folder).chunks[i].index; };
  document.chunks = {
      {index(0),
       {{transcript::TrackKind::Mic, "chunks/0001/mic.wav", {said_at(5000, "I think we should")}},
        {transcript::TrackKind::System, "chunks/0001/system.wav", {said_at(15000, "Look at the numbers")}}}},
      {index(2), {{transcript::TrackKind::Mic, "chunks/0003/mic.wav", {said_at(0, "Move the date")}}}},
  };
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.dedup.json",
                                           *transcript::serialize_session_transcript(document)));
  write_text(folder / "transcript.md", "[00:00:05] **Me**: I think we should Move the date\n");

  ASSERT_TRUE(migrate_regroup_by_sentence(sessions(), progress()));
  const std::string rendered = *sealfile::read_session_file_text(folder / "transcript.md");
  for (const char* line : {"[00:00:05] **Me**: I think we should\n[00:00:15] **Them**: Look at the numbers\n",
                           "[00:10:00] **Me**: Move the date\n"}) {
    EXPECT_NE(rendered.find(line), std::string::npos) << rendered;
  }
}

}  // namespace
}  // namespace tavik::migrations
