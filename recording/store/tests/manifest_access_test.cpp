// manifest.json through the store: reading, creating, the one locked
// read-change-write (also against a second thread), and the fixed updates
// of the recorder, the launch reconcile and finalize.

#include "tavik/session_store/manifest_access.h"

#include <gtest/gtest.h>

#include <thread>

#include "store_support.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

using recording::SessionManifest;
using testing::chunk_entry;
using testing::new_manifest;
using testing::read_stored;
using testing::SealedOrPlain;
using testing::write_stored;
using testing::write_track;

// Each test on this fixture runs once with a plain and once with a sealed store, and GetParam() is
// true for the sealed one.
class ManifestAccess : public SealedOrPlain {
 protected:
  SessionFolder create(SessionManifest manifest = new_manifest()) {
    auto session = create_session_dir(m_folder, std::move(manifest));
    EXPECT_TRUE(session) << session.error().to_string();
    // A failed create is reported above and gives an empty SessionFolder, so the test goes on
    // without dereferencing an error.
    return session ? std::move(*session) : SessionFolder{};
  }
  fs::path manifest_path() const { return m_folder / "manifest.json"; }
};

TEST_P(ManifestAccess, CreateCloseReopenGivesTheSameManifest) {
  SessionManifest manifest = new_manifest();
  manifest.title = "Weekly";
  // A member this code has no field for; it has to come back from the file unchanged.
  manifest.extra["kept_member"] = json::Value("from a newer version");
  const SessionFolder created = create(manifest);
  EXPECT_TRUE(fs::is_directory(m_folder / "chunks"));
  EXPECT_EQ(testing::stored_sealed(manifest_path()), GetParam());
  auto read = read_manifest(m_folder);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->manifest, manifest);
  EXPECT_EQ(read->folder, m_folder);
  // Stored in its one written form.
  EXPECT_EQ(std::string(sealfile::read_session_file_text(manifest_path()).value()),
            session_store::encode_manifest(manifest).value());
}

// The second call brings an equal manifest and is still refused: that the folder exists is enough.
TEST_P(ManifestAccess, CreatingOverAnythingIsRefused) {
  create();
  auto again = create_session_dir(m_folder, new_manifest());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "session directory already exists: " + m_folder.string());
}

TEST_P(ManifestAccess, ReadFailuresSayWhatIsMissing) {
  fs::create_directories(m_profile.sessions());
  // Something stands at the session's path but is not a folder, and that gets the same error kind
  // as no folder at all.
  write_stored(m_folder, "a file, not a folder");
  EXPECT_EQ(read_manifest(m_folder).error().kind(), RecordingError::Kind::SessionDirNotFound);
  fs::remove(m_folder);
  fs::create_directories(m_folder);
  // Here the folder exists and the manifest does not: an Io error that carries the manifest's
  // path. The variant below gives plain nothing instead.
  auto missing = read_manifest(m_folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), RecordingError::Kind::Io);
  EXPECT_EQ(missing.error().path(), manifest_path());
  EXPECT_FALSE(read_manifest_or_none(m_folder));
}

TEST_P(ManifestAccess, BadContentIsAJsonErrorAndNothingIsWritten) {
  create();
  std::string duplicated = session_store::encode_manifest(new_manifest()).value();
  // Inserted right after the opening brace, which gives the object two session_id members. A
  // duplicate is refused as bad JSON, not settled by taking one of them.
  duplicated.insert(1, "\n  \"session_id\": \"again\",");
  for (const std::string& bad : {std::string("not json"), duplicated}) {
    // Written through the session file call, so in the sealed run the seal is intact and the JSON
    // is the only thing wrong.
    ASSERT_TRUE(sealfile::write_session_file(manifest_path(), std::string_view(bad)));
    const std::string stored = read_stored(manifest_path());
    // The copy in memory is good. The update must fail on what the file holds and not replace it
    // with this copy.
    SessionFolder session{.manifest = new_manifest(), .folder = m_folder};
    auto updated = session_store::update_manifest(session, [](SessionManifest& m) { m.title = "x"; });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), RecordingError::Kind::Json) << updated.error().to_string();
    EXPECT_TRUE(updated.error().to_string().starts_with("manifest decode/encode error: "));
    EXPECT_EQ(read_stored(manifest_path()), stored);
    EXPECT_FALSE(read_manifest_or_none(m_folder));
  }
}

