// Per-track speech analysis: turns and listening windows from turn sets,
// segmentation of a side's chunk files (plain, sealed, odd and unreadable
// ones), the live pass's turns and embeddings, turn embeddings and the
// turn-based speaker-count estimate.

#include "tavik/diarization/track_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session_fixture.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/captured_log.h"
#include "tavik/voiceprints/segmentation.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;
using voiceprints::TurnSpan;

// ---- turns and windows ------------------------------------------------------

struct TurnCase {
  // Also the parameterised test's name suffix, through the lambda given to the suite, so it may
  // hold only letters, digits and underscores and must be unique in the list.
  std::string name;
  // The spans first, then the stretches where voices overlap, both in seconds.
  voiceprints::TurnSet turns;
  std::vector<TrackTurn> expected;  // file 0, offset 7000
};

// File and offset are fixed to what AddFileTurns passes in: an empty analysis makes its first file
// number 0, and the offset is 7000. Changing either there means changing it here.
TrackTurn turn(std::uint32_t start, std::uint32_t end, std::uint32_t window_start, std::uint32_t window,
               TurnIsolation isolation) {
  return {.embedding = std::nullopt,
          .file = 0,
          .window_start_ms = window_start,
          .window_ms = window,
          .isolation = isolation,
          .start_ms = start,
          .end_ms = end,
          .offset_ms = 7000};
}

// Each case starts from an empty analysis, so the expected list is everything one call adds.
class AddFileTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(AddFileTurns, MakesTurnsWithListeningWindows) {
  TrackAnalysis analysis;
  // The numbers 3 and 2 differ from each other and from the turn's file number 0, so a mix-up of
  // the file's position, its chunk index and its place in analysis.files fails the comparison.
  add_file_turns(analysis, "chunks/0002/system.wav", 3, 2, 7000, GetParam().turns);
  ASSERT_EQ(analysis.files, (std::vector<TrackFile>{{"chunks/0002/system.wav", 3, 2}}));
  EXPECT_EQ(analysis.turns, GetParam().expected);
}

// A NaN bound compares false with everything, so a plain start < end test is what decides whether
// such a span gets through. The cases put it in a start, in an end and in an overlap.
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();
using enum TurnIsolation;

// From 800 ms on, a span loses 200 ms at each end: 1.0 to 1.8 s listens at 1200 for 400 ms.
// Overlap counts inside that window, so 0.25 to 0.45 s gives the 200 ms that mark a turn
// overlapped. The window is measured before clamping: -0.5 to 0.7 s trims to -0.3 to 0.5 s, which
// is 800 ms long and starts at 0 after the clamp, while the turn itself is 0 to 700. Likewise
// 4294967.2 to 4999999.8 s gives 705032600 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFileTurns,
    ::testing::Values(
        TurnCase{"ASpanUnder800MsKeepsItsWholeLength", {{{1.0, 1.79}}, {}}, {turn(1000, 1790, 1000, 790, Isolated)}},
        TurnCase{"ASpanOf800MsLosesItsEdges", {{{1.0, 1.8}}, {}}, {turn(1000, 1800, 1200, 400, Isolated)}},
        TurnCase{"AWindowUnder400MsIsUnknown", {{{1.0, 1.3}}, {}}, {turn(1000, 1300, 0, 0, Unknown)}},
        TurnCase{"OverlapOf190MsIsIsolated", {{{0.0, 2.0}}, {{0.25, 0.44}}}, {turn(0, 2000, 200, 1600, Isolated)}},
        TurnCase{"OverlapOf200MsIsOverlapped", {{{0.0, 2.0}}, {{0.25, 0.45}}}, {turn(0, 2000, 200, 1600, Overlapped)}},
        TurnCase{"OverlapOutsideTheWindowDoesNotCount", {{{0.0, 2.0}}, {{0.0, 0.2}, {1.8, 3.0}}},
                 {turn(0, 2000, 200, 1600, Isolated)}},
        TurnCase{"ASpanRoundingToNothingIsDropped", {{{1.0001, 1.0004}, {2.0, 3.0}}, {}},
                 {turn(2000, 3000, 2200, 600, Isolated)}},
        TurnCase{"ASpanWithANaNBoundIsDropped", {{{NAN_D, 2.0}, {1.0, NAN_D}, {2.0, 3.0}}, {{NAN_D, 2.5}}},
                 {turn(2000, 3000, 2200, 600, Isolated)}},
        TurnCase{"BoundsAreClampedToTheU32Range", {{{-0.5, 0.7}, {4294967.0, 5000000.0}}, {}},
                 {turn(0, 700, 0, 800, Isolated), turn(4294967000, 0xFFFFFFFFU, 4294967200, 705032600, Isolated)}}),
    [](const auto& info) { return info.param.name; });

