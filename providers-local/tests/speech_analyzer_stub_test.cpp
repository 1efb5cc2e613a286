/*
 * Pins how the speech analyzer stubs fail. A batch transcription returns the macOS-only message as
 * a ProviderError, while a live session can be started and fails with the same text once it is
 * run. The last test pins the text ProviderError builds for its kinds, on which the batch message
 * depends.
 */
#include "tavik/providers_local/speech_analyzer_stub.h"

#include <gtest/gtest.h>

#include "live_channels.h"

namespace tavik::providers_local {
namespace {

TEST(SpeechAnalyzerStub, EveryTranscriptionFailsWithTheMessage) {
  const SpeechAnalyzerStub stub;
  const std::vector<float> samples(16000, 0.1f);
  const auto result = stub.transcribe(samples, "en");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProviderError::message("SpeechAnalyzer is macOS-only"));
  EXPECT_EQ(result.error().to_string(), "SpeechAnalyzer is macOS-only");
  EXPECT_EQ(stub.name(), "speechanalyzer_local");
  EXPECT_EQ(stub.model(), "Apple SpeechAnalyzer");
  EXPECT_EQ(stub.parallelism(), 1u);
}

TEST(SpeechAnalyzerStub, LiveSessionClosesTheEventChannelAndFailsAtOnce) {
  const SpeechAnalyzerLiveStub stub;
  EXPECT_TRUE(stub.os_managed());
  EXPECT_EQ(stub.name(), "speechanalyzer");
  testing::FrameFeed feed;
  testing::EventLog log;
  feed.push(std::vector<std::int16_t>(320, 1000));  // audio waiting must not matter
  auto session = stub.start(16000, feed.receiver(), log.sender());
  EXPECT_FALSE(log.closed()) << "start does no work";
  const auto result = session->run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "SpeechAnalyzer is macOS-only");
  EXPECT_EQ(result.error().size(), 28u);
  // The session object is still alive here, so the closed event channel and the dropped receiver
  // come from run() itself, not from the session's destruction. The frame waiting in the feed
  // produced no event.
  EXPECT_TRUE(log.closed());
  EXPECT_TRUE(feed.receiver_dropped());
  EXPECT_TRUE(log.events().empty());
}

// Http, Status and Decode put a prefix before their detail; a message error prints its text bare,
// which is why the stub's error reads the same through to_string().
TEST(ProviderError, DisplaysEachKindWithItsPrefix) {
  EXPECT_EQ(ProviderError(ProviderError::Http{"timed out"}).to_string(), "http error: timed out");
  EXPECT_EQ(ProviderError(ProviderError::Status{429, "slow down"}).to_string(),
            "provider returned non-success status 429: slow down");
  EXPECT_EQ(ProviderError(ProviderError::Decode{"eof"}).to_string(), "response decode error: eof");
  EXPECT_EQ(ProviderError::message("whisper inference failed: x").to_string(), "whisper inference failed: x");
}

}  // namespace
}  // namespace tavik::providers_local