TEST_P(ManifestAccess, AnOlderManifestReadsWithDefaultsAndIsRewrittenInTheCurrentForm) {
  fs::create_directories(m_folder);
  // A manifest as the first version wrote it: fractional and negative
  // durations, no system track, members added later missing.
  const std::string old = read_stored(fs::path(TAVIK_RECORDING_GOLDEN_DIR) / "manifest" / "legacy_v1.in.json");
  ASSERT_TRUE(sealfile::write_session_file(manifest_path(), std::string_view(old)));
  auto session = read_manifest(m_folder);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->manifest.chunks.size(), 2u);
  // The change does nothing, but the stored text is not in the current form, so the update still
  // writes. Compare the next test, where the forms agree and no write happens.
  ASSERT_TRUE(session_store::update_manifest(*session, [](SessionManifest&) {}));
  const std::string now = std::string(sealfile::read_session_file_text(manifest_path()).value());
  EXPECT_EQ(now, session_store::encode_manifest(session->manifest).value());
  EXPECT_NE(now, old);
}

TEST_P(ManifestAccess, AnUpdateThatChangesNothingWritesNothing) {
  SessionFolder session = create();
  const auto before = fs::last_write_time(manifest_path());
  const std::string stored = read_stored(manifest_path());
  // Moved back a day, so a rewrite shows in the write time even when it falls in the same tick of
  // the clock as the creation.
  fs::last_write_time(manifest_path(), before - std::chrono::hours(24));
  ASSERT_TRUE(session_store::update_manifest(session, [](SessionManifest&) {}));
  EXPECT_EQ(read_stored(manifest_path()), stored);
  EXPECT_EQ(fs::last_write_time(manifest_path()), before - std::chrono::hours(24));
}

TEST_P(ManifestAccess, UpdatesChangeTheFileNotTheCopyInMemory) {
  SessionFolder session = create();
  // Copied before the title is set, so this record does not know about the first update.
  SessionFolder stale = session;
  ASSERT_TRUE(session_store::update_manifest(session, [](SessionManifest& m) { m.title = "set elsewhere"; }));
  ASSERT_TRUE(
      session_store::update_manifest(stale, [](SessionManifest& m) { m.chunks.push_back(chunk_entry(1, 200)); }));
  // The change was applied to what the file held, and the caller's record was then brought up to
  // date with the result. Applied to the stale copy, it would have lost the title.
  EXPECT_EQ(stale.manifest.title, "set elsewhere");
  EXPECT_EQ(read_manifest(m_folder)->manifest, stale.manifest);
}

