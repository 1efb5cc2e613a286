#include "meeting_reminders.h"

#include <gtest/gtest.h>

#include "reminder_handlers.h"

namespace tavik::shell {
namespace {

using std::chrono::seconds;

class MeetingPolicyTest : public ::testing::Test {
 protected:
  // One poll at `at` seconds with these programs on the microphone; the
  // kind of prompt shown, or "".
  std::string poll(int at, std::vector<std::string> apps, RecordingStatus recording = RecordingStatus::NotRecording) {
    MeetingPoll facts;
    facts.recording = recording;
    facts.prompt = m_prompt;
    facts.reminder_visible = m_visible;
    facts.wall_now = 1'000'000 + at;
    facts.now = std::chrono::steady_clock::time_point{} + seconds(1'000 + at);
    auto decision = m_policy.poll(facts, [&] { return apps; });
    if (!decision) return "";
    std::string text = reminder_payload_text(decision->payload);
    return text + " " + std::to_string(decision->height);
  }

  MeetingReminderPolicy m_policy;
  foundation::MeetingPrompt m_prompt;
  bool m_visible = false;
};

const std::string MEETING = R"({"kind":"meeting"} 152)";

TEST_F(MeetingPolicyTest, AHeldMicrophonePromptsOnceAfterFiveSeconds) {
  EXPECT_EQ(poll(0, {"zoom"}), "");
  EXPECT_EQ(poll(2, {"zoom"}), "");
  EXPECT_EQ(poll(4, {"zoom"}), "");
  EXPECT_EQ(poll(6, {"zoom"}), MEETING);
  EXPECT_EQ(poll(8, {"zoom"}), "");
  EXPECT_EQ(poll(100, {"zoom"}), "");
  // Released and taken again two minutes later: no second prompt.
  EXPECT_EQ(poll(102, {}), "");
  for (int at = 120; at < 140; at += 2) EXPECT_EQ(poll(at, {"zoom"}), "") << at;
  // Released and taken again after 300 s: a new prompt.
  EXPECT_EQ(poll(400, {}), "");
  EXPECT_EQ(poll(402, {"zoom"}), "");
  EXPECT_EQ(poll(407, {"zoom"}), MEETING);
}

TEST_F(MeetingPolicyTest, SnoozeAndAVisiblePopupHoldTheEpisode) {
  EXPECT_EQ(poll(0, {"zoom"}), "");
  m_visible = true;
  EXPECT_EQ(poll(6, {"zoom"}), "");
  m_visible = false;
  EXPECT_EQ(poll(8, {"zoom"}), MEETING);
  // Snoozed: nothing; when the snooze ends while the program still holds
  // the microphone, counting starts afresh and the spacing is forgotten.
  m_prompt.snooze_until = 1'000'000 + 50;
  EXPECT_EQ(poll(10, {"zoom"}), "");
  EXPECT_EQ(poll(48, {"zoom"}), "");
  EXPECT_EQ(poll(52, {"zoom"}), "");
  EXPECT_EQ(poll(58, {"zoom"}), MEETING);
  m_prompt.enabled = false;
  EXPECT_EQ(poll(600, {}), "");
  EXPECT_EQ(poll(602, {"zoom"}), "");
  EXPECT_EQ(poll(620, {"zoom"}), "");
}

TEST_F(MeetingPolicyTest, RecordingsOfferToStopOnceTheMeetingEnds) {
  // A program on the microphone when the recording ends gets no meeting
  // prompt until it lets go and takes it again.
  EXPECT_EQ(poll(-2, {}), "");
  EXPECT_EQ(poll(0, {"zoom"}, RecordingStatus::Recording), "");
  EXPECT_EQ(poll(6, {"zoom"}, RecordingStatus::Recording), "");
  EXPECT_EQ(poll(8, {}, RecordingStatus::Recording), "");
  std::string ended;
  for (int at = 10; at <= 20 && ended.empty(); at += 2) ended = poll(at, {}, RecordingStatus::Recording);
  EXPECT_EQ(ended, R"({"kind":"meeting_ended","app":"zoom"} 116)");
  EXPECT_EQ(poll(30, {}, RecordingStatus::Recording), "");
  EXPECT_EQ(poll(40, {"zoom"}), "");
  EXPECT_EQ(poll(50, {"zoom"}), "");
  EXPECT_EQ(poll(52, {}), "");
  EXPECT_EQ(poll(54, {"zoom"}), "");
  EXPECT_EQ(poll(60, {"zoom"}), MEETING);
}

TEST_F(MeetingPolicyTest, PausedAndStopPromptOffShowNothing) {
  for (int at = 0; at < 30; at += 2) EXPECT_EQ(poll(at, at < 10 ? std::vector<std::string>{"zoom"} : std::vector<std::string>{}, RecordingStatus::Paused), "");
  m_prompt.stop_enabled = false;
  for (int at = 30; at < 60; at += 2) EXPECT_EQ(poll(at, at < 40 ? std::vector<std::string>{"zoom"} : std::vector<std::string>{}, RecordingStatus::Recording), "");
}

}  // namespace
}  // namespace tavik::shell
