// The speaker clusters of a session: listing, adding, naming and removing,
// and edits of names beside other edits of the session's meta.

#include "tavik/editing/speaker_clusters.h"

#include <mutex>
#include <thread>

#include "edit_test_support.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/json/json.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"

namespace tavik::editing::test {
namespace {

// One segment to be written into the transcript. A test that does not measure speech can leave the
// times out and gets one second, and an empty speaker makes a segment that belongs to no cluster.
struct Said {
  std::optional<std::uint32_t> speaker;
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 1000;
};

// Each test gets a profile of its own with a session "s1" in plain files. Tests call
// write_session, run the function under test and then read the manifest, the meta or the
// transcript back from folder(). Calling write_session again replaces the manifest and the named
// transcript, but leaves meta.json and a transcript under another name in place.
class SpeakerClusters : public ::testing::Test {
 protected:
  // A plain session whose transcript holds these segments in one chunk.
  void write_session(const std::vector<Said>& said, const std::vector<recording::SpeakerLabel>& labels = {},
                     const char* file = "transcript.json") {
    // The manifest is built anew on each call, so labels that are not passed in again are gone
    // afterwards. A test that wants to keep them hands over the current speaker_map.
    recording::SessionManifest manifest;
    manifest.session_id = "s1";
    manifest.sample_rate = 16000;
    // Names in the meta are filed under this run, which is why tests look them up with
    // speaker_maps.at("run-1").
    manifest.diarization_id = "run-1";
    manifest.speaker_map = labels;
    // These sides hold for every test: cluster 1 is in the room and cluster 2 is mixed. Any other
    // number has no entry and is listed as "remote" and not mixed.
    manifest.cluster_sides = {{.cluster_id = 1, .side = recording::Side::Room}};
    manifest.mixed_clusters = {2};
    write_raw(folder() / "manifest.json", recording::encode_manifest(manifest).value());
    transcript::SessionTranscript document;
    document.session_id = "s1";
    transcript::ChunkTranscript chunk;
    chunk.chunk_index = 1;
    // All segments go into this single track, in the order given, so the order of `said` is also
    // the order of first speech.
    chunk.tracks.emplace_back();
    for (const Said& one : said) {
      transcript::Segment segment;
      segment.speaker_id = one.speaker;
      segment.text = one.text;
      segment.start_ms = one.start_ms;
      segment.end_ms = one.end_ms;
      chunk.tracks[0].segments.push_back(std::move(segment));
    }
    document.chunks.push_back(std::move(chunk));
    write_raw(folder() / file, transcript::serialize_session_transcript(document).value());
  }

  json::Value listed() {
    auto text = list_session_speakers(m_profile.path(), "s1");
    // An ASSERT cannot be used in a function that returns a value. A failure is recorded here, and
    // the "[]" below keeps the parse working so that the caller can go on.
    EXPECT_TRUE(text) << (text ? "" : text.error().text());
    return json::parse(text.value_or("[]")).value();
  }

  // Fills in the number and the name and leaves the rest empty. Tests that need a voiceprint,
  // confidence or contact set it on the result.
  static recording::SpeakerLabel label(std::uint32_t cluster, std::string name) {
    return recording::SpeakerLabel{.cluster_id = cluster,
                                   .display_name = std::move(name),
                                   .email = std::nullopt,
                                   .voiceprint_id = std::nullopt,
                                   .match_confidence = std::nullopt,
                                   .contact_id = std::nullopt,
                                   .extra = {}};
  }

