#include "meeting_reminders.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "reminder_handlers.h"
#include "tavik/audio_engine/mic_session_processes.h"
#include "tavik/audio_engine/testing/pulse_harness.h"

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

// The loop on the test sound server: another program records from the
// microphone (parec, started apart from this process, as a meeting program
// would be).
class MeetingLoopOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PULSE_DAEMON();
    m_services.gate = [] { return true; };
    m_services.recording = [this] { return m_recording.load(); };
    m_services.take_system_audio_seen = [this] { return m_system_sound.load(); };
    m_services.prompt_settings = [] { return std::optional(foundation::MeetingPrompt{}); };
    m_services.reminder_visible = [] { return false; };
    m_services.mic_apps = [] {
      std::vector<std::string> names;
      for (auto& process : audio_engine::list_other_mic_processes()) names.push_back(std::move(process.name));
      return names;
    };
    m_services.show = [this](json::Value payload, int) -> std::optional<std::string> {
      std::lock_guard lock(m_mutex);
      m_shown.push_back(reminder_payload_text(payload));
      return std::nullopt;
    };
    m_services.interval = std::chrono::milliseconds(250);
    m_loop = std::jthread([this](std::stop_token stop) { meeting_reminder_loop(m_services, stop); });
  }
  void TearDown() override {
    release_microphone();
    m_loop = {};
  }

  void take_microphone() {
    ASSERT_EQ(audio_engine::testing::wait_program(
                  audio_engine::testing::spawn_program({"setsid", "-f", "parec", "--device=virtual_mic"}), seconds(5)),
              0);
    for (int i = 0; i < 100 && m_holder == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto others = audio_engine::list_other_mic_processes();
      if (!others.empty()) m_holder = static_cast<pid_t>(others[0].pid);
    }
    ASSERT_NE(m_holder, 0) << "parec never reached the microphone";
  }
  void release_microphone() {
    if (m_holder == 0) return;
    ::kill(m_holder, SIGTERM);
    m_holder = 0;
    for (int i = 0; i < 100 && !audio_engine::list_other_mic_processes().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }
  // Waits (bounded) until `count` prompts were shown.
  bool wait_for_prompts(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  MeetingReminderServices m_services;
  std::atomic<RecordingStatus> m_recording{RecordingStatus::NotRecording};
  std::atomic<bool> m_system_sound{false};
  std::mutex m_mutex;
  std::vector<std::string> m_shown;
  pid_t m_holder = 0;
  std::jthread m_loop;
};

TEST_F(MeetingLoopOnPulse, AHeldMicrophonePromptsOnceAndNotAgainWhenRetakenSoon) {
  take_microphone();
  ASSERT_TRUE(wait_for_prompts(1, seconds(10)));
  EXPECT_EQ(shown(), std::vector<std::string>{R"({"kind":"meeting"})"});
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(shown().size(), 1u) << "one prompt per meeting";
  // Let go and taken again within 300 s: the same meeting, no new prompt.
  release_microphone();
  take_microphone();
  std::this_thread::sleep_for(seconds(6));
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(MeetingLoopOnPulse, TheEndOfARecordedMeetingOffersToStopOnceTheSystemSideIsQuietToo) {
  m_recording = RecordingStatus::Recording;
  take_microphone();
  // Five seconds on the microphone make the program part of the meeting.
  std::this_thread::sleep_for(seconds(6));
  // The meeting program goes while the other side still talks: no prompt.
  m_system_sound = true;
  release_microphone();
  std::this_thread::sleep_for(seconds(6));
  EXPECT_TRUE(shown().empty());
  // The other side is quiet as well: the meeting is over.
  m_system_sound = false;
  ASSERT_TRUE(wait_for_prompts(1, seconds(12)));
  // parec is pacat under another name; the process is named pacat.
  EXPECT_EQ(shown(), std::vector<std::string>{R"({"kind":"meeting_ended","app":"pacat"})"});
}

}  // namespace
}  // namespace tavik::shell