TEST(AddFileTurnsFiles, NumbersTurnsByTheFileTheyCameFrom) {
  TrackAnalysis analysis;
  add_file_turns(analysis, "a.wav", 0, 1, 0, {{{0.0, 1.0}}, {}});
  // A file without turns still takes a place in analysis.files. That is why the turns of c.wav
  // carry file number 2 and not 1.
  add_file_turns(analysis, "b.wav", 2, 3, 30000, {});
  add_file_turns(analysis, "c.wav", 3, 4, 60000, {{{0.0, 1.0}, {2.0, 3.0}}, {}});
  ASSERT_EQ(analysis.files.size(), 3u);
  ASSERT_EQ(analysis.turns.size(), 3u);
  EXPECT_EQ(analysis.turns[0].file, 0u);
  EXPECT_EQ(analysis.turns[1].file, 2u);
  // The offset is stored beside the turn and not added to it: start and end stay relative to the
  // turn's own file.
  EXPECT_EQ(analysis.turns[2].offset_ms, 60000u);
}

// ---- segmentation of a session's side -----------------------------------------

constexpr std::uint32_t CHUNK1_MS = 12000;
constexpr std::uint32_t CHUNK2_MS = 10000;
// Slack for the segmentation frames at each end of a region, in milliseconds.
constexpr std::uint32_t EDGE_MS = 250;

// Chunk 1: the system side has voice 0 then voice 1, the microphone voice 2;
// chunk 2: the system side has voice 1 in its middle, the microphone voice 2.
struct Regions {
  std::vector<VoiceTurn> system;
  std::vector<VoiceTurn> mic;
};
// Indexed by chunk number minus one, with times counted from the start of the chunk. Neighbouring
// system regions use different tones, so the segmentation has a change of voice to find at 6000
// ms.
const std::vector<Regions> REGIONS{
    {{{TONE_HZ[0], 0, 6000}, {TONE_HZ[1], 6000, 12000}}, {{TONE_HZ[2], 1000, 5000}}},
    {{{TONE_HZ[1], 2000, 8000}}, {{TONE_HZ[2], 3000, 9000}}},
};

// A session of two chunks with both sides recorded. Tests that change m_manifest or m_transcript
// must call write_documents again before read_back, since diarization gets what the folder holds.
class DiarizeTrack : public ModelsTest {
 protected:
  explicit DiarizeTrack(bool sealed = false) : m_session(sealed) {
    m_session.write_wav(chunk_wav(1, "system.wav"), voice_track(CHUNK1_MS, REGIONS[0].system));
    m_session.write_wav(chunk_wav(1, "mic.wav"), voice_track(CHUNK1_MS, REGIONS[0].mic));
    m_session.write_wav(chunk_wav(2, "system.wav"), voice_track(CHUNK2_MS, REGIONS[1].system));
    m_session.write_wav(chunk_wav(2, "mic.wav"), voice_track(CHUNK2_MS, REGIONS[1].mic));
    // The durations matter beyond the entry itself: chunk 2's turns are expected at offset 12000,
    // the length of chunk 1.
    m_manifest = manifest_of({chunk_entry(1, CHUNK1_MS), chunk_entry(2, CHUNK2_MS)});
    // One segment for each voice region, with the same chunk-relative times as REGIONS.
    m_transcript = session_transcript(
        {chunk_transcript(1, {track(TrackKind::Mic, {segment(1000, 5000, "room")}),
                              track(TrackKind::System, {segment(0, 6000, "first"), segment(6000, 12000, "second")})}),
         chunk_transcript(2, {track(TrackKind::Mic, {segment(3000, 9000, "room again")}),
                              track(TrackKind::System, {segment(2000, 8000, "second again")})})});
    write_documents();
  }

