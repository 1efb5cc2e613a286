#pragma once
// Meeting reminders: when another program takes the microphone while
// nothing records, offer to record (the meeting prompt); while a recording
// runs and the meeting-end tracker says the meeting is over, offer to stop
// (the meeting-ended prompt naming the program).
//
// MeetingReminderPolicy is the decision alone, fed one poll at a time, so
// its rules are testable without a sound server; meeting_reminder_loop is
// the body of the thread "tavik-meeting-detect", which gathers each poll's
// facts every 2 seconds and shows what the policy decides.
//
// Thread contract: a policy belongs to the one thread that drives it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/meeting_end_tracker.h"
#include "tavik/json/value.h"

namespace tavik::shell {

enum class RecordingStatus : std::uint8_t { NotRecording, Recording, Paused };

struct MeetingPoll {
  RecordingStatus recording = RecordingStatus::NotRecording;
  bool system_quiet = true;  // the system track had no sound since the last poll
  foundation::MeetingPrompt prompt;
  bool reminder_visible = false;
  std::int64_t wall_now = 0;  // unix seconds
  std::chrono::steady_clock::time_point now;
};

struct MeetingPromptDecision {
  json::Value payload;
  int height = 0;
};

class MeetingReminderPolicy {
 public:
  static constexpr std::chrono::seconds HELD_BEFORE_PROMPT{5};
  static constexpr std::chrono::seconds BETWEEN_PROMPTS{300};

  // One poll past the gate. `mic_apps` is asked only when the rules need
  // the list (names of the programs on the microphone).
  std::optional<MeetingPromptDecision> poll(const MeetingPoll& facts,
                                            const std::function<std::vector<std::string>()>& mic_apps);

 private:
  enum class Episode : std::uint8_t { Idle, Counting, Done };
  Episode m_episode = Episode::Idle;
  std::chrono::steady_clock::time_point m_counting_since;
  std::optional<std::chrono::steady_clock::time_point> m_last_prompt;
  bool m_was_unsnoozed = false;
  foundation::MeetingEndTracker m_end;
};

struct MeetingReminderServices {
  // The vault is open and the EULA, consent and onboarding are done.
  std::function<bool()> gate;
  std::function<RecordingStatus()> recording;
  // Reads and clears the system track's sound flag; empty: always quiet.
  std::function<bool()> take_system_audio_seen;
  // This machine's settings; empty stops the poll (no application state).
  std::function<std::optional<foundation::MeetingPrompt>()> prompt_settings;
  std::function<bool()> reminder_visible;
  std::function<std::vector<std::string>()> mic_apps;
  // Shows the reminder popup; the error text on failure.
  std::function<std::optional<std::string>(json::Value payload, int height)> show;
  std::chrono::milliseconds interval{2000};
};

// Polls until the stop token fires.
void meeting_reminder_loop(const MeetingReminderServices& services, std::stop_token stop);

}  // namespace tavik::shell