  fs::path folder() const { return m_profile.folder("s1"); }
  EditProfile m_profile;
};

TEST_F(SpeakerClusters, ListsClustersInOrderOfFirstSpeechWithNamesLettersAndSides) {
  recording::SpeakerLabel named = label(1, "Ana");
  // 0.75 has an exact float value, so it prints as the same digits in the JSON below.
  named.match_confidence = 0.75f;
  // Cluster 0 speaks twice, 0 to 1500 and 3000 to 3500, which makes its speech_ms 2000, while its
  // sample comes from the first segment, trimmed. Clusters 0 and 2 have no label and get a letter
  // from their number, A and C. 10000 has a label but no segment, so it comes last with a null
  // sample and 0 ms.
  write_session({{0, "  first words  ", 0, 1500}, {1, "hello", 1500, 2000}, {2, "third", 2000, 2100}, {0, "more", 3000, 3500}},
                {named, label(10000, "Bo")});
  EXPECT_EQ(list_session_speakers(m_profile.path(), "s1").value(),
            R"([{"cluster_id":0,"display_name":"Person A","email":null,"voiceprint_id":null,"match_confidence":null,)"
            R"("is_user_labeled":false,"sample_text":"first words","speech_ms":2000,"side":"remote","mixed_voices":false},)"
            R"({"cluster_id":1,"display_name":"Ana","email":null,"voiceprint_id":null,"match_confidence":0.75,)"
            R"("is_user_labeled":true,"sample_text":"hello","speech_ms":500,"side":"room","mixed_voices":false},)"
            R"({"cluster_id":2,"display_name":"Person C","email":null,"voiceprint_id":null,"match_confidence":null,)"
            R"("is_user_labeled":false,"sample_text":"third","speech_ms":100,"side":"remote","mixed_voices":true},)"
            R"({"cluster_id":10000,"display_name":"Bo","email":null,"voiceprint_id":null,"match_confidence":null,)"
            R"("is_user_labeled":true,"sample_text":null,"speech_ms":0,"side":"remote","mixed_voices":false}])");
}

TEST_F(SpeakerClusters, ListingEdgeCases) {
  std::vector<Said> thirty;
  // The clusters speak in the order of their numbers, so below the index in the list equals the
  // cluster number.
  for (std::uint32_t c = 0; c < 30; ++c) thirty.push_back({c, "x"});
  write_session(thirty, {label(3, "")});
  const json::Value all = listed();
  ASSERT_EQ(all.as_array().size(), 30u);
  EXPECT_EQ(all.as_array()[3].find("display_name")->as_string(), "") << "an empty label lists empty";
  EXPECT_EQ(all.as_array()[25].find("display_name")->as_string(), "Person Z");
  // The letters end at Z: 25 is the last number with its own, and 29 gets "Person Z" as well.
  // Unnamed clusters can therefore share a shown name.
  EXPECT_EQ(all.as_array()[29].find("display_name")->as_string(), "Person Z");

  // A sample comes from the first segment with visible text and stops at 120 characters.
  write_session({{4, " \t "}, {4, std::string(300, 'a')}, {5, "b", 900, 100}});
  const json::Value sampled = listed();
  EXPECT_EQ(sampled.as_array()[0].find("sample_text")->as_string(), std::string(120, 'a'));
  // The segment runs from 900 to 100. Subtracting these as unsigned 32-bit numbers would wrap to
  // 4294966496, so the length has to be held at 0.
  EXPECT_EQ(sampled.as_array()[1].find("speech_ms")->as_u64(), 0u) << "a segment that ends before it starts";

  // Without a transcript there is nothing to list, whatever the labels.
  fs::remove(folder() / "transcript.json");
  EXPECT_EQ(list_session_speakers(m_profile.path(), "s1").value(), "[]");
  // transcript.json is gone at this point, so the error shows that the listing also reads the
  // dedup file, and that a damaged transcript is reported instead of listed as empty.
  write_raw(folder() / "transcript.dedup.json", "{ broken");
  EXPECT_EQ(list_session_speakers(m_profile.path(), "s1").error().text().rfind("parse transcript: ", 0), 0u);
  // An unknown session is an error, unlike a known one without a transcript, which gives "[]".
  EXPECT_EQ(list_session_speakers(m_profile.path(), "nobody").error(), foundation::AppError::session_not_found("nobody"));
}

TEST_F(SpeakerClusters, AddedClustersAreNumberedAboveEveryNumberInUse) {
  write_session({{12, "a"}});
  // The highest number in use is 12, yet the first added cluster gets 10000: added numbers start
  // there at the lowest.
  EXPECT_EQ(add_session_speaker(m_profile.path(), "s1", " Cleo ", std::nullopt, std::nullopt).value(), 10000u);
  // No segment uses 10000, so 10001 shows that the numbers of labels in the manifest count as used
  // too.
  EXPECT_EQ(add_session_speaker(m_profile.path(), "s1", "Dan", "dan@example.com", "vp-1").value(), 10001u);
  // The labels 10000 and 10001 are kept while the transcript now goes up to 10007. The next number
  // has to be above both, hence 10008.
  write_session({{10007, "a"}}, manifest_of(folder()).speaker_map);
  EXPECT_EQ(add_session_speaker(m_profile.path(), "s1", "Eve", std::nullopt, std::nullopt).value(), 10008u);
  const recording::SessionManifest manifest = manifest_of(folder());
  ASSERT_EQ(manifest.speaker_map.size(), 3u);
  EXPECT_EQ(manifest.speaker_map[0].display_name, "Cleo");
  EXPECT_EQ(manifest.speaker_map[1].email, "dan@example.com");
  EXPECT_EQ(manifest.speaker_map[1].voiceprint_id, "vp-1");
  const session_store::SessionMeta meta = session_store::read_session_meta(folder());
  // The label is also stored in the meta, under the run and the cluster number written as text.
  // write_session does not touch meta.json, so the entry from the earlier add is still there.
  EXPECT_EQ(meta.speaker_maps.at("run-1").at("10001").display_name, "Dan");
}

TEST_F(SpeakerClusters, AddRefusesABlankNameAndARunOutOfNumbers) {
  // The largest 32-bit number is taken, and one more would wrap round to 0, a number that may
  // belong to another speaker.
  write_session({{std::numeric_limits<std::uint32_t>::max(), "a"}});
  const std::string manifest = raw_bytes(folder() / "manifest.json");
  EXPECT_EQ(add_session_speaker(m_profile.path(), "s1", "   ", std::nullopt, std::nullopt).error(),
            foundation::AppError::config("display_name is required"));
  EXPECT_EQ(add_session_speaker(m_profile.path(), "s1", "Fay", std::nullopt, std::nullopt).error(),
            foundation::AppError::config("no speaker number is left in this session"));
  // Both refusals leave no trace: the manifest is the same byte for byte, and no meta.json has
  // been created.
  EXPECT_EQ(raw_bytes(folder() / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(folder() / "meta.json"));
}

TEST_F(SpeakerClusters, NamingReplacesTheLabelWholeAndTheLogsCarryNoNames) {
  recording::SpeakerLabel matched = label(5, "Old");
  // These three fields tie the label to a match. They are set so that the checks below can see
  // them being dropped.
  matched.voiceprint_id = "vp-9";
  matched.match_confidence = 0.9f;
  matched.contact_id = "c-1";
  // 4294967295 serves twice: it shows that the largest number can be named, and it makes the add
  // below run out of numbers.
  write_session({{5, "hi"}, {4294967295u, "there"}}, {matched});
  // Capturing starts before the first edit, so the messages of all edits that follow, the refused
  // one included, are searched for names.
  tavik::testing::CapturedLog log;
  ASSERT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 5, "  Gil Secret ", " gil@example.com "));
  ASSERT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 4294967295u, "Ike", std::nullopt));
  // A refused add is part of the test because an error message could carry the name or address
  // just as well.
  ASSERT_EQ(add_session_speaker(m_profile.path(), "s1", "Hana Private", "hana@example.com", std::nullopt).error(),
            foundation::AppError::config("no speaker number is left in this session"));
  const recording::SessionManifest manifest = manifest_of(folder());
  ASSERT_EQ(manifest.speaker_map.size(), 2u);
  const recording::SpeakerLabel& renamed = manifest.speaker_map[0];
  EXPECT_EQ(renamed.cluster_id, 5u);
  EXPECT_EQ(renamed.display_name, "Gil Secret");
  EXPECT_EQ(renamed.email, "gil@example.com");
  // The match belonged to the old name. Keeping its voiceprint or contact would tie the new name
  // to somebody else, so they go with it.
  EXPECT_EQ(renamed.voiceprint_id, std::nullopt);
  EXPECT_EQ(renamed.match_confidence, std::nullopt);
  EXPECT_EQ(renamed.contact_id, std::nullopt);
  EXPECT_EQ(manifest.speaker_map[1].cluster_id, 4294967295u);
  EXPECT_EQ(manifest.speaker_map[1].display_name, "Ike");
  // Writing the session without the largest number leaves numbers free, so that the same add now
  // succeeds and logs its line.
  write_session({{5, "hi"}}, {manifest.speaker_map[0]});
  ASSERT_TRUE(add_session_speaker(m_profile.path(), "s1", "Hana Private", "hana@example.com", std::nullopt));
  std::string logged;
  for (const auto& record : log.records()) logged += record.message + "\n";
  // This proves that messages were captured at all. With an empty log the searches below would
  // pass without checking anything.
  EXPECT_NE(logged.find("add_session_speaker: session=s1 cluster="), std::string::npos);
  // Pieces of the names and addresses are searched for, so a shortened form in the log is found
  // too.
  for (const char* secret : {"Gil", "gil@", "Hana", "hana@", "Ike"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SpeakerClusters, AnEmptyNameTakesTheNameAwayAndWritesNoLabelWhereThereWasNone) {
  write_session({{1, "hi"}}, {label(1, "Ana")});
  // The name is trimmed first, so two spaces count as empty.
  ASSERT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 1, "  ", std::nullopt));
  // The label is taken out of the map, not kept with an empty name. The listing would show such a
  // label as empty instead of falling back to "Person B".
  EXPECT_TRUE(manifest_of(folder()).speaker_map.empty());
  const std::string manifest = raw_bytes(folder() / "manifest.json");
  // Cluster 7 has neither a segment nor a label. The manifest has nothing to lose and stays the
  // same byte for byte.
  ASSERT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 7, "", std::nullopt));
  EXPECT_EQ(raw_bytes(folder() / "manifest.json"), manifest);
  const session_store::SessionMeta meta = session_store::read_session_meta(folder());
  // The meta does record the edit, as an empty name for 7, although the manifest shows no sign of
  // it.
  EXPECT_EQ(meta.speaker_maps.at("run-1").at("7").display_name, "");
}