  void write_documents() {
    m_session.write_manifest(m_manifest);
    m_session.write_transcript(m_transcript);
  }

  // The context as diarization builds it: the documents read back from the
  // folder.
  struct Read {
    recording::SessionManifest manifest;
    transcript::SessionTranscript transcript;
  };
  // The transcript is looked up through speaker_transcript_path instead of a fixed name. A
  // document that can't be read makes value() fail here, before any analysis starts.
  Read read_back() const {
    return {read_session_manifest_document(m_session.folder()).value(),
            read_session_transcript_document(speaker_transcript_path(m_session.folder())).value()};
  }

  fs::path path(std::uint32_t chunk, const std::string& file) const {
    return m_session.folder() / chunk_wav(chunk, file);
  }

  // Every turn of the file lies in one of the voice regions (give or take
  // the segmentation frames), and the regions are covered.
  static void expect_turns_in(const TrackAnalysis& analysis, std::size_t file, const std::vector<VoiceTurn>& regions) {
    // Adds up turn lengths without merging them, so turns that overlap each other count twice.
    std::uint32_t covered = 0;
    for (const TrackTurn& t : analysis.turns) {
      if (t.file != file) continue;
      // The slack is added on both sides of the comparisons and never subtracted, because a region
      // starting at 0 minus 250 would wrap round in unsigned arithmetic. For the region 6000 to
      // 12000, a turn may start from 5750 and end up to 12250.
      const bool inside = std::any_of(regions.begin(), regions.end(), [&](const VoiceTurn& r) {
        return t.start_ms + EDGE_MS >= r.start_ms && t.end_ms <= r.end_ms + EDGE_MS;
      });
      EXPECT_TRUE(inside) << "file " << file << ": turn " << t.start_ms << " to " << t.end_ms;
      covered += t.end_ms - t.start_ms;
    }
    std::uint32_t spoken = 0;
    for (const VoiceTurn& r : regions) spoken += r.end_ms - r.start_ms;
    // Being inside a region isn't enough, as an analysis with no turns would pass that too. For
    // chunk 1's system side 12000 ms are spoken, so the turns must add up to more than 10800.
    EXPECT_GT(covered, spoken * 9 / 10) << "file " << file;
  }

  FixtureSession m_session;
  recording::SessionManifest m_manifest;
  transcript::SessionTranscript m_transcript;
};

TEST_F(DiarizeTrack, CutsEachSideIntoTurnsWhereItsVoicesSpeak) {
  const Read read = read_back();
  // The null pointer means there is no live result, and the empty optional means no segmentation
  // model is loaded yet. diarize_track fills the latter, so the context has to be shared between
  // the two calls.
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  const auto system = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(system) << system.error().display();
  EXPECT_TRUE(context.segmentation.has_value()) << "kept for the other side";
  EXPECT_EQ(system->track, TrackSide::System);
  EXPECT_EQ(system->files, (std::vector<TrackFile>{{path(1, "system.wav"), 0, 1}, {path(2, "system.wav"), 1, 2}}));
  expect_turns_in(*system, 0, REGIONS[0].system);
  expect_turns_in(*system, 1, REGIONS[1].system);
  // The change of voice at 6 s ends one turn and starts the next.
  EXPECT_TRUE(std::any_of(system->turns.begin(), system->turns.end(), [](const TrackTurn& t) {
    return t.file == 0 && t.end_ms > 5700 && t.end_ms < 6300;
  }));
  for (const TrackTurn& t : system->turns) {
    EXPECT_EQ(t.offset_ms, t.file == 0 ? 0u : CHUNK1_MS);
    // diarize_track leaves embeddings empty; embed_track_turns fills them in as a separate step.
    EXPECT_FALSE(t.embedding);
  }

  const auto mic = diarize_track(context, TrackSide::Mic);
  ASSERT_TRUE(mic) << mic.error().display();
  EXPECT_EQ(mic->track, TrackSide::Mic);
  ASSERT_EQ(mic->files.size(), 2u);
  expect_turns_in(*mic, 0, REGIONS[0].mic);
  expect_turns_in(*mic, 1, REGIONS[1].mic);
}