// Two threads each make 40 read-change-write rounds on one manifest. One adds chunks, the other
// edits title and tags through the session meta, and a lost round shows as a missing chunk or tag.
TEST_P(ManifestAccess, AMetaEditAgainstChunkRotationLosesNothing) {
  SessionFolder recorder = create();
  constexpr int ROUNDS = 40;
  std::jthread rotation([&] {
    for (int i = 1; i <= ROUNDS; ++i) {
      const auto rotated = session_store::update_manifest(recorder, [&](SessionManifest& m) {
        // The first round finds no chunk to close; back() on an empty list would be undefined.
        if (!m.chunks.empty()) m.chunks.back().ended_at_unix_seconds = 100 + i;
        m.chunks.push_back(chunk_entry(static_cast<std::uint32_t>(i), 100 + i));
      });
      ASSERT_TRUE(rotated) << rotated.error().to_string();
    }
  });
  std::jthread editor([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // Covers the load, the edits and the write of the round. Released in between, a rotation
      // could add a chunk that the write then drops.
      const SessionMetaLock lock = lock_session_meta();
      SessionMeta meta = load_session_meta_for_edit(m_folder).value();
      set_meta_title(meta, "title " + std::to_string(i), 1000 + i);
      meta.tag_ids["tag-" + std::to_string(i)] = {.on = true, .updated_at_unix_seconds = 1000 + i, .extra = {}};
      const auto written = write_session_meta(m_folder, meta);
      ASSERT_TRUE(written) << written.error().to_string();
    }
  });
  // Joined by hand because a jthread would join only at the end of the scope, after the manifest
  // has been read.
  rotation.join();
  editor.join();
  const SessionManifest last = read_manifest(m_folder)->manifest;
  EXPECT_EQ(last.chunks.size(), static_cast<std::size_t>(ROUNDS));
  EXPECT_EQ(last.tag_ids.size(), static_cast<std::size_t>(ROUNDS));
  // The editor counts from 0 to 39, so the last title is "title 39".
  EXPECT_EQ(last.title, "title " + std::to_string(ROUNDS - 1));
}

// An update does not create a manifest where none exists; it fails and leaves the folder as it
// was.
TEST_P(ManifestAccess, AnUpdateOfAFolderWithoutManifestIsAnIoErrorNamingIt) {
  fs::create_directories(m_folder);
  auto updated = update_manifest_at(m_folder, [](SessionManifest&) {});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), RecordingError::Kind::Io);
  EXPECT_EQ(updated.error().path(), manifest_path());
  EXPECT_FALSE(fs::exists(manifest_path()));
}

TEST_P(ManifestAccess, ChunksOutOfOrderAreWrittenInOrderFromACopy) {
  SessionFolder session = create();
  ASSERT_TRUE(session_store::update_manifest(session, [](SessionManifest& m) {
    // Indexes 2, 1, 3 in memory are stored as 1, 2, 3. The sorting is done on a copy, so after a
    // write the order in memory may differ from the order in the file.
    m.chunks = {chunk_entry(2, 10), chunk_entry(1, 5), chunk_entry(3, 20)};
  }));
  std::vector<std::uint32_t> order;
  const SessionManifest written = read_manifest(m_folder)->manifest;
  for (const auto& chunk : written.chunks) order.push_back(chunk.index);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(session.manifest.chunks[0].index, 2u);  // the caller's record is left as it was
}

TEST(RecordingSegments, ANewSegmentStartsAfterTheLastClosedOne) {
  SessionManifest manifest;
  // Without earlier segments the chunk numbers start at 1. The call also adds the new segment to
  // the manifest, which is why the list is cleared next.
  EXPECT_EQ(begin_recording_segment(manifest, 50), 1u);
  manifest.recording_segments.clear();
  recording::RecordingSegment closed;
  closed.last_chunk_index = 3;
  // The open segment has no last chunk and is passed over; the closed one ended at chunk 3, so the
  // new one starts at 4.
  manifest.recording_segments = {closed, recording::RecordingSegment{}};
  EXPECT_EQ(begin_recording_segment(manifest, 70), 4u);
  const auto& added = manifest.recording_segments.back();
  EXPECT_EQ(added.started_at_unix_seconds, 70);
  EXPECT_EQ(added.first_chunk_index, 4u);
  EXPECT_FALSE(added.stopped_at_unix_seconds);
  EXPECT_FALSE(added.last_chunk_index);
}

TEST_P(ManifestAccess, AFailedRotationReopensTheLastChunk) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 100), chunk_entry(2, 400)};
  // Chunk 2 is closed as a finished rotation leaves it: 400 + 300 = 700. Reopening has to clear
  // both the end and the duration.
  manifest.chunks[1].ended_at_unix_seconds = 700;
  manifest.chunks[1].duration_seconds = 300;
  SessionFolder session = create(manifest);
  ASSERT_TRUE(reopen_last_chunk(session));
  const auto last = read_manifest(m_folder)->manifest.chunks.back();
  EXPECT_FALSE(last.ended_at_unix_seconds);
  EXPECT_FALSE(last.duration_seconds);
}