TEST_F(SpeakerClusters, ASessionWithoutARunIsRefusedBeforeAnythingIsWritten) {
  write_session({{1, "hi"}}, {label(1, "Ana")});
  recording::SessionManifest manifest = manifest_of(folder());
  // Cluster numbers have a meaning within one run only, and the meta files names by run. Without
  // the id there is no place to file them.
  manifest.diarization_id.reset();
  write_raw(folder() / "manifest.json", recording::encode_manifest(manifest).value());
  const std::string before = raw_bytes(folder() / "manifest.json");
  const auto refused = set_session_speaker_label(m_profile.path(), "s1", 1, "Bo", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Recording);
  EXPECT_EQ(refused.error().text().rfind("no diarization run numbers the speakers of ", 0), 0u);
  EXPECT_EQ(remove_speaker_cluster(m_profile.path(), "s1", 1).error().kind(), foundation::AppErrorKind::Recording);
  EXPECT_EQ(raw_bytes(folder() / "manifest.json"), before);
}

TEST_F(SpeakerClusters, RemovingAClusterClearsItFromTheTranscriptsThatUseIt) {
  write_session({{1, "a"}, {2, "b"}, {1, "c"}}, {label(1, "Ana"), label(2, "Bo")});
  // This second call adds the dedup transcript and writes the same labels again; transcript.json
  // from the first call stays. Cluster 1 is thus used in one of the two transcripts only.
  write_session({{2, "b"}}, {label(1, "Ana"), label(2, "Bo")}, "transcript.dedup.json");
  const std::string dedup = raw_bytes(folder() / "transcript.dedup.json");
  tavik::testing::CapturedLog log;
  ASSERT_TRUE(remove_speaker_cluster(m_profile.path(), "s1", 1));
  std::string logged;
  for (const auto& record : log.records()) logged += record.message + "\n";
  EXPECT_EQ(raw_bytes(folder() / "transcript.dedup.json"), dedup) << "no segment of it named the cluster";
  const auto document = transcript_of(folder() / "transcript.json");
  ASSERT_TRUE(document);
  // speaker_id is optional, and a cleared segment has none, which also compares unequal to 1. The
  // segments stay in the transcript without a speaker.
  for (const auto& segment : document->chunks[0].tracks[0].segments) EXPECT_NE(segment.speaker_id, 1u);
  // The count covers the first and third segments of transcript.json, the two that named cluster
  // 1.
  EXPECT_NE(logged.find("remove_speaker_cluster: transcript.json session=s1 cluster=1 segments_cleared=2"),
            std::string::npos);
  EXPECT_EQ(logged.find("transcript.dedup.json session"), std::string::npos);
  // The label of cluster 1 is gone with it, and the one of cluster 2 remains.
  EXPECT_EQ(manifest_of(folder()).speaker_map.size(), 1u);
  // A transcript that does not parse stops the removal before anything changes.
  write_raw(folder() / "transcript.dedup.json", "{ broken");
  const std::string manifest = raw_bytes(folder() / "manifest.json");
  // Cluster 2 still has a label and a segment in the intact transcript.json, so there is real work
  // that the broken file has to hold back.
  EXPECT_EQ(remove_speaker_cluster(m_profile.path(), "s1", 2).error().kind(), foundation::AppErrorKind::Config);
  EXPECT_EQ(raw_bytes(folder() / "manifest.json"), manifest);
}

