// Session diarization of whole sessions on the generated models: the sides
// chosen, the clusters and their numbers, what lands in the transcript, the
// manifest, speakers.json and the run, the fast paths, the renumbering and
// the guard against a transcript replaced meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "diarize_grouping.h"
#include "session_fixture.h"
#include "tavik/diarization/diarization_runner.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/testing/captured_log.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using recording::Side;
using transcript::TrackKind;

// Diarizes sealed sessions of one 30 second chunk and reads the result back from the session's
// files. write_call lays down the base session, with unlabeled segments and a manifest that still
// carries an earlier run; a test may change these documents before it calls run_diarization and
// checks what landed on disk. FastPaths offers only the embedding model, so a run that needs
// segmentation would fail there. The tests on three_new_sides skip the models and give
// write_diarization a finished grouping.
constexpr std::uint32_t SESSION_CHUNK_MS = 30000;

// Lists ids in document order over all chunks; a segment without a speaker appears as an empty
// entry, so the comparisons also catch segments that were left unlabeled.
std::vector<std::optional<std::uint32_t>> speakers_of(const transcript::SessionTranscript& document, TrackKind kind) {
  std::vector<std::optional<std::uint32_t>> ids;
  for (const auto& chunk : document.chunks) {
    for (const auto& track : chunk.tracks) {
      if (track.track != kind) continue;
      for (const auto& s : track.segments) ids.push_back(s.speaker_id);
    }
  }
  return ids;
}

class SessionDiarization : public ModelsTest {
 protected:
  // Two remote voices taking turns on the system track, one local voice
  // at the microphone.
  void write_call(bool single_local_speaker) {
    // The first and last passages are the same voice, which lets the tests check that it gets one
    // id twice; the segments below lie 500 ms inside each passage.
    m_session.write_wav(
        chunk_wav(1, "system.wav"),
        with_noise_floor(voice_track(SESSION_CHUNK_MS,
                                     {{TONE_HZ[0], 0, 8000}, {TONE_HZ[1], 10000, 18000}, {TONE_HZ[0], 20000, 28000}})));
    m_session.write_wav(chunk_wav(1, "mic.wav"),
                        with_noise_floor(voice_track(SESSION_CHUNK_MS, {{TONE_HZ[2], 2000, 12000}})));
    recording::SessionManifest manifest = manifest_of({chunk_entry(1, SESSION_CHUNK_MS)});
    // With false an automatic run groups the microphone too; with true, and speech on the system
    // track, it leaves the microphone's ids as they are.
    manifest.single_local_speaker = single_local_speaker;
    // Traces of an earlier run: the tests check whether this id is replaced and whether the two
    // names are dropped or kept.
    manifest.diarization_id = "run-before";
    manifest.speaker_map = {label(0, "Old"), label(3, "Kept")};
    m_session.write_manifest(manifest);
    m_session.write_transcript(session_transcript({chunk_transcript(
        1, {track(TrackKind::System, {segment(500, 7500, "alpha beta gamma delta"),
                                      segment(10500, 17500, "epsilon zeta eta theta"),
                                      segment(20500, 27500, "iota kappa lambda mu")}),
            track(TrackKind::Mic, {segment(2500, 11500, "nu xi omicron pi")})})}));
  }

  // No voiceprint_id is set, which makes the label one given by hand; labels with one come from
  // matching and are treated differently on a new run.
  static recording::SpeakerLabel label(std::uint32_t id, std::string name) {
    recording::SpeakerLabel l;
    l.cluster_id = id;
    l.display_name = std::move(name);
    return l;
  }

  // No voices are enrolled, so no name can come from matching in these tests. An empty requested
  // leaves the number of speakers open.
  DiarizeRequest request(std::optional<std::uint32_t> requested, TrackChoice track) const {
    return DiarizeRequest{.folder = m_session.folder(),
                          .session_id = "tavik-diar",
                          .requested = requested,
                          .track = track,
                          .enrolled = {},
                          .voice_match_tolerance = 65,
                          .live = nullptr};
  }

