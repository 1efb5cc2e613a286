// The whole road on real speech: two espeak-ng voices taking turns in a
// sealed session, from the chunk audio through segmentation, turn
// embeddings and regrouping to the transcript's speakers and each
// speaker's sample clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "session_fixture.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/speaker_regrouping.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;

// The last utterance ends at 31000 + 6000 = 37000, so it fits with 3 s of silence after it.
constexpr std::uint32_t VOICES_CHUNK_MS = 40000;

struct Utterance {
  std::string voice;
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t length_ms = 0;
};

// The two voices alternate with pauses of 2 s between them. Each utterance must end inside the
// chunk, because its samples are copied into a buffer of fixed length.
const std::vector<Utterance> UTTERANCES{
    {"en+m3", "Good morning everyone, thank you for joining the planning meeting today.", 1000, 6000},
    {"en+f4", "Thanks for having me, I would like to talk about the release schedule.", 9000, 6000},
    {"en+m3", "Of course, the release is planned for the end of next month.", 17000, 5000},
    {"en+f4", "Then we need to finish the testing before the twentieth.", 24000, 5000},
    {"en+m3", "Agreed, let us meet again on Friday to review the progress.", 31000, 6000},
};

class SpokenVoices : public ModelsTest {
 protected:
  SpokenVoices() {
    Pcm audio = silence_ms(VOICES_CHUNK_MS);
    std::vector<transcript::Segment> segments;
    for (const Utterance& u : UTTERANCES) {
      const Pcm speech = voiceprints_testing::to_pcm16(
          providers_local_testing::spoken(u.text, static_cast<int>(u.length_ms), u.voice));
      // There are 16 samples to a millisecond, so the utterance at 9000 ms begins at sample
      // 144000. std::copy does not check the end of the buffer; the start and length of each
      // utterance have to keep it inside.
      std::copy(speech.begin(), speech.end(), audio.begin() + static_cast<long>(u.start_ms) * 16);
      segments.push_back(segment(u.start_ms, u.start_ms + u.length_ms, u.text));
    }
    m_session.write_wav(chunk_wav(1, "system.wav"), with_noise_floor(audio, 30));
    m_session.write_wav(chunk_wav(1, "mic.wav"), silence_ms(VOICES_CHUNK_MS));
    m_session.write_manifest(manifest_of({chunk_entry(1, VOICES_CHUNK_MS)}));
    m_transcript = session_transcript({chunk_transcript(1, {track(TrackKind::System, segments)})});
    m_session.write_transcript(m_transcript);
  }

  FixtureSession m_session{true};
  transcript::SessionTranscript m_transcript;
};

TEST_F(SpokenVoices, BecomeSpeakersWithClipsOfTheirOwnSpeech) {
  const auto manifest = read_session_manifest_document(m_session.folder());
  ASSERT_TRUE(manifest) << manifest.error().display();
  DiarizeContext context{m_session.folder(), m_transcript, *manifest, nullptr, std::nullopt};
  auto analysis = diarize_track(context, TrackSide::System);
  ASSERT_TRUE(analysis) << analysis.error().display();
  context.segmentation.reset();
  ASSERT_FALSE(analysis->turns.empty());
  // Turns come from speech, never from the pauses between utterances.
  for (const TrackTurn& turn : analysis->turns) {
    const bool in_speech = std::any_of(UTTERANCES.begin(), UTTERANCES.end(), [&](const Utterance& u) {
      // An overlap of any length is enough: a turn from 6900 to 7400 passes because the first
      // utterance ends at 7000, while one from 7000 to 9000 only touches its neighbours and fails.
      return turn.start_ms < u.start_ms + u.length_ms && u.start_ms < turn.end_ms;
    });
    EXPECT_TRUE(in_speech) << turn.start_ms << " to " << turn.end_ms;
  }

  voiceprints::EmbeddingModel model = load_encoder();
  embed_track_turns(*analysis, model, nullptr);
  // Without a single embedding regrouping would find no speakers, so the test stops here, closer
  // to the cause.
  ASSERT_TRUE(std::any_of(analysis->turns.begin(), analysis->turns.end(),
                          [](const TrackTurn& turn) { return turn.embedding.has_value(); }));
  std::chrono::nanoseconds elapsed{0};
  // A merge floor of 2 keeps the second stage from joining the two voices, but it may still split
  // further, which is why the count is checked as at least two.
  const RegroupResult result = regroup_speakers(
      *analysis, {.expected = 2, .merge_floor = 2, .anchor = {}, .split_floor = split_floor_for_tolerance(65)}, model,
      elapsed);
  ASSERT_GE(result.speaker_count, 2u);
  // Every label must be present, since the loop below dereferences them unchecked.
  ASSERT_TRUE(std::all_of(result.labels.begin(), result.labels.end(), [](const auto& label) { return label; }));

  // Each segment takes the cluster of the turn that overlaps it most, as the
  // write-back does, and each speaker gets a clip of its own speech.
  auto& segments = m_transcript.chunks[0].tracks[0].segments;
  std::map<std::uint32_t, std::vector<std::string>> texts;
  for (transcript::Segment& seg : segments) {
    std::uint32_t best = 0;
    for (std::size_t i = 0; i < analysis->turns.size(); ++i) {
      const TrackTurn& turn = analysis->turns[i];
      const std::uint32_t from = std::max(turn.start_ms, seg.start_ms);
      const std::uint32_t to = std::min(turn.end_ms, seg.end_ms);
      // Testing to > from first keeps the unsigned subtraction from wrapping when the two do not
      // overlap. For a segment from 9000 to 15000, a turn covering 2900 ms of it loses to one
      // covering 3000; on a tie the earlier turn stays.
      if (to > from && to - from > best) {
        best = to - from;
        seg.speaker_id = *result.labels[i];
      }
    }
    // A segment that no turn overlaps keeps no speaker and is left out, so clips are built just
    // for clusters that own some text.
    if (seg.speaker_id) texts[*seg.speaker_id].push_back(seg.text);
  }
  ASSERT_FALSE(texts.empty());
  // The clip builder is given the folder, not the transcript in memory, so the new speaker ids
  // have to be on disk before it runs.
  m_session.write_transcript(m_transcript);
  for (const auto& [cluster, spoken] : texts) {
    const auto clip = build_cluster_clip(m_session.folder(), cluster, SPEAKER_SAMPLE_MS, true);
    ASSERT_TRUE(clip) << clip.error().display();
    ASSERT_FALSE(clip->pcm.empty()) << "cluster " << cluster;
    EXPECT_LE(clip->pcm.size(), SPEAKER_SAMPLE_MS * 16u);
    double squares = 0.0;
    // Summed in double, as the squares of many 16-bit samples would overflow an int.
    for (const auto s : clip->pcm) squares += static_cast<double>(s) * s;
    EXPECT_GT(std::sqrt(squares / static_cast<double>(clip->pcm.size())) / 32768.0, 0.01) << "speech, not the hiss";
    ASSERT_FALSE(clip->excerpt.empty());
    // Twelve characters tell the five utterances apart, for example "Good morning" and "Then we
    // need", so a match means that the excerpt opens with this cluster's own text. Comparing just
    // the start leaves the rest of the excerpt free.
    const std::string first_words = clip->excerpt.substr(0, 12);
    EXPECT_TRUE(std::any_of(spoken.begin(), spoken.end(),
                            [&](const std::string& text) { return text.starts_with(first_words); }))
        << clip->excerpt;
  }
}

}  // namespace
}  // namespace tavik::diarization