TEST_F(SpeakerClusters, RenamingBesideATitleEditLosesNeither) {
  write_session({{1, "a"}}, {label(1, "Ana")});
  // The scheduler decides how the two edits interleave, so one round could miss a lost update. New
  // values in each round keep a leftover from the round before from passing as a success.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Name " + std::to_string(round);
    const std::string title = "Title " + std::to_string(round);
    std::jthread rename([&] { EXPECT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 1, name, std::nullopt)); });
    std::jthread retitle([&] {
      // The lock is held from the load to the write. Without it the rename could write between the
      // two, and the older meta loaded here would then overwrite the new name.
      const session_store::SessionMetaLock lock = session_store::lock_session_meta();
      session_store::SessionMeta meta = session_store::load_session_meta_for_edit(folder()).value();
      session_store::set_meta_title(meta, title, 1'700'000'000 + round);
      EXPECT_TRUE(session_store::write_session_meta(folder(), meta));
    });
    // Both threads have to be done before the files are read. They also use the strings and the
    // fixture by reference.
    rename.join();
    retitle.join();
    const recording::SessionManifest manifest = manifest_of(folder());
    // The other thread writes through write_session_meta alone, so the title in the manifest shows
    // that the edits of the meta are carried over there, whichever thread comes last.
    EXPECT_EQ(manifest.title, title);
    ASSERT_EQ(manifest.speaker_map.size(), 1u);
    EXPECT_EQ(manifest.speaker_map[0].display_name, name);
    const session_store::SessionMeta meta = session_store::read_session_meta(folder());
    EXPECT_EQ(meta.title->value, title);
    EXPECT_EQ(meta.speaker_maps.at("run-1").at("1").display_name, name);
  }
}