  recording::SessionManifest manifest() const { return read_session_manifest_document(m_session.folder()).value(); }
  transcript::SessionTranscript transcript_now() const {
    return read_session_transcript_document(m_session.folder() / "transcript.json").value();
  }

  FixtureSession m_session{true};
};

TEST_F(SessionDiarization, BothSidesOfACallBecomeRemoteThenRoomClusters) {
  write_call(false);
  // The typed 2 counts the remote side alone: with the one voice in the room added, speakers is 3
  // while count stays 2.
  const auto outcome = run_diarization(request(2, TrackChoice::Automatic));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, (DiarizeOutcome{.count = 2,
                                      .speakers = 3,
                                      .clustered = 3,
                                      .segments_labeled = 4,
                                      .segments_seen = 4,
                                      .count_source = CountSource::Typed}));
  const auto document = transcript_now();
  const auto system = speakers_of(document, TrackKind::System);
  ASSERT_EQ(system.size(), 3u);
  EXPECT_EQ(system[0], system[2]) << "the same remote voice twice";
  EXPECT_NE(system[0], system[1]);
  // Which remote voice gets 0 is left open, so the ids are compared as a set; the room's id is
  // fixed, as room clusters are numbered after the remote ones.
  EXPECT_EQ((std::set{system[0], system[1]}), (std::set<std::optional<std::uint32_t>>{0u, 1u}));
  EXPECT_EQ(speakers_of(document, TrackKind::Mic), (std::vector<std::optional<std::uint32_t>>{2u}));

  const recording::SessionManifest after = manifest();
  EXPECT_EQ(after.cluster_sides,
            (std::vector<recording::ClusterSide>{{0, Side::Remote}, {1, Side::Remote}, {2, Side::Room}}));
  EXPECT_TRUE(after.sample_spans_on_audio_timeline);
  // An empty list would let the loops below pass without a check.
  ASSERT_FALSE(after.cluster_sample_spans.empty());
  for (const auto& spans : after.cluster_sample_spans) {
    for (const auto& [start, end] : spans.windows) {
      EXPECT_LT(start, end);
      EXPECT_LE(end, SESSION_CHUNK_MS) << "windows lie on the audio timeline of the one chunk";
    }
  }
  EXPECT_EQ(after.diarize_count, (recording::DiarizeCount{CountSource::Typed, 2, 2}));
  EXPECT_TRUE(after.speaker_map.empty()) << "both sides were grouped again; no old name holds";
  const auto run = session_store::diarization_run_id(m_session.folder());
  ASSERT_TRUE(run);
  EXPECT_NE(*run, "run-before") << "a new diarization run";
  EXPECT_TRUE(std::filesystem::exists(m_session.folder() / "transcript.md"));
}

