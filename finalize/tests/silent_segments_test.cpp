// What a finished meeting keeps of the words a recogniser writes whatever it
// hears: nothing over a track's digital silence, and every line over speech,
// through the whole finalize (transcription, filters, energy gate, dedup and
// transcript.md).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/providers_local/transcription_engine.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

using test::segment;
using transcript::Segment;

// Answers each track with the segments given for its length in samples
// (the tracks are told apart by their lengths).
class SuppliedSegmentsEngine final : public providers_local::TranscriptionEngine {
 public:
  explicit SuppliedSegmentsEngine(std::map<std::size_t, std::vector<Segment>> by_length)
      : m_by_length(std::move(by_length)) {}
  std::string name() const override { return "supplied"; }
  std::string model() const override { return "supplied-1"; }
  std::size_t parallelism() const override { return 1; }
  providers_local::TranscribeResult transcribe(std::span<const float> samples,
                                               std::optional<std::string_view>) const override {
    const auto found = m_by_length.find(samples.size());
    if (found == m_by_length.end()) return std::vector<Segment>{};
    return found->second;
  }

 private:
  std::map<std::size_t, std::vector<Segment>> m_by_length;
};

constexpr std::size_t SAMPLES_PER_MS = 16;

std::vector<std::int16_t> tone(std::uint32_t ms, double hz, double peak_dbfs) {
  const double amplitude = 32767.0 * std::pow(10.0, peak_dbfs / 20.0);
  std::vector<std::int16_t> out(SAMPLES_PER_MS * ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 16000)));
  }
  return out;
}

void place(std::vector<std::int16_t>& track, std::uint32_t at_ms, const std::vector<std::int16_t>& clip) {
  std::copy(clip.begin(), clip.end(), track.begin() + static_cast<std::ptrdiff_t>(SAMPLES_PER_MS * at_ms));
}

// A room's faint noise under the whole microphone track (peak 20 of 32767).
std::vector<std::int16_t> room_noise(std::uint32_t ms, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  std::vector<std::int16_t> out(SAMPLES_PER_MS * ms);
  for (auto& sample : out) sample = static_cast<std::int16_t>(noise(random));
  return out;
}

// Two-second segments over [from_ms, to_ms), worded by where they stand, as
// the generated recogniser words them: the same words on both tracks at the
// same time.
std::vector<Segment> grid(std::uint32_t from_ms, std::uint32_t to_ms) {
  std::vector<Segment> out;
  for (std::uint32_t at = from_ms; at < to_ms; at += 2000) {
    out.push_back(segment(at, at + 2000, fmt::format("tuvo {} rizacoz lupa", at / 2000)));
  }
  return out;
}