TEST_F(DiarizeTrack, ReadsFloatStereoAndCutShortFilesAndSkipsOtherRates) {
  // Chunk 1's microphone as 32-bit float stereo; chunk 2's cut short of
  // what its header declares; a third chunk recorded at 48 kHz.
  const Pcm mic1 = voice_track(CHUNK1_MS, REGIONS[0].mic);
  std::vector<float> stereo;
  // Each sample goes into both channels and is scaled by 1/32768, so mixing the channels down to
  // their mean gives back the plain recording and the same regions can be expected.
  for (const std::int16_t s : mic1) stereo.insert(stereo.end(), 2, static_cast<float>(s) / 32768.0f);
  // Format 3 is IEEE float in a WAV header.
  m_session.write_file(chunk_wav(1, "mic.wav"), wav_bytes({.channels = 2, .bits = 32, .format = 3},
                                                          float_bytes(stereo)));
  const Pcm mic2 = voice_track(CHUNK2_MS, REGIONS[1].mic);
  // The samples take two bytes each, so declaring four per sample promises twice the data present:
  // 640000 bytes against 320000 for the ten seconds. The reader has to settle for what is there.
  m_session.write_file(chunk_wav(2, "mic.wav"),
                       wav_bytes({.declared = static_cast<std::uint32_t>(mic2.size() * 4)}, pcm16_bytes(mic2)));
  m_session.write_file(chunk_wav(3, "mic.wav"), wav_bytes({.rate = 48000}, pcm16_bytes(voice_track(3000, {}))));
  // Chunk 3 is entered in both documents, and the warning checked below shows that its file was
  // really tried.
  m_manifest.chunks.push_back(chunk_entry(3, 3000));
  m_transcript.chunks.push_back(chunk_transcript(3, {track(TrackKind::Mic, {segment(0, 1000, "high rate")})}));
  write_documents();

  const Read read = read_back();
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  // Has to exist before diarize_track runs, or the warning would be missed.
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto mic = diarize_track(context, TrackSide::Mic);
  ASSERT_TRUE(mic) << mic.error().display();
  ASSERT_EQ(mic->files.size(), 2u) << "the 48 kHz file is skipped";
  expect_turns_in(*mic, 0, REGIONS[0].mic);
  expect_turns_in(*mic, 1, REGIONS[1].mic);
  const auto records = log.records();
  // One record for three files: the float stereo file and the short one are read without a
  // warning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "commands::voiceprints");
  const std::string high = path(3, "mic.wav").string();
  EXPECT_EQ(records[0].message, "diarize: " + high + " unreadable (" + high + " is 48000 Hz); its turns are skipped");
}

TEST_F(DiarizeTrack, SkipsAFileThatIsNotWav) {
  m_session.write_file(chunk_wav(1, "system.wav"), Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v'});
  const Read read = read_back();
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto system = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(system);
  // The remaining file keeps position 1 and chunk index 2 although it is now the first in the
  // list. A turn's file number therefore indexes analysis.files and must not be taken for the
  // chunk's position.
  EXPECT_EQ(system->files, (std::vector<TrackFile>{{path(2, "system.wav"), 1, 2}}));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.records()[0].message.starts_with("diarize: " + path(1, "system.wav").string() + " unreadable (wav "));
}

TEST_F(DiarizeTrack, AMissingSegmentationModelIsAConfigError) {
  const tavik::testing::TempDir empty;
  // Points the model lookup at a folder with nothing in it. Unlike an unreadable recording, which
  // costs just its own turns, a missing model fails the whole side.
  use_model_folder(empty.path());
  const Read read = read_back();
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  const auto system = diarize_track(context, TrackSide::System);
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().kind(), DiarizeErrorKind::Config);
  EXPECT_TRUE(system.error().text().starts_with("voiceprint model: voiceprint model missing: ")) << system.error().text();
}