TEST_F(SessionDiarization, VoicesHeardAgainKeepTheNamesTheUserGaveThem) {
  write_call(false);
  // The same call as grouped before: remote voice A as cluster 5, which the
  // user named, voice B as cluster 6, which voiceprint matching named, the
  // user as cluster 9, named by hand too.
  auto earlier = transcript_now();
  // Assigns 5, 6, 5 to the system segments and 9 to the microphone, numbers that the new run does
  // not give out, so a carried name has to move to a new id.
  for (auto& track : earlier.chunks[0].tracks) {
    if (track.track == TrackKind::Mic) {
      track.segments[0].speaker_id = 9;
      continue;
    }
    track.segments[0].speaker_id = 5;
    track.segments[1].speaker_id = 6;
    track.segments[2].speaker_id = 5;
  }
  m_session.write_transcript(earlier);
  recording::SessionManifest named = manifest();
  recording::SpeakerLabel matched = label(6, "Bob");
  // The voiceprint_id marks this name as the work of matching; it is the one label that must not
  // survive.
  matched.voiceprint_id = "vp-bob";
  matched.match_confidence = 0.91f;
  recording::SpeakerLabel alice = label(5, "Alice");
  alice.email = "alice@example.com";
  named.speaker_map = {alice, matched, label(9, "Sam")};
  m_session.write_manifest(named);

  const auto outcome = run_diarization(request(2, TrackChoice::Automatic));
  ASSERT_TRUE(outcome) << outcome.error().display();
  const auto system = speakers_of(transcript_now(), TrackKind::System);
  const auto mic = speakers_of(transcript_now(), TrackKind::Mic);
  ASSERT_EQ(system.size(), 3u);
  ASSERT_TRUE(system[0] && system[1] && mic.at(0));
  EXPECT_EQ(system[0], system[2]);

  recording::SpeakerLabel alice_again = alice;
  // Only the cluster number may change between the old label and the new.
  alice_again.cluster_id = *system[0];
  recording::SpeakerLabel sam_again = label(*mic[0], "Sam");
  std::vector<recording::SpeakerLabel> labels = manifest().speaker_map;
  // The file's order is not part of the check. Sorting puts the remote id, 0 or 1, before the
  // room's 2, which is the order expected below.
  std::ranges::sort(labels, {}, &recording::SpeakerLabel::cluster_id);
  // Matching names Bob again from his voice; his old match is not carried.
  EXPECT_EQ(labels, (std::vector<recording::SpeakerLabel>{alice_again, sam_again}));
  const auto meta = session_store::read_session_meta(m_session.folder());
  const auto run = session_store::diarization_run_id(m_session.folder());
  ASSERT_TRUE(run);
  ASSERT_TRUE(meta.speaker_maps.contains(*run));
  // The same names are kept a second time under the new run's id, keyed by the cluster number as a
  // string.
  const auto& names = meta.speaker_maps.at(*run);
  ASSERT_TRUE(names.contains(std::to_string(*system[0])));
  EXPECT_EQ(names.at(std::to_string(*system[0])).display_name, "Alice");
  EXPECT_FALSE(names.contains(std::to_string(*system[1])));
}

TEST_F(SessionDiarization, TheMicSideIsNumberedAfterTheSystemSidesIdsWhichKeepTheirNames) {
  write_call(true);
  auto document = transcript_now();
  // Ids 0 and 3 leave a gap, so numbering by the highest id and numbering by the count of speakers
  // would give different answers, 4 and 2.
  document.chunks[0].tracks[0].segments[0].speaker_id = 0;
  document.chunks[0].tracks[0].segments[1].speaker_id = 3;
  document.chunks[0].tracks[0].segments[2].speaker_id = 0;
  m_session.write_transcript(document);
  const auto outcome = run_diarization(request(std::nullopt, TrackChoice::Mic));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->clustered, 1u);
  // 5 is the highest id, 4, plus one, not the number of different speakers, which is three.
  EXPECT_EQ(outcome->speakers, 5u);
  const auto after = transcript_now();
  EXPECT_EQ(speakers_of(after, TrackKind::System), (std::vector<std::optional<std::uint32_t>>{0u, 3u, 0u}));
  EXPECT_EQ(speakers_of(after, TrackKind::Mic), (std::vector<std::optional<std::uint32_t>>{4u}));
  const auto m = manifest();
  EXPECT_EQ(m.cluster_sides, (std::vector<recording::ClusterSide>{{4, Side::Remote}}));
  // Only the microphone was grouped, so the names on the system side's ids still hold.
  EXPECT_EQ(m.speaker_map, (std::vector<recording::SpeakerLabel>{label(0, "Old"), label(3, "Kept")}));
}

class FastPaths : public SessionDiarization {
 protected:
  // Only the embedding model: a path that ran segmentation would fail.
  FastPaths() {
    // A copy, which one test below overwrites with a broken model without harming the shared good
    // folder.
    fs::copy_file(good_model_folder() / "model.onnx", m_models / "model.onnx");
    use_model_folder(m_models.path());
  }
  tavik::testing::TempDir m_models;
};

