/*
 * Runs transcribe_chunks on generated sessions and checks the transcript.json it stores, then
 * checks the hint lists built from attendees and tag vocabularies. The TranscribePass tests run
 * once plain and once sealed; they install a model where one is needed, make a session, store an
 * earlier transcript if the case calls for one, and only then start the pass. Results are read
 * back through test::plaintext, so the same expectations hold in both modes. The hint tests need
 * no audio or model: they feed tags through context.load_tags or directly as arguments and compare
 * the exact order of the result.
 */
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/finalize/transcription_hints.h"

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize {
namespace {

// One microphone segment with text is enough to make this count as a transcript with speech. The
// test that uses it compares the file's whole text afterwards.
const std::string KEPT_TRANSCRIPT =
    R"({"schema_version":1,"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":1,)"
    R"("chunks":[{"chunk_index":1,"tracks":[{"track":"mic","source_wav_relative":"chunks/0001/mic.wav",)"
    R"("segments":[{"start_ms":0,"end_ms":900,"text":"kept words","confidence":null,"speaker_id":null}]}]}]})";

transcript::SessionTranscript stored_transcript(const std::filesystem::path& folder) {
  return transcript::parse_session_transcript(test::plaintext(folder / "transcript.json")).value();
}

// Speech on both tracks: the user on the microphone, the far side on the
// system track. (Several chunks are the orchestrator tests' subject.)
std::vector<test::ChunkAudio> spoken_chunks() {
  // The leading silences differ, 300 against 800, so the two tracks do not carry speech at the
  // same times.
  return {{test::joined(test::silence(300), 0, test::speech("we should ship the release on friday")),
           test::joined(test::silence(800), 0, test::speech("the numbers look better than expected"))}};
}

// The parameter says whether the profile is sealed: false is a plain session, true a sealed one.
class TranscribePass : public ::testing::TestWithParam<bool> {
 protected:
  // gtest builds a new fixture object for each test, so each one starts with its own profile and
  // must install its own model.
  test::TestProfile m_profile{GetParam()};
};

TEST_P(TranscribePass, EveryChunksTwoTracksAreTranscribedIntoTranscriptJson) {
  m_profile.install_model("ggml-base.en.bin");
  const auto chunks = spoken_chunks();
  const auto folder = m_profile.make_session("s1", chunks);
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  // The second field of the request is an optional model path; nullopt leaves the choice to what
  // is installed in the profile.
  const auto count =
      transcribe_chunks(m_profile.context(), {"s1", std::nullopt, true},
                        [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(count) << count.error().display();
  // Progress counts chunks, not tracks: one chunk with two tracks gives the single call (1, 1),
  // with no (0, 1) before it.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
  EXPECT_EQ(test::is_sealed(folder / "transcript.json"), GetParam());

  const auto document = stored_transcript(folder);
  EXPECT_EQ(document.session_id, "s1");
  EXPECT_EQ(document.provider, "whisper_local");
  EXPECT_EQ(document.model, "ggml-base.en");
  ASSERT_EQ(document.chunks.size(), 1u);
  std::size_t segments = 0;
  // The bound is the one chunk that spoken_chunks makes. Stored chunk indexes start at 1, hence k
  // + 1 below.
  for (std::size_t k = 0; k < 1; ++k) {
    const auto& chunk = document.chunks[k];
    EXPECT_EQ(chunk.chunk_index, k + 1);
    ASSERT_EQ(chunk.tracks.size(), 2u);
    // Sample counts in the order the tracks are stored, microphone first, so that t indexes both.
    const std::size_t lengths[] = {chunks[k].mic.size(), chunks[k].system.size()};
    for (std::size_t t = 0; t < 2; ++t) {
      const auto& track = chunk.tracks[t];
      EXPECT_EQ(track.track, t == 0 ? transcript::TrackKind::Mic : transcript::TrackKind::System);
      // The generated model's words are nonsense; the structure and the
      // times are what can be checked. Its segments end on a 0.8 s grid,
      // so the last may end within one step after the audio.
      ASSERT_FALSE(track.segments.empty()) << "chunk " << k + 1 << " track " << t;
      // The audio has 16 samples per millisecond, so 32000 samples make 2000 ms.
      const std::uint32_t audio_ms = static_cast<std::uint32_t>(lengths[t] / 16);
      std::uint32_t previous_start = 0;
      for (const auto& segment : track.segments) {
        EXPECT_LE(segment.start_ms, segment.end_ms);
        // Two segments may share a start; only going backwards in time fails.
        EXPECT_GE(segment.start_ms, previous_start);
        EXPECT_LT(segment.start_ms, audio_ms);
        // With 2000 ms of audio a segment must start before 2000 but may end as late as 2800.
        EXPECT_LE(segment.end_ms, audio_ms + 800);
        previous_start = segment.start_ms;
      }
      segments += track.segments.size();
    }
  }
  // The returned count is the number of segments over both tracks, not of chunks or tracks.
  EXPECT_EQ(*count, segments);
  // The result goes only into the session's own transcript.json; no copy may stay in the chunk's
  // folder.
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0001/transcript.json"));
}

TEST_P(TranscribePass, ASessionSetToCancelEchoIsEchoCancelledBeforeItsMicrophoneIsTranscribed) {
  m_profile.install_model();
  const auto folder = m_profile.make_session("s1", spoken_chunks(), [](recording::SessionManifest& manifest) {
    manifest.aec_mode = recording::AecMode::Always;
  });
  ASSERT_TRUE(transcribe_chunks(m_profile.context(), {"s1", std::nullopt, false}));
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/mic_aec.wav"));
  // The manifest must name the new file as well, relative to the session folder.
  EXPECT_EQ(test::read_manifest(folder).chunks[0].mic_aec_wav_relative, "chunks/0001/mic_aec.wav");
  const auto document = stored_transcript(folder);
  ASSERT_EQ(document.chunks.size(), 1u);
  // The echo-cancelled track takes the microphone's place as the first track, and its source path
  // points to the audio that was really transcribed.
  EXPECT_EQ(document.chunks[0].tracks[0].track, transcript::TrackKind::MicAec);
  EXPECT_EQ(document.chunks[0].tracks[0].source_wav_relative, "chunks/0001/mic_aec.wav");
}

TEST_P(TranscribePass, AnEmptyResultNeverReplacesATranscriptWithSpeech) {
  m_profile.install_model("ggml-base.en.bin");
  // Both tracks are silent, so the pass finds no segment and the outcome depends only on the
  // transcript already stored.
  const auto folder = m_profile.make_session("quiet", {{test::silence(2000), test::silence(2000)}});
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.json", KEPT_TRANSCRIPT));
  const auto refused = transcribe_chunks(m_profile.context(), {"quiet", std::nullopt, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FinalizeError::config("Transcription found no speech, so the transcript you have was "
                                                   "kept. Check that the recording's audio is still on disk."));
  EXPECT_EQ(test::plaintext(folder / "transcript.json"), KEPT_TRANSCRIPT);

  // A stored transcript without segments is replaced.
  ASSERT_TRUE(sealfile::write_session_file(
      folder / "transcript.json",
      R"({"schema_version":1,"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":1,"chunks":[]})"));
  const auto replaced = transcribe_chunks(m_profile.context(), {"quiet", std::nullopt, true});
  ASSERT_TRUE(replaced) << replaced.error().display();
  // Zero segments is a success here, not an error.
  EXPECT_EQ(*replaced, 0u);
  // The stored document had provider "p", so the new name proves that the file was written again.
  EXPECT_EQ(stored_transcript(folder).provider, "whisper_local");
}

TEST_P(TranscribePass, ATranscriptMadeAgainKeepsTheSpeakersOfTheOneItReplaces) {
  m_profile.install_model("ggml-base.en.bin");
  const auto chunks = spoken_chunks();
  const auto folder = m_profile.make_session("again", chunks);
  // The transcript the user named speakers in: the user on the microphone,
  // cluster 7 across the whole system track.
  const auto whole = [](std::size_t samples, std::uint32_t speaker) {
    // One segment as long as the track: 32000 samples give an end of 2000 ms. Any new segment on
    // that track therefore overlaps this one and no other.
    transcript::Segment segment;
    segment.end_ms = static_cast<std::uint32_t>(samples / 16);
    segment.text = "earlier words";
    segment.speaker_id = speaker;
    return segment;
  };
  transcript::SessionTranscript earlier;
  earlier.session_id = "again";
  earlier.chunks.push_back(
      {1,
       {{transcript::TrackKind::Mic, "chunks/0001/mic.wav", {whole(chunks[0].mic.size(), 0)}},
        {transcript::TrackKind::System, "chunks/0001/system.wav", {whole(chunks[0].system.size(), 7)}}}});
  // Only the dedup copy is stored, with no transcript.json beside it, so the speakers can come
  // from nowhere else.
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.dedup.json",
                                           transcript::serialize_session_transcript(earlier).value()));

  ASSERT_TRUE(transcribe_chunks(m_profile.context(), {"again", std::nullopt, false}));
  const auto document = stored_transcript(folder);
  ASSERT_EQ(document.chunks.size(), 1u);
  for (const auto& track : document.chunks[0].tracks) {
    ASSERT_FALSE(track.segments.empty());
    for (const auto& segment : track.segments) {
      // Speaker 0 is a real speaker: an unset speaker_id does not equal 0u, so microphone segments
      // that lost their speaker fail too.
      EXPECT_EQ(segment.speaker_id, track.track == transcript::TrackKind::System ? 7u : 0u)
          << segment.start_ms << " to " << segment.end_ms;
    }
  }
}

TEST_P(TranscribePass, AWriteCutShortLeavesThePreviousTranscriptWhole) {
  m_profile.install_model("ggml-base.en.bin");
  // Silent tracks need no decode, and an empty result may replace a
  // transcript without segments: the write is what this is about.
  const auto folder = m_profile.make_session("cut", {{test::silence(1000), test::silence(1000)}});
  ASSERT_TRUE(sealfile::write_session_file(
      folder / "transcript.json",
      R"({"schema_version":1,"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":1,"chunks":[]})"));
  // Raw bytes are compared, so the check covers the stored form of the file, sealed or plain.
  const std::string before = test::raw_bytes(folder / "transcript.json");
  {
    // The process dies while the new transcript is being written: the
    // first write call after its file was created fails for good.
    bool armed = false;
    // The inner block ends the faults before the file is read again below. The callback holds
    // armed by reference, so armed must be declared first and outlive it.
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const std::filesystem::path& path) {
          // The name is searched, not compared whole, so a temporary file whose name contains
          // transcript.json arms the fault too. The folder check keeps files elsewhere from arming
          // it.
          if (op == syncsafe::FileOp::Create && path.filename().string().find("transcript.json") != std::string::npos &&
              path.parent_path() == folder) {
            armed = true;
          }
          // The return value is the errno to fail with, and 0 lets the operation through. Once
          // armed, the flag is never cleared, so a retried write fails as well.
          return armed && op == syncsafe::FileOp::WriteCall ? EIO : 0;
        },
        [](std::uint64_t) {});
    const auto result = transcribe_chunks(m_profile.context(), {"cut", std::nullopt, true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FinalizeErrorKind::Io);
  }
  EXPECT_EQ(test::raw_bytes(folder / "transcript.json"), before);
}

TEST_P(TranscribePass, MissingFoldersAndModelsAreReported) {
  EXPECT_EQ(transcribe_chunks(m_profile.context(), {"nowhere", std::nullopt, true}).error(),
            FinalizeError::session_not_found("nowhere"));
  // No model is installed in this profile, so an existing session gets as far as the search for a
  // model and fails there.
  m_profile.make_session("no-model", {{test::speech("hello there everyone"), test::silence(1000)}});
  EXPECT_EQ(transcribe_chunks(m_profile.context(), {"no-model", std::nullopt, true}).error(),
            FinalizeError::config("No transcription model is installed. Install one in Settings → Providers."));
  // An explicit model wins over the installed ones.
  EXPECT_EQ(
      transcribe_chunks(m_profile.context(), {"no-model", m_profile.models() / "ggml-large-v3.bin", true}).error(),
      FinalizeError::model_missing("large-v3"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, TranscribePass, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

TEST(TranscriptionHints, AttendeesThenTagVocabularyEachOnce) {
  test::TestProfile profile(false);
  auto context = profile.context();
  context.load_tags = [] {
    // Commas and line breaks both separate terms, and spaces around a term are dropped. A tag may
    // have no vocabulary at all.
    return std::vector<TagVocabulary>{{"t1", "Kubernetes, Ada\nhelm"}, {"t2", std::nullopt}, {"t3", " helm ,Grafana"}};
  };
  const auto folder = profile.make_session("hints", {}, [](recording::SessionManifest& m) {
    // Names are trimmed, the blank one is left out, and both roles count.
    m.attendees = {{"Ada", recording::AttendeeRole::Other},
                   {"  Grace ", recording::AttendeeRole::Self},
                   {"", recording::AttendeeRole::Other}};
    // The manifest's order decides, not that of load_tags: t3 gives helm and Grafana first, then
    // t1 adds only Kubernetes, since Ada and helm are already there. The unknown id adds nothing.
    m.tag_ids = {"t3", "t2", "t1", "missing"};
  });
  EXPECT_EQ(session_transcription_hints(context, test::plaintext(folder / "manifest.json")),
            (std::vector<std::string>{"Ada", "Grace", "helm", "Grafana", "Kubernetes"}));
  // A manifest that cannot be parsed gives no hints rather than an error.
  EXPECT_TRUE(session_transcription_hints(context, "{not a manifest").empty());
}

// The batch pass folds case as the live start does: a word given twice in
// two letter cases primes the engine once, in its first form.
TEST(TranscriptionHints, AreOnceIgnoringCaseAsTheLiveEnginesGetThem) {
  test::TestProfile profile(false);
  auto context = profile.context();
  context.load_tags = [] {
    return std::vector<TagVocabulary>{{"t1", "API, kubernetes"}, {"t2", "api\nKubernetes, ÉQUIPE"}};
  };
  const auto folder = profile.make_session("folded", {}, [](recording::SessionManifest& m) {
    m.attendees = {{"Ana", recording::AttendeeRole::Other}, {"équipe", recording::AttendeeRole::Other},
                   {"ANA", recording::AttendeeRole::Other}};
    // All of t2 drops out: api and Kubernetes repeat t1, and ÉQUIPE repeats an attendee.
    m.tag_ids = {"t1", "t2"};
  });
  EXPECT_EQ(session_transcription_hints(context, test::plaintext(folder / "manifest.json")),
            (std::vector<std::string>{"Ana", "équipe", "API", "kubernetes"}));
}

// The live engines' hints drop a later item that equals an earlier one
// ignoring case, in every script, and keep the earliest form.
struct CaselessCase {
  // Becomes part of the gtest test name, so it may hold only letters and digits.
  const char* name;
  std::vector<std::string> terms;
  std::vector<std::string> names;
  std::vector<std::string> hints;
};

class RecognitionHints : public ::testing::TestWithParam<CaselessCase> {};

TEST_P(RecognitionHints, DropLaterItemsEqualIgnoringCase) {
  // Terms come before names in the result, so a term's spelling wins over the same word among the
  // names.
  EXPECT_EQ(build_recognition_hints(std::nullopt, GetParam().terms, GetParam().names), GetParam().hints);
}

// SharpS needs full case folding, where ß becomes ss; lowering each letter alone would keep
// STRASSE apart from Straße. The last case shows that similar names in Latin and Cyrillic letters
// stay separate.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RecognitionHints,
    ::testing::Values(CaselessCase{"Ascii", {"Budget", " budget "}, {"BUDGET", "Ana"}, {"Budget", "Ana"}},
                      CaselessCase{"LatinAccents", {"Élodie"}, {"ÉLODIE", "élodie"}, {"Élodie"}},
                      CaselessCase{"Greek", {"Σοφία"}, {"ΣΟΦΊΑ"}, {"Σοφία"}},
                      CaselessCase{"Cyrillic", {"Мария"}, {"МАРИЯ", "Иван"}, {"Мария", "Иван"}},
                      CaselessCase{"SharpS", {"Straße"}, {"STRASSE"}, {"Straße"}},
                      CaselessCase{"DifferentWordsStay", {"Ana"}, {"Anna", "Анна"}, {"Ana", "Anna", "Анна"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecognitionHints, TheFirstTextComesFirstAndTagTermsCountOnceIgnoringCase) {
  const std::vector<TagVocabulary> tags{{"t1", "Kubernetes, ÉQUIPE"}, {"t2", "kubernetes\néquipe, helm"}};
  // Asking for t2 first makes its lower-case spellings the ones that are kept.
  EXPECT_EQ(tag_vocab_terms(tags, {"t2", "t1"}), (std::vector<std::string>{"kubernetes", "équipe", "helm"}));
  // The text is trimmed to "Weekly" and goes first, so the later term "weekly" is dropped.
  EXPECT_EQ(build_recognition_hints(std::string(" Weekly "), {"weekly", "helm"}, {}),
            (std::vector<std::string>{"Weekly", "helm"}));
}

}  // namespace
}  // namespace tavik::finalize