TEST_F(SpeakerClusters, RenderingAgainUsesTheCurrentNames) {
  write_session({{1, "hello there"}}, {label(1, "Ana")});
  ASSERT_TRUE(rerender_after_speaker_change(m_profile.path(), "s1"));
  // The segment says "hello there"; the render writes its first letter as a capital.
  EXPECT_NE(text_of(folder() / "transcript.md").find("**Ana**: Hello there"), std::string::npos);
  ASSERT_TRUE(set_session_speaker_label(m_profile.path(), "s1", 1, "Bea", std::nullopt));
  ASSERT_TRUE(rerender_after_speaker_change(m_profile.path(), "s1"));
  EXPECT_NE(text_of(folder() / "transcript.md").find("**Bea**: Hello there"), std::string::npos);
  fs::remove(folder() / "transcript.json");
  // Rendering needs a transcript and fails without one, whereas the listing answers "[]" in the
  // same state.
  EXPECT_EQ(rerender_after_speaker_change(m_profile.path(), "s1").error().kind(), foundation::AppErrorKind::Config);
  EXPECT_EQ(rerender_after_speaker_change(m_profile.path(), "nobody").error(),
            foundation::AppError::session_not_found("nobody"));
}

// The render reads the transcript it renders under the session's
// transcript lock and keeps it to its write, so a writer that replaces the
// transcript meanwhile waits and renders after it: at the read the lock is
// taken for every other thread.
TEST_F(SpeakerClusters, TheRenderReadsItsTranscriptUnderTheTranscriptLock) {
  write_session({{1, "hello there"}}, {label(1, "Ana")});
  // The folder's lock, found while it is free, to be tried from elsewhere.
  std::recursive_mutex* const transcript_lock = finalize::lock_session_transcript(folder()).mutex();
  const std::thread::id renderer = std::this_thread::get_id();
  std::vector<bool> free_at_read;
  {
    // The hook sees file operations as they happen, which lets the test look at the lock in the
    // middle of the render. It is limited to this block, so the reads after it run without it.
    const syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          // Opens of other files, or by other threads, say nothing about this render and are
          // passed over. The hook returns 0 on every path, as the render is meant to succeed.
          if (op != syncsafe::FileOp::Open || path.filename() != "transcript.json" ||
              std::this_thread::get_id() != renderer) {
            return 0;
          }
          // The mutex is recursive, so its owner could take it again and a try from the rendering
          // thread would succeed. Only another thread can tell whether it is held. Joining at once
          // keeps the render waiting until the answer is in and makes the push_back need no lock
          // of its own.
          std::thread([&] {
            const bool free = transcript_lock->try_lock();
            // A probe that gets the mutex has to give it back before its thread ends, or the
            // render would wait for it without end.
            if (free) transcript_lock->unlock();
            free_at_read.push_back(free);
          }).join();
          return 0;
        },
        [](std::uint64_t) {});
    ASSERT_TRUE(rerender_after_speaker_change(m_profile.path(), "s1"));
  }
  // If the hook never saw the file being opened, the loop below would have nothing to check and
  // would pass.
  ASSERT_FALSE(free_at_read.empty()) << "the render read transcript.json";
  for (const bool free : free_at_read) EXPECT_FALSE(free) << "transcript.json was read outside the transcript lock";
  EXPECT_NE(text_of(folder() / "transcript.md").find("**Ana**: Hello there"), std::string::npos);
}

}  // namespace
}  // namespace tavik::editing::test