TEST_F(FastPaths, OneRemoteSpeakerTakesTheIdAfterTheMicSidesWithoutSegmentation) {
  write_call(true);
  auto document = transcript_now();
  // Microphone ids 0 and 1 are taken and the microphone is not grouped again, so the remote
  // speaker gets 2 and speakers counts 3; the 3 segments seen are the system track's.
  document.chunks[0].tracks[1].segments = {segment(2500, 5000, "nu xi", 0), segment(6000, 11500, "omicron pi", 1)};
  m_session.write_transcript(document);
  const auto outcome = run_diarization(request(1, TrackChoice::Automatic));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, (DiarizeOutcome{.count = 1,
                                      .speakers = 3,
                                      .clustered = 1,
                                      .segments_labeled = 3,
                                      .segments_seen = 3,
                                      .count_source = CountSource::Typed}));
  EXPECT_EQ(speakers_of(transcript_now(), TrackKind::System), (std::vector<std::optional<std::uint32_t>>(3, 2u)));
  EXPECT_EQ(manifest().diarize_count, (recording::DiarizeCount{CountSource::Typed, std::nullopt, 1}));
}

TEST_F(FastPaths, OnePersonAloneAtTheMicIsRoomClusterZeroAndRecordsNoCount) {
  write_call(true);
  auto document = transcript_now();
  // Drops the system track, so only the microphone has text; with single_local_speaker set this is
  // one person and needs no grouping.
  document.chunks[0].tracks.erase(document.chunks[0].tracks.begin());
  m_session.write_transcript(document);
  const auto outcome = run_diarization(request(std::nullopt, TrackChoice::Automatic));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->speakers, 1u);
  EXPECT_EQ(outcome->count, std::nullopt);
  EXPECT_EQ(speakers_of(transcript_now(), TrackKind::Mic), (std::vector<std::optional<std::uint32_t>>{0u}));
  EXPECT_EQ(manifest().cluster_sides, (std::vector<recording::ClusterSide>{{0, Side::Room}}));
  EXPECT_EQ(manifest().diarize_count, std::nullopt);
}

// Without the model the mixed-voice marks could not follow the new
// speakers: the old marks would stand on clusters that now are others.
TEST_F(FastPaths, AnEmbeddingModelThatWillNotLoadFailsTheRunBeforeAnythingIsWritten) {
  write_call(true);
  recording::SessionManifest marked = manifest();
  // Marks of an earlier run; the broken model must leave them as they are, since the comparison
  // covers the whole manifest.
  marked.mixed_clusters = {7};
  marked.speaker_separation = 0.5f;
  m_session.write_manifest(marked);
  // The temporary stream closes at the end of the statement, so the broken model is on disk before
  // the run starts.
  std::ofstream(m_models / "model.onnx", std::ios::binary | std::ios::trunc) << "not a model";
  const auto read = [this](const char* name) {
    return sealfile::read_session_file_text(m_session.folder() / name).value_or("<none>");
  };
  const std::string manifest_before = read("manifest.json");
  const std::string transcript_before = read("transcript.json");
  const std::string speakers_before = read("speakers.json");
  const std::string meta_before = read("meta.json");
  const auto outcome = run_diarization(request(1, TrackChoice::Automatic));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), DiarizeErrorKind::Config);
  EXPECT_TRUE(outcome.error().text().starts_with("voiceprint model: ")) << outcome.error().text();
  EXPECT_EQ(read("manifest.json"), manifest_before);
  EXPECT_EQ(read("transcript.json"), transcript_before);
  EXPECT_EQ(read("speakers.json"), speakers_before);
  EXPECT_EQ(read("meta.json"), meta_before);
  EXPECT_FALSE(std::filesystem::exists(m_session.folder() / "transcript.md"));
}