TEST_F(DiarizeTrack, ALiveResultGivesTheSystemTurnsWithoutAnyModel) {
  const tavik::testing::TempDir emptied;
  use_model_folder(emptied.path());
  voiceprints::LiveDiarizeResult live;
  // Keyed by chunk index, with times in seconds from the start of the chunk. Chunk 2 has no entry
  // here, and the entry for chunk 9 matches nothing in the manifest, so it adds neither a file nor
  // turns.
  live.system_turns[1] = {{0.0, 2.5}, {3.0, 5.9}};
  // The second turn listens from 3200 to 5700 ms, and 3200 to 3500 of this overlap falls inside:
  // 300 ms, enough for overlapped. The first turn's window ends at 2300, before the overlap
  // starts.
  live.system_overlaps[1] = {{2.9, 3.5}};
  live.system_turns[9] = {{0.0, 1.0}};
  const Read read = read_back();
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, &live, std::nullopt};
  const auto system = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(system) << system.error().display();
  EXPECT_FALSE(context.segmentation.has_value());
  EXPECT_EQ(system->files, (std::vector<TrackFile>{{path(1, "system.wav"), 0, 1}, {path(2, "system.wav"), 1, 2}}));
  ASSERT_EQ(system->turns.size(), 2u) << "chunk 2 has its file but no turns";
  EXPECT_EQ(system->turns[0].isolation, TurnIsolation::Isolated);
  EXPECT_EQ(system->turns[1].isolation, TurnIsolation::Overlapped);
  EXPECT_EQ(system->turns[1].start_ms, 3000u);
  // The microphone side still needs the model.
  EXPECT_FALSE(diarize_track(context, TrackSide::Mic));
}

TEST_F(DiarizeTrack, ALiveResultMadeBeforeTheModelsWentNeedsNoModelAndItsEmbeddingsCount) {
  // The live pass's result, made as the pass makes it: the segmentation
  // model over each system chunk, and an embedding per turn.
  voiceprints::LiveDiarizeResult live;
  // Loaded while the model folder is still full. It is used again after the folder is emptied, so
  // it can't be loaded later.
  voiceprints::EmbeddingModel encoder = load_encoder();
  {
    auto segmenter = voiceprints::load_segmentation_model();
    ASSERT_TRUE(segmenter) << segmenter.error().to_string();
    for (std::uint32_t chunk : {1u, 2u}) {
      const Pcm samples = voice_track(chunk == 1 ? CHUNK1_MS : CHUNK2_MS, REGIONS[chunk - 1].system);
      std::vector<float> audio;
      for (const auto s : samples) audio.push_back(static_cast<float>(s) / 32768.0f);
      auto stream = voiceprints::new_segmentation_stream(1.0f);
      ASSERT_TRUE(voiceprints::segmentation_push(stream, *segmenter, audio));
      // The length is passed in seconds at 16 kHz; chunk 1 has 192000 samples, which makes 12.0.
      auto turns = voiceprints::segmentation_finish(std::move(stream), *segmenter, audio.size() / 16000.0);
      ASSERT_TRUE(turns);
      live.system_turns[chunk] = turns->turns;
      live.system_overlaps[chunk] = turns->overlaps;
      for (const TurnSpan& span : turns->turns) {
        // The cache is searched by exact start and length, so these must round as the analysis
        // rounds its turns. One millisecond of difference would turn a hit into a miss.
        const auto start = static_cast<std::uint32_t>(std::lround(span.start_s * 1000.0));
        const auto end = static_cast<std::uint32_t>(std::lround(span.end_s * 1000.0));
        if (end - start < 500) continue;
        // The same limits as embed_track_turns: nothing under 500 ms, and at most the first 8000
        // ms. A turn of 9000 ms would be stored under length 8000.
        const std::uint32_t length = std::min(end - start, 8000u);
        live.embedding_cache[{chunk, start, length}] = embed_span(path(chunk, "system.wav"), start, length, encoder).value();
      }
    }
  }
  const Read read = read_back();
  // The reference result, segmented from the files without the live pass. It has to be made before
  // the model folder is emptied.
  DiarizeContext offline{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  const auto segmented = diarize_track(offline, TrackSide::System);
  ASSERT_TRUE(segmented);

  // The model folder is emptied after the result was made.
  const tavik::testing::TempDir emptied;
  use_model_folder(emptied.path());
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, &live, std::nullopt};
  auto system = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(system) << system.error().display();
  EXPECT_FALSE(context.segmentation.has_value());
  // Compares files, turns, windows and isolation in one go: the live pass's spans must lead to
  // exactly what segmenting the files gives.
  EXPECT_EQ(*system, *segmented);

  // The system side speaks three stretches: voice 0 and voice 1 in chunk
  // 1, voice 1 again in chunk 2. Each is a turn long enough to embed, and
  // each embedding comes from the cache.
  const std::size_t hits = embed_track_turns(*system, encoder, &live.embedding_cache);
  std::size_t embeddable = 0;
  for (const TrackTurn& t : system->turns) {
    if (t.end_ms - t.start_ms < 500) continue;
    ++embeddable;
    // The key takes the chunk index from the turn's file, not the file number, which is one lower
    // here.
    const auto cached = live.embedding_cache.find({system->files[t.file].chunk_index, t.start_ms,
                                                   std::min(t.end_ms - t.start_ms, 8000u)});
    ASSERT_NE(cached, live.embedding_cache.end()) << t.start_ms;
    EXPECT_EQ(t.embedding, cached->second);
  }
  // Also guards the loop above, which would pass without checking anything if no turn were long
  // enough.
  EXPECT_EQ(embeddable, 3u);
  EXPECT_EQ(hits, embeddable);
}