TEST_P(ManifestAccess, AnInterruptedRecordingIsClosedFromItsAudio) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 1000)};
  recording::RecordingSegment segment;
  segment.started_at_unix_seconds = 1000;
  segment.first_chunk_index = 1;
  manifest.recording_segments = {segment};
  struct Case {
    std::uint32_t frames;
    std::int64_t end;
  };
  // At 16000 frames a second these are 300 s, just under 300.5 s and exactly 300.5 s. The length
  // is rounded to the nearest second with halves going up, so the ends are 1300, 1300 and 1301.
  for (const Case& c : {Case{4'800'000, 1300}, Case{4'807'999, 1300}, Case{4'808'000, 1301}}) {
    fs::remove_all(m_folder);
    SessionFolder session = create(manifest);
    write_track(m_folder / "chunks" / "0001" / "mic.wav", c.frames);
    // One second long, so it shows that the longer track sets the end of the chunk.
    write_track(m_folder / "chunks" / "0001" / "system.wav", 16000);
    // The fallback of 5000 is allowed here but must not be used, since the audio gives an end.
    auto closed = close_interrupted_manifest(session, true, 5000);
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_TRUE(*closed);
    const SessionManifest after = read_manifest(m_folder)->manifest;
    EXPECT_EQ(after.chunks[0].ended_at_unix_seconds, c.end) << c.frames;
    EXPECT_EQ(after.chunks[0].duration_seconds, static_cast<std::uint64_t>(c.end - 1000));
    EXPECT_EQ(after.chunks[0].audio_samples, c.frames);
    // The segment stops where its last chunk ends, not at the time of the repair.
    EXPECT_EQ(after.recording_segments[0].stopped_at_unix_seconds, c.end);
    EXPECT_EQ(after.recording_segments[0].last_chunk_index, 1u);
  }
}

TEST_P(ManifestAccess, ACrashedChunkIsClosedFromItsWholeSegments) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 1000)};
  SessionFolder session = create(manifest);
  // The writer died after 40000 bytes: sealed, the torn tail after two
  // whole segments is dropped; plain, what the header last said counts.
  write_track(m_folder / "chunks" / "0001" / "mic.wav", 20000, false);
  ASSERT_TRUE(close_interrupted_manifest(session, false, 0).value());
  const auto chunk = read_manifest(m_folder)->manifest.chunks[0];
  EXPECT_EQ(chunk.audio_samples, GetParam() ? 16384u : 20000u);
  // Both counts round to one second: 16384 frames are 1.02 s and 20000 are 1.25 s, so the end is
  // 1001 either way.
  EXPECT_EQ(chunk.ended_at_unix_seconds, 1001);
}

TEST_P(ManifestAccess, NothingOpenMeansNothingReadOrWritten) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 100)};
  manifest.chunks[0].ended_at_unix_seconds = 200;
  SessionFolder session = create(manifest);
  fs::remove(manifest_path());  // a read would fail now
  // The chunk has an end and there is no segment, so nothing is open. The missing duration does
  // not count as open.
  EXPECT_FALSE(close_interrupted_manifest(session, true, 300).value());
}

TEST_P(ManifestAccess, AnEmptySegmentClosesAtTheFallbackOrItsOwnStart) {
  SessionManifest manifest = new_manifest();
  recording::RecordingSegment segment;
  segment.started_at_unix_seconds = 500;
  segment.first_chunk_index = 1;
  manifest.recording_segments = {segment};
  for (const auto& [allowed, fallback, expected] : std::vector<std::tuple<bool, std::int64_t, std::int64_t>>{
           {true, 800, 800}, {true, 400, 500}, {false, 800, 500}}) {
    fs::remove_all(m_folder);
    SessionFolder session = create(manifest);
    ASSERT_TRUE(close_interrupted_manifest(session, allowed, fallback).value());
    const auto closed = read_manifest(m_folder)->manifest.recording_segments[0];
    EXPECT_EQ(closed.stopped_at_unix_seconds, expected);
    // No chunk was recorded in the segment, so there is no last index to set.
    EXPECT_FALSE(closed.last_chunk_index);
  }
}

