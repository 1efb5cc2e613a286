// The speaker-count estimate: how many voices a set of embeddings holds,
// and the log line that says why the search stopped.

#include "tavik/voiceprints/speaker_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tavik/testing/captured_log.h"

namespace tavik::voiceprints {
namespace {

// `each[v]` embeddings of voice v: a random unit direction per voice with a
// little noise, voices interleaved (or one voice after the other).
std::vector<Embedding> voices(const std::vector<std::size_t>& each, bool interleaved = true, unsigned seed = 11) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<Embedding> centres;
  for (std::size_t v = 0; v < each.size(); ++v) {
    Embedding c(256);
    for (float& x : c) x = noise(random);
    centres.push_back(unit_normalize(std::move(c)));
  }
  std::vector<std::size_t> order;
  std::vector<std::size_t> left = each;
  for (bool any = true; any;) {
    any = false;
    for (std::size_t v = 0; v < each.size(); ++v) {
      if (left[v] == 0) continue;
      --left[v];
      any = true;
      order.push_back(v);
    }
  }
  if (!interleaved) std::sort(order.begin(), order.end());
  std::vector<Embedding> out;
  for (const std::size_t v : order) {
    Embedding e = centres[v];
    for (float& x : e) x += 0.02f * noise(random);
    out.push_back(unit_normalize(std::move(e)));
  }
  return out;
}

std::vector<std::string> estimate_lines(const tavik::testing::CapturedLog& log) {
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.target == "voiceprints" && record.level == base::LogLevel::Info) lines.push_back(record.message);
  }
  return lines;
}

TEST(SpeakerCount, SevenEmbeddingsAreOneSpeakerAndLogNothing) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(estimate_speaker_count(voices({4, 3})), 1u);
  EXPECT_TRUE(estimate_lines(log).empty());
}

TEST(SpeakerCount, EightEmbeddingsAreTwoWithoutClustering) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(estimate_speaker_count(voices({4, 4})), 2u);
  EXPECT_EQ(estimate_lines(log), std::vector<std::string>{"speaker count estimate over 8 embedding(s): 2 ()"});
}

TEST(SpeakerCount, NineEmbeddingsTryThreeOnly) {
  {
    const tavik::testing::CapturedLog log(base::LogLevel::Info);
    EXPECT_EQ(estimate_speaker_count(voices({3, 3, 3})), 3u);
    const auto lines = estimate_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("speaker count estimate over 9 embedding(s): 3 (k3: closest ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", smallest 3)")) << lines[0];
  }
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(estimate_speaker_count(voices({4, 3, 2})), 2u) << "a cluster of 2 fails the count";
  EXPECT_TRUE(estimate_lines(log).at(0).ends_with(", smallest 2)"));
}

TEST(SpeakerCount, StopsAtTheFirstCountThatFails) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  EXPECT_EQ(estimate_speaker_count(voices({10, 10, 10, 10})), 4u);
  const auto lines = estimate_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // k = 5 splits a voice: its two halves' centroids are close.
  EXPECT_NE(lines[0].find("(k3: closest "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; k4: closest "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; k5: closest 0.9"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("k6"), std::string::npos) << lines[0];
}

TEST(SpeakerCount, TwoVoicesStayTwoEvenIfALargerCountWouldPass) {
  EXPECT_EQ(estimate_speaker_count(voices({15, 15})), 2u);
}

TEST(SpeakerCount, SamplesLargeSetsDownToFourHundredAndTriesAtMostSixteen) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  // Voice after voice, so that the even sample keeps 20 of each.
  const std::size_t count = estimate_speaker_count(voices(std::vector<std::size_t>(20, 50), false));
  EXPECT_EQ(count, 16u) << "twenty clear voices: every count up to 16 passes";
  const auto lines = estimate_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("speaker count estimate over 400 embedding(s): 16 (k3: ")) << lines[0];
  EXPECT_NE(lines[0].find("k16: closest"), std::string::npos);
  EXPECT_EQ(lines[0].find("k17"), std::string::npos);
}

TEST(SpeakerCount, RepeatedCallsAgree) {
  const auto embeddings = voices({12, 9, 7});
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const std::size_t first = estimate_speaker_count(embeddings);
  EXPECT_EQ(estimate_speaker_count(embeddings), first);
  const auto lines = estimate_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
}

}  // namespace
}  // namespace tavik::voiceprints