std::vector<Segment> operator+(std::vector<Segment> a, const std::vector<Segment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint32_t CALIBRATION_MS = 60000;
constexpr std::uint32_t CHUNK_MS = 300000;
constexpr std::uint32_t MY_LINE_MS = 270000;     // 5:30 in the meeting
constexpr std::uint32_t THEIR_LINE_MS = 280000;  // 5:40 in the meeting
const std::string MY_LINE = "let us close with the action items";
const std::string THEIR_LINE = "i send the notes after the call";

class SilentSegments : public ::testing::Test {
 protected:
  // Chunk 1: the user speaks while the far side is quiet, then the far side
  // plays with a faint residue on the microphone, so the energy gate learns
  // a threshold and drops the microphone's words over room noise. Chunk 2,
  // five minutes: room noise on the microphone with the user's line at 4:30,
  // digital silence on the system track but for the far side's line at 4:40.
  std::filesystem::path meeting() {
    test::ChunkAudio first{room_noise(CALIBRATION_MS, 1), test::silence(CALIBRATION_MS)};
    place(first.mic, 5000, tone(12000, 300, -10));
    place(first.system, 20000, tone(12000, 500, -6));
    place(first.mic, 20000, tone(12000, 500, -45));
    test::ChunkAudio second{room_noise(CHUNK_MS, 2), test::silence(CHUNK_MS)};
    place(second.mic, MY_LINE_MS, test::speech(MY_LINE));
    place(second.system, THEIR_LINE_MS, test::speech(THEIR_LINE));
    // One more millisecond on the system side tells the tracks apart.
    first.system.resize(first.system.size() + SAMPLES_PER_MS, 0);
    second.system.resize(second.system.size() + SAMPLES_PER_MS, 0);
    m_lengths = {first.mic.size(), first.system.size(), second.mic.size(), second.system.size()};
    return m_profile.make_session("s1", {first, second});
  }

  FinalizeResult<FinalizeOutcome> finalize(std::map<std::size_t, std::vector<Segment>> segments) {
    auto engine = std::make_shared<SuppliedSegmentsEngine>(std::move(segments));
    FinalizeContext context = m_profile.context();
    context.installed_models = [] {
      return std::vector<InstalledSpeechModel>{{"nemotron", SpeechModelKind::Nemotron, "/models/nemotron"}};
    };
    context.nemotron_engine = [engine](const std::filesystem::path&, std::size_t, std::size_t)
        -> FinalizeResult<std::shared_ptr<const providers_local::TranscriptionEngine>> { return engine; };
    SilentProgressSink sink;
    return finalize_session(context, {"s1", std::nullopt, std::nullopt, true}, sink);
  }

  test::TestProfile m_profile{false};
  std::vector<std::size_t> m_lengths;
};

TEST_F(SilentSegments, WordsOverDigitalSilenceGoAndEveryLineOverSpeechStays) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const auto folder = meeting();
  // Over the far side's silence the recogniser writes words all through,
  // and in the seconds before their line already the words it then hears.
  std::vector<Segment> anticipated;
  for (std::uint32_t at = THEIR_LINE_MS - 8000; at < THEIR_LINE_MS; at += 2000) {
    anticipated.push_back(segment(at, at + 2000, THEIR_LINE));
  }
  const auto outcome = finalize({
      {m_lengths[0], std::vector{segment(5000, 17000, "we should plan the launch")} + grid(20000, 32000)},
      {m_lengths[1], grid(0, 20000) + std::vector{segment(20000, 32000, "the far side talks about the plan")}},
      {m_lengths[2], grid(0, MY_LINE_MS) + std::vector{segment(MY_LINE_MS, MY_LINE_MS + 2500, MY_LINE)} +
                         grid(MY_LINE_MS + 2500, CHUNK_MS)},
      {m_lengths[3], grid(0, THEIR_LINE_MS - 8000) + anticipated +
                         std::vector{segment(THEIR_LINE_MS, THEIR_LINE_MS + 2500, THEIR_LINE)} +
                         grid(THEIR_LINE_MS + 2500, CHUNK_MS)},
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  // The energy gate applied, as in a meeting of one local speaker.
  bool gated = false;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("energy gate for s1: ")) gated = record.message.find("threshold=none") == std::string::npos;
  }
  EXPECT_TRUE(gated);

  const auto document = test::read_transcript(folder / "transcript.dedup.json");
  ASSERT_EQ(document.chunks.size(), 2u);
  auto texts = [&](std::size_t chunk, std::size_t track) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& s : document.chunks[chunk].tracks.at(track).segments) out.emplace_back(s.start_ms / 1000, s.text);
    return out;
  };
  using Lines = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(texts(0, 0), (Lines{{5, "we should plan the launch"}}));
  EXPECT_EQ(texts(0, 1), (Lines{{20, "the far side talks about the plan"}}));
  EXPECT_EQ(texts(1, 0), (Lines{{MY_LINE_MS / 1000, MY_LINE}}));
  EXPECT_EQ(texts(1, 1), (Lines{{THEIR_LINE_MS / 1000, THEIR_LINE}}));

  // transcript.md holds the four lines at their times in the meeting, and
  // nothing else.
  const std::string markdown = test::plaintext(folder / "transcript.md");
  std::vector<std::string> turns;
  for (std::size_t at = 0, end; (end = markdown.find('\n', at)) != std::string::npos; at = end + 1) {
    if (markdown.compare(at, 1, "[") == 0) turns.push_back(markdown.substr(at, end - at));
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"[00:00:05] **Me**: We should plan the launch",
                                             "[00:00:20] **Them**: The far side talks about the plan",
                                             "[00:05:30] **Me**: Let us close with the action items",
                                             "[00:05:40] **Them**: I send the notes after the call"}))
      << markdown;
}

// A recogniser that writes one line in every window (the generated Whisper
// model does) puts it over room noise and over the user's speech alike: of
// the lines alike, the one over the track's own speech stays. The far side
// never plays, so the energy gate has no threshold; the log says why, once.
TEST_F(SilentSegments, OfLinesAlikeTheOneOverTheTracksSpeechStaysAndTheGateSaysWhyItSetNoThreshold) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  constexpr std::uint32_t MEETING_MS = 120000;
  constexpr std::uint32_t SPOKEN_MS = 90000;
  test::ChunkAudio chunk{room_noise(MEETING_MS, 3), test::silence(MEETING_MS)};
  place(chunk.mic, SPOKEN_MS, test::speech(MY_LINE));
  chunk.system.resize(chunk.system.size() + SAMPLES_PER_MS, 0);
  const std::size_t mic_length = chunk.mic.size();
  const auto folder = m_profile.make_session("s1", {chunk});
  std::vector<Segment> alike;
  for (std::uint32_t at = 0; at < MEETING_MS; at += 30000) alike.push_back(segment(at, at + 2500, MY_LINE));

  const auto outcome = finalize({{mic_length, alike}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  const auto document = test::read_transcript(folder / "transcript.dedup.json");
  ASSERT_EQ(document.chunks.size(), 1u);
  std::vector<std::uint32_t> kept;
  for (const auto& s : document.chunks[0].tracks.at(0).segments) kept.push_back(s.start_ms);
  EXPECT_EQ(kept, std::vector<std::uint32_t>{SPOKEN_MS}) << "the line over the user's speech stays, not the first";

  std::vector<std::string> why;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("energy gate for s1: no threshold")) {
      EXPECT_EQ(record.level, base::LogLevel::Info);
      why.push_back(record.message);
    }
  }
  ASSERT_EQ(why.size(), 1u);
  EXPECT_TRUE(why[0].starts_with("energy gate for s1: no threshold, so nothing was gated: only ")) << why[0];
  EXPECT_NE(why[0].find("of microphone speech while the system track was quiet (10 needed)"), std::string::npos)
      << why[0];
}

}  // namespace
}  // namespace tavik::finalize