TEST_P(ManifestAccess, FinishingStampsAndClosesEverything) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 100), chunk_entry(2, 400)};
  manifest.chunks[0].ended_at_unix_seconds = 400;
  manifest.chunks[1].duration_seconds = 0;  // open, with no duration: ends now
  recording::RecordingSegment segment;
  segment.first_chunk_index = 1;
  manifest.recording_segments = {segment};
  SessionFolder session = create(manifest);
  // A working file of the open chunk, which finishing is expected to delete.
  write_track(m_folder / "chunks" / "0002" / "mic_live_aec.wav", 10);
  // Read before the call, so the stamps can be compared with "not earlier than" and need no exact
  // time.
  const std::int64_t before = now_unix_seconds();
  ASSERT_TRUE(finish_manifest(session, false));
  const SessionManifest after = read_manifest(m_folder)->manifest;
  EXPECT_GE(*after.finalized_at_unix_seconds, before);
  EXPECT_FALSE(after.interrupted);
  EXPECT_GE(*after.chunks[1].ended_at_unix_seconds, before);
  // The stored duration of 0 is kept; the end is the current time and is not worked out from it.
  EXPECT_EQ(after.chunks[1].duration_seconds, 0u);
  // The segment takes its stop from the end of the last chunk, so the two times agree exactly.
  EXPECT_EQ(after.recording_segments[0].stopped_at_unix_seconds, after.chunks[1].ended_at_unix_seconds);
  EXPECT_EQ(after.recording_segments[0].last_chunk_index, 2u);
  EXPECT_FALSE(fs::exists(m_folder / "chunks" / "0002" / "mic_live_aec.wav"));

  // A second finish keeps the first stamp.
  ASSERT_TRUE(finish_manifest(session, true));
  EXPECT_EQ(read_manifest(m_folder)->manifest.finalized_at_unix_seconds, after.finalized_at_unix_seconds);
}

TEST_P(ManifestAccess, RepairCorrectsTimingFromTheAudioByChunkIndex) {
  SessionManifest manifest = new_manifest();
  manifest.chunks = {chunk_entry(1, 100), chunk_entry(2, 500), chunk_entry(3, 900)};
  // Both tracks hold 4,800,000 frames, 300 s. A difference of one second is accepted, a difference
  // of three is not.
  manifest.chunks[0].duration_seconds = 299;  // off by one: kept
  manifest.chunks[1].duration_seconds = 297;  // off by three: corrected
  SessionFolder session = create(manifest);
  write_track(m_folder / "chunks" / "0001" / "mic.wav", 4'800'000);
  write_track(m_folder / "chunks" / "0002" / "system.wav", 4'800'000);
  // Set by another writer after this session was read: kept.
  ASSERT_TRUE(update_manifest_at(m_folder, [](SessionManifest& m) { m.chunks[2].mic_dn_wav_relative = "x.wav"; }));
  ASSERT_TRUE(repair_manifest(session));
  const SessionManifest after = read_manifest(m_folder)->manifest;
  EXPECT_EQ(after.chunks[0].duration_seconds, 299u);
  EXPECT_EQ(after.chunks[0].audio_samples, 4'800'000u);
  // The end follows the kept duration, 100 + 299, and not the 300 s of the audio. For the second
  // chunk it is 500 + 300.
  EXPECT_EQ(after.chunks[0].ended_at_unix_seconds, 399);
  EXPECT_EQ(after.chunks[1].duration_seconds, 300u);
  EXPECT_EQ(after.chunks[1].ended_at_unix_seconds, 800);
  EXPECT_FALSE(after.chunks[2].audio_samples);  // no audio to count
  // The repair works on the manifest as it is on disk and matches chunks by index, so a change
  // made since the session was read survives.
  EXPECT_EQ(after.chunks[2].mic_dn_wav_relative, fs::path("x.wav"));

  // Confirmed by the audio: not even read.
  fs::remove(manifest_path());
  // The record in memory now agrees with the audio. Success with the manifest gone shows that the
  // repair ends before it touches the file; the third chunk, which has no audio, does not force a
  // read either.
  session.manifest = after;
  EXPECT_TRUE(repair_manifest(session));
}