class SealedDiarizeTrack : public DiarizeTrack {
 protected:
  // The flag has to reach the base constructor, since that is where the session is created and its
  // files are written.
  SealedDiarizeTrack() : DiarizeTrack(true) {}
};

TEST_F(SealedDiarizeTrack, ReadsSealedChunksAndSkipsOneNoHeldKeyOpens) {
  // Chunk 2's system file sealed in another session: no key of this one
  // opens it.
  {
    // A sibling of the session folder, so the file is sealed for a different session before its
    // bytes are copied over chunk 2.
    const fs::path foreign_folder = m_session.folder().parent_path() / "tavik-other";
    fs::create_directories(foreign_folder);
    const fs::path foreign = foreign_folder / "system.wav";
    auto writer = sealfile::write_session_file(foreign, mono_wav(voice_track(CHUNK2_MS, REGIONS[1].system)));
    ASSERT_TRUE(writer) << writer.error().to_string();
    fs::copy_file(foreign, path(2, "system.wav"), fs::copy_options::overwrite_existing);
  }
  const Read read = read_back();
  DiarizeContext context{m_session.folder(), read.transcript, read.manifest, nullptr, std::nullopt};
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto system = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(system) << system.error().display();
  EXPECT_EQ(system->files, (std::vector<TrackFile>{{path(1, "system.wav"), 0, 1}}));
  expect_turns_in(*system, 0, REGIONS[0].system);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.records()[0].message.starts_with("diarize: " + path(2, "system.wav").string() + " unreadable ("))
      << log.records()[0].message;
}

// ---- turn embeddings ----------------------------------------------------------

class EmbedTrackTurns : public ModelsTest {
 protected:
  EmbedTrackTurns() {
    m_session.write_wav("a.wav", voice_track(30000, {{TONE_HZ[0], 0, 12000}, {TONE_HZ[1], 12000, 30000}}));
    // Chunk index 4 differs from position 0, so a cache lookup by the wrong one of the two finds
    // nothing.
    m_analysis.files = {{m_session.folder() / "a.wav", 0, 4}};
  }
  fs::path path() const { return m_session.folder() / "a.wav"; }
  void add(std::uint32_t start, std::uint32_t end, std::size_t file = 0) {
    // The window fields keep their defaults: embedding goes by the turn's start and end, not by
    // its listening window.
    m_analysis.turns.push_back({.embedding = std::nullopt, .file = file, .start_ms = start, .end_ms = end});
  }

  FixtureSession m_session{false};
  TrackAnalysis m_analysis;
  voiceprints::EmbeddingModel m_model = load_encoder();
};