// One way to spoil a good session and the error it must give; text is compared with the start of
// the message only.
struct BadCall {
  const char* name;
  std::function<void(FixtureSession&)> spoil;
  DiarizeErrorKind kind;
  std::string text;
};

class SessionDiarizationRefusals : public SessionDiarization, public ::testing::WithParamInterface<BadCall> {};

TEST_P(SessionDiarizationRefusals, WriteNothing) {
  write_call(false);
  GetParam().spoil(m_session);
  // The fallbacks differ, "" here and "?" after the run, so a manifest unreadable both times does
  // not pass as unchanged.
  const std::string before = sealfile::read_session_file_text(m_session.folder() / "manifest.json").value_or("");
  const auto outcome = run_diarization(request(2, TrackChoice::Automatic));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), GetParam().kind);
  EXPECT_TRUE(outcome.error().text().starts_with(GetParam().text)) << outcome.error().text();
  EXPECT_EQ(sealfile::read_session_file_text(m_session.folder() / "manifest.json").value_or("?"), before);
  EXPECT_FALSE(std::filesystem::exists(m_session.folder() / "transcript.md"));
}

// The first three cases spoil a document; the last leaves the documents whole and points the model
// folder at a missing path, so the refusal comes from loading the models.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionDiarizationRefusals,
    ::testing::Values(
        BadCall{"NoTranscript", [](FixtureSession& s) { fs::remove(s.folder() / "transcript.json"); },
                DiarizeErrorKind::Config, "no transcript to diarize"},
        BadCall{"BrokenTranscript",
                [](FixtureSession& s) {
                  const std::string text = "{";
                  s.write_file("transcript.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 1));
                },
                DiarizeErrorKind::Config, "parse transcript: "},
        BadCall{"BrokenManifest",
                [](FixtureSession& s) {
                  // Valid JSON, but an array where an object is needed, so the failure is one of
                  // shape and not of syntax.
                  const std::string text = "[]";
                  s.write_file("manifest.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 2));
                },
                DiarizeErrorKind::Config, "parse manifest: "},
        BadCall{"NoSegmentationModel",
                [](FixtureSession&) { ::setenv("TAVIK_VOICEPRINT_DIR", "/nonexistent-tavik-models", 1); },
                DiarizeErrorKind::Config, "voiceprint model: voiceprint model missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionDiarization, AnUnknownSessionOrAFileIsNotFound) {
  DiarizeRequest missing = request(2, TrackChoice::Automatic);
  missing.folder = m_session.outside("nothing-here");
  EXPECT_EQ(run_diarization(missing).error(), DiarizeError::session_not_found("tavik-diar"));
  // A path that exists but is not a folder counts as no session either.
  std::ofstream(m_session.outside("a-file")) << "x";
  missing.folder = m_session.outside("a-file");
  EXPECT_EQ(run_diarization(missing).error().kind(), DiarizeErrorKind::SessionNotFound);
}

// A grouping of three new system clusters of which the middle one lands on
// no segment.
DiarizeGrouping three_new_sides(const FixtureSession& session) {
  DiarizeGrouping grouping;
  grouping.folder = session.folder();
  grouping.transcript_path = session.folder() / "transcript.json";
  // The text as it was when the grouping was made; once the file holds something else,
  // write_diarization refuses to write, as the test of a replaced transcript shows.
  grouping.transcript_text = sealfile::read_session_file_text(grouping.transcript_path).value();
  grouping.transcript = read_session_transcript_document(grouping.transcript_path).value();
  // Ids 0 to 3 stay with the speakers kept, so the new sides start at 4.
  grouping.kept = {0, 1, 2, 3};
  grouping.sides = {{4, Side::Remote}, {5, Side::Remote}, {6, Side::Remote}};
  SideSpeakers target;
  // All of this is chunk position 0. The system segments start at 500, 10500 and 20500 ms and fall
  // to 4, 6 and 4, which leaves cluster 5 without any.
  target.speakers = TurnsByPosition{{0, {{0, 9000, 4}, {9000, 19000, 6}, {19000, 30000, 4}}}};
  grouping.targets = {target};
  grouping.count_source = CountSource::Auto;
  return grouping;
}

TEST_F(SessionDiarization, NewSidesAreRenumberedWithoutGaps) {
  write_call(true);
  const auto outcome = write_diarization(three_new_sides(m_session), "tavik-diar");
  ASSERT_TRUE(outcome) << outcome.error().display();
  // Cluster 5 is dropped and 6 moves down to 5, so two clusters remain and speakers is the highest
  // id, 5, plus one.
  EXPECT_EQ(outcome->clustered, 2u);
  EXPECT_EQ(outcome->speakers, 6u);
  EXPECT_EQ(speakers_of(transcript_now(), TrackKind::System), (std::vector<std::optional<std::uint32_t>>{4u, 5u, 4u}));
  EXPECT_EQ(manifest().cluster_sides, (std::vector<recording::ClusterSide>{{4, Side::Remote}, {5, Side::Remote}}));
}

TEST_F(SessionDiarization, ATranscriptReplacedWhileGroupingFailsAndLeavesEverythingAsItWas) {
  write_call(true);
  DiarizeGrouping grouping = three_new_sides(m_session);
  const std::string manifest_before = sealfile::read_session_file_text(m_session.folder() / "manifest.json").value();
  std::string polished;
  {
    // A polish lands while the voices are grouped: it takes the session's
    // transcript lock, so the write-back checks after it.
    std::optional lock = finalize::lock_session_transcript(m_session.folder());
    // The lock is already held here, so this thread waits in write_diarization until the reset
    // below; after the move grouping must not be used again.
    std::thread writer_back([&] {
      const auto outcome = write_diarization(std::move(grouping), "tavik-diar");
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), DiarizeError::transcript(std::string(TRANSCRIPT_CHANGED_TEXT)));
    });
    auto document = transcript_now();
    document.chunks[0].tracks[0].segments[0].text = "polished words here";
    ASSERT_TRUE(finalize::write_transcript_file(m_session.folder() / "transcript.json", document));
    polished = sealfile::read_session_file_text(m_session.folder() / "transcript.json").value();
    // Has to come before the join: the thread is waiting for this lock, and joining first would
    // never return.
    lock.reset();
    writer_back.join();
  }
  EXPECT_EQ(sealfile::read_session_file_text(m_session.folder() / "transcript.json").value(), polished);
  EXPECT_EQ(sealfile::read_session_file_text(m_session.folder() / "manifest.json").value(), manifest_before);
  EXPECT_FALSE(session_store::load_speakers_file(m_session.folder()).value());
}

TEST_F(SessionDiarization, RunsInPlaceInsideABackgroundJobAndClearsTheUnavailableMark) {
  write_call(false);
  recording::SessionManifest marked = manifest();
  marked.diarization_unavailable = true;
  m_session.write_manifest(marked);
  // As finalize calls it: from its own background worker, which holds the
  // one-job lock; a second wait for that lock would never end.
  const auto outcome =
      finalize::run_background_job([&] { return run_diarization(request(2, TrackChoice::Automatic)); });
  ASSERT_TRUE(outcome) << outcome.error().display();
  // A run that succeeds clears the mark; the next test shows that one that fails leaves it.
  EXPECT_FALSE(manifest().diarization_unavailable);
}

TEST_F(SessionDiarization, AFailedRunKeepsTheUnavailableMark) {
  write_call(false);
  recording::SessionManifest marked = manifest();
  marked.diarization_unavailable = true;
  m_session.write_manifest(marked);
  // Without a transcript the run is refused before it writes the manifest, so the mark stays.
  fs::remove(m_session.folder() / "transcript.json");
  ASSERT_FALSE(run_diarization(request(2, TrackChoice::Automatic)));
  EXPECT_TRUE(manifest().diarization_unavailable);
}

}  // namespace
}  // namespace tavik::diarization
