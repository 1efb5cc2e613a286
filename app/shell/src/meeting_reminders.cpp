/*
 * Each round of the loop waits, gathers the facts, asks the policy and shows what it decides. The
 * policy carries state from poll to poll: one hold of the microphone is an episode that goes from
 * idle through counting to done, and the tracker's state builds up only while a recording runs.
 * The policy never learns whether a prompt was really shown, so a failed popup still uses up its
 * episode.
 */
#include "meeting_reminders.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "log_targets.h"
#include "reminder_handlers.h"
#include "tavik/base/log.h"

namespace tavik::shell {

std::optional<MeetingPromptDecision> MeetingReminderPolicy::poll(
    const MeetingPoll& facts, const std::function<std::vector<std::string>()>& mic_apps) {
  if (facts.recording == RecordingStatus::Paused) {
    m_episode = Episode::Done;
    foundation::reset_meeting_end(m_end);
    return std::nullopt;
  }
  if (facts.recording == RecordingStatus::Recording) {
    // A program still on the microphone when the recording ends gets no
    // meeting prompt until it has let go.
    m_episode = Episode::Done;
    if (!facts.prompt.stop_enabled) {
      foundation::reset_meeting_end(m_end);
      return std::nullopt;
    }
    // Returning here leaves the tracker's state as it was.
    if (facts.reminder_visible) return std::nullopt;
    if (auto app = foundation::evaluate_meeting_end(m_end, mic_apps(), facts.system_quiet, facts.now)) {
      TAVIK_LOG_INFO(log_target::REMINDER, "reminder: showing meeting-ended prompt");
      return MeetingPromptDecision{meeting_ended_prompt(std::move(*app)), MEETING_ENDED_PROMPT_HEIGHT};
    }
    return std::nullopt;
  }

  foundation::reset_meeting_end(m_end);
  bool snoozed = false;
  if (facts.prompt.enabled) {
    snoozed = facts.prompt.snooze_until && *facts.prompt.snooze_until > facts.wall_now;
    // The first poll after a snooze ended, after the prompt was switched on,
    // or at start begins afresh.
    if (!snoozed && !m_was_unsnoozed) {
      // Forgetting the last prompt as well lifts the 300-second spacing.
      m_episode = Episode::Idle;
      m_last_prompt.reset();
    }
    m_was_unsnoozed = !snoozed;
  } else {
    m_was_unsnoozed = false;
  }
  // Asked even while the prompt is off or snoozed, so that a release of the microphone still ends
  // the episode.
  if (mic_apps().empty()) {
    m_episode = Episode::Idle;
    return std::nullopt;
  }
  if (!facts.prompt.enabled || facts.reminder_visible || snoozed) return std::nullopt;
  switch (m_episode) {
    case Episode::Idle:
      m_episode = Episode::Counting;
      m_counting_since = facts.now;
      return std::nullopt;
    case Episode::Done:
      return std::nullopt;
    case Episode::Counting:
      break;
  }
  // With polls at 0, 2, 4 and 6 seconds the prompt comes at 6. The first comparison keeps a clock
  // value before the start from counting as held.
  if (facts.now < m_counting_since || facts.now - m_counting_since < HELD_BEFORE_PROMPT) return std::nullopt;
  // Too soon after the last prompt, the whole episode is given up, not postponed: a hold that
  // reaches its 5 seconds 200 seconds after a prompt stays silent past 300, until the microphone
  // is let go.
  if (m_last_prompt && (facts.now < *m_last_prompt || facts.now - *m_last_prompt < BETWEEN_PROMPTS)) {
    m_episode = Episode::Done;
    return std::nullopt;
  }
  m_episode = Episode::Done;
  m_last_prompt = facts.now;
  TAVIK_LOG_INFO(log_target::REMINDER, "reminder: showing meeting prompt");
  return MeetingPromptDecision{meeting_prompt(), MEETING_PROMPT_HEIGHT};
}

void meeting_reminder_loop(const MeetingReminderServices& services, std::stop_token stop) {
  MeetingReminderPolicy policy;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, stop, services.interval, [] { return false; })) return;
      // The predicate never holds, so the wait lasts a full interval or until a stop is requested;
      // this check tells the two apart.
      if (stop.stop_requested()) return;
    }
    if (services.gate && !services.gate()) continue;
    MeetingPoll facts;
    facts.recording = services.recording ? services.recording() : RecordingStatus::NotRecording;
    if (facts.recording != RecordingStatus::NotRecording && services.take_system_audio_seen) {
      facts.system_quiet = !services.take_system_audio_seen();
    }
    const auto prompt = services.prompt_settings ? services.prompt_settings() : std::nullopt;
    if (!prompt) continue;
    facts.prompt = *prompt;
    facts.reminder_visible = services.reminder_visible && services.reminder_visible();
    facts.wall_now = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    facts.now = std::chrono::steady_clock::now();
    auto decision = policy.poll(facts, services.mic_apps ? services.mic_apps : [] { return std::vector<std::string>{}; });
    if (!decision || !services.show) continue;
    // Read before the payload is moved away; it needs the two prompts' heights to differ.
    const bool ended = decision->height != MEETING_PROMPT_HEIGHT;
    if (auto failed = services.show(std::move(decision->payload), decision->height)) {
      if (ended) {
        TAVIK_LOG_WARN(log_target::REMINDER, "meeting-ended prompt: {}", *failed);
      } else {
        TAVIK_LOG_WARN(log_target::REMINDER, "meeting prompt: {}", *failed);
      }
    }
  }
}

}  // namespace tavik::shell