TEST_F(EmbedTrackTurns, EmbedsTurnsOfHalfASecondOverEightSecondsAtMost) {
  add(0, 499);
  add(1000, 1500);
  add(2000, 22000);
  add(3000, 5000, 1);  // names no file of the analysis
  // The return value counts cache hits, not embeddings made, so it is 0 without a cache although
  // two turns get one.
  EXPECT_EQ(embed_track_turns(m_analysis, m_model, nullptr), 0u);
  EXPECT_FALSE(m_analysis.turns[0].embedding);
  EXPECT_EQ(m_analysis.turns[1].embedding, embed_span(path(), 1000, 500, m_model));
  ASSERT_TRUE(m_analysis.turns[2].embedding);
  EXPECT_EQ(m_analysis.turns[2].embedding, embed_span(path(), 2000, 8000, m_model));
  // Shows that the cap took effect. The voice changes at 12000 ms, so 2000 to 10000 holds one
  // voice while the full 2000 to 22000 holds two.
  EXPECT_NE(m_analysis.turns[2].embedding, embed_span(path(), 2000, 20000, m_model));
  EXPECT_FALSE(m_analysis.turns[3].embedding);
}

TEST_F(EmbedTrackTurns, TakesCachedEmbeddingsAndCountsThem) {
  add(1000, 1500);
  add(2000, 22000);
  add(23000, 25000);
  // Of unit length: 256 times 0.0625 squared is 1.
  const std::vector<float> cached(256, 0.0625f);
  // Just the first key fits. The turn from 2000 to 22000 is looked up with its capped length 8000;
  // the second key is one millisecond too long for the turn of 2000 ms, and the third has the
  // right start and length but chunk 3.
  voiceprints::TurnEmbeddingCache cache{{{4, 2000, 8000}, cached}, {{4, 23000, 2001}, cached}, {{3, 1000, 500}, cached}};
  EXPECT_EQ(embed_track_turns(m_analysis, m_model, &cache), 1u);
  EXPECT_EQ(m_analysis.turns[0].embedding, embed_span(path(), 1000, 500, m_model)) << "another chunk's entry";
  EXPECT_EQ(m_analysis.turns[1].embedding, cached);
  EXPECT_EQ(m_analysis.turns[2].embedding, embed_span(path(), 23000, 2000, m_model)) << "another length's entry";

  const voiceprints::TurnEmbeddingCache empty;
  // A second run replaces embeddings that are already set, so the cached vector from the first run
  // gives way to a computed one.
  EXPECT_EQ(embed_track_turns(m_analysis, m_model, &empty), 0u);
  EXPECT_EQ(m_analysis.turns[1].embedding, embed_span(path(), 2000, 8000, m_model));
}

// ---- turn-based count estimate ---------------------------------------------

std::vector<float> axis8(std::size_t i) {
  // Vectors on different axes have cosine 0 and those on the same axis cosine 1, which leaves no
  // doubt about which turns share a voice.
  std::vector<float> v(8, 0.0f);
  v[i] = 1.0f;
  return v;
}

// Twenty embedded turns: the first `long_turns` last 1 s and alternate
// between two voices; the others last 0.9 s and go round four more voices.
std::vector<TrackTurn> twenty_turns(std::size_t long_turns) {
  std::vector<TrackTurn> turns;
  for (std::size_t i = 0; i < 20; ++i) {
    const auto at = static_cast<std::uint32_t>(i * 2000);
    const bool is_long = i < long_turns;
    // With 8 long turns, those use axes 0 and 1 and the other twelve use axes 2 to 5, so the count
    // reveals which turns were used.
    turns.push_back(
        {.embedding = axis8(is_long ? i % 2 : 2 + i % 4), .start_ms = at, .end_ms = at + (is_long ? 1000u : 900u)});
  }
  return turns;
}

TEST(EstimateTrackSpeakers, UsesTheLongTurnsWhenThereAreEightOfThem) {
  std::vector<TrackTurn> turns = twenty_turns(8);
  EXPECT_EQ(estimate_track_speakers(turns), 2u);
  turns = twenty_turns(7);
  // Seven long turns are too few to be used alone, so the short ones join in and bring further
  // voices. The exact count is left open.
  EXPECT_GT(estimate_track_speakers(turns), 2u);
  // No turns at all still means one speaker, never zero.
  EXPECT_EQ(estimate_track_speakers({}), 1u);
}

}  // namespace
}  // namespace tavik::diarization