// A rate of zero would make the division for the duration undefined. Taken as one, 20 frames
// become 20 seconds.
TEST_P(ManifestAccess, ASampleRateOfZeroCountsAsOne) {
  SessionManifest manifest = new_manifest();
  manifest.sample_rate = 0;
  manifest.chunks = {chunk_entry(1, 100)};
  SessionFolder session = create(manifest);
  write_track(m_folder / "chunks" / "0001" / "mic.wav", 20);
  ASSERT_TRUE(repair_manifest(session));
  EXPECT_EQ(read_manifest(m_folder)->manifest.chunks[0].duration_seconds, 20u);
}

INSTANTIATE_TEST_SUITE_P(Store, ManifestAccess, ::testing::Bool(), testing::name_of);

// Sealed store only: the damage below has to be caught when the file is opened and give an Io
// error, before any JSON is parsed.
class SealedManifest : public ::testing::Test {
 protected:
  testing::StoreProfile m_profile{true};
  fs::path m_folder = m_profile.session();
};

TEST_F(SealedManifest, ACutShortOrDamagedManifestIsAnErrorAndIsNotRewritten) {
  ASSERT_TRUE(create_session_dir(m_folder, new_manifest()));
  const fs::path path = m_folder / "manifest.json";
  const std::string whole = read_stored(path);
  // Three kinds of damage: the end cut off, the file cut to 51 bytes, one less than an empty
  // sealed track takes, and a single flipped bit.
  for (const std::string& damaged : {whole.substr(0, whole.size() - 10), whole.substr(0, 24 + 28 - 1), [&] {
                                       std::string flipped = whole;
                                       flipped[40] ^= 0x01;
                                       return flipped;
                                     }()}) {
    write_stored(path, damaged);
    auto read = read_manifest(m_folder);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), RecordingError::Kind::Io) << read.error().to_string();
    // The record in memory is valid, and it must not be written over a file that could not be
    // opened, since that would replace the damaged bytes for good.
    SessionFolder session{.manifest = new_manifest(), .folder = m_folder};
    EXPECT_FALSE(session_store::update_manifest(session, [](SessionManifest& m) { m.title = "x"; }));
    EXPECT_EQ(read_stored(path), damaged);
  }
}

TEST_F(SealedManifest, AKeyFileCopiedFromAnotherFolderDoesNotLoseTheManifest) {
  ASSERT_TRUE(create_session_dir(m_folder, new_manifest()));
  const fs::path other = m_profile.session("tavik-200");
  ASSERT_TRUE(create_session_dir(other, new_manifest("tavik-200")));
  fs::copy_file(other / "key.json", m_folder / "key.json", fs::copy_options::overwrite_existing);
  // The key in memory would otherwise let the read succeed without a look at the replaced key
  // file.
  sealfile::forget_cached_session_key(m_folder);
  // The key file opens another folder's key; the key this folder's name
  // derives from the content key still opens its own manifest, and the
  // read rewrites nothing.
  const std::string stored = read_stored(m_folder / "manifest.json");
  auto read = read_manifest(m_folder);
  ASSERT_TRUE(read) << read.error().to_string();
  // The manifest that opens is this folder's own and not that of the folder the key file came
  // from.
  EXPECT_EQ(read->manifest.session_id, "tavik-100");
  EXPECT_EQ(read_stored(m_folder / "manifest.json"), stored);
}

}  // namespace
}  // namespace tavik::session_store
