/*
 * Shows reminder popups and carries out the choice made in them. A prompt is a small JSON object
 * with a kind and at most one detail; show_reminder_window receives it with the reminder store,
 * and the popup fetches it through reminder_payload. reminder_action then hides the popup and
 * opens, starts or stops something through the host's callbacks, or changes the prompt settings.
 * Callbacks the host left empty are skipped, and the command still succeeds.
 */
#include "reminder_handlers.h"

#include <chrono>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/json/writer.h"

namespace tavik::shell {

namespace {

// The host's clock wins, so time can be fixed from outside; its value is passed on unchanged. A
// system clock set before 1970 reads as 0.
std::int64_t now_of(const ReminderHost& host) {
  if (host.clock) return host.clock();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(0, seconds);
}

// An empty key leaves the detail out. prompt("calendar", "title", "Standup") gives
// {"kind":"calendar","title":"Standup"}; the meeting prompt has its kind alone.
json::Value prompt(std::string_view kind, std::string_view key, std::string value) {
  json::Object object;
  object.emplace("kind", json::Value(std::string(kind)));
  if (!key.empty()) object.emplace(std::string(key), json::Value(std::move(value)));
  return json::Value(std::move(object));
}

// Without a state there is nowhere to store the change, and the command answers as if done. When
// writing fails, the log gets the full error and the page a friendly message.
CommandResult change_prompt_setting(const ReminderHost& host,
                                    const std::function<void(foundation::MeetingPrompt&)>& change) {
  if (!host.state) return json::Value();
  auto written = foundation::modify_machine_settings(
      *host.state, [&](foundation::MachineSettings& settings) { change(settings.meeting_prompt); });
  if (!written) {
    TAVIK_LOG_WARN(log_target::REMINDER, "meeting prompt setting: {}", written.error().to_string());
    return std::unexpected(
        CommandError::text(foundation::friendly_message(foundation::io_error_from(written.error()))));
  }
  return json::Value();
}

}  // namespace

json::Value calendar_prompt(std::string title) { return prompt("calendar", "title", std::move(title)); }
json::Value meeting_prompt() { return prompt("meeting", "", ""); }
json::Value meeting_ended_prompt(std::string app) { return prompt("meeting_ended", "app", std::move(app)); }

// Writes the keys in a fixed order, kind, title, app, whatever order the object has. Kind is
// written even if it is missing or not a string, then as an empty text; the other two are left out
// in that case, and unknown keys are dropped.
std::string reminder_payload_text(const json::Value& payload) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  const json::Value* kind = payload.find("kind");
  writer.key("kind");
  writer.string(kind != nullptr && kind->is_string() ? kind->as_string() : "");
  for (const std::string_view key : {"title", "app"}) {
    const json::Value* value = payload.find(key);
    if (value == nullptr || !value->is_string()) continue;
    writer.key(key);
    writer.string(value->as_string());
  }
  writer.end_object();
  return writer.take_text();
}

void register_reminder_commands(Dispatcher& dispatcher, std::shared_ptr<const ReminderHost> host) {
  dispatcher.register_handler("show_reminder_window", [host](CommandContext& ctx) -> CommandResult {
    // The title stays out of the log: event titles are the user's private data.
    TAVIK_LOG_INFO(log_target::REMINDER, "reminder: showing popup for a calendar event");
    auto payload = calendar_prompt(ctx.args.string("title"));
    // The operation captures locals by reference and moves the payload out, so window_op must have
    // finished with it before it returns.
    auto shown = host->window_op([&](WindowHost& windows) {
      return show_reminder_window(windows, host->reminders, std::move(payload), CALENDAR_PROMPT_HEIGHT);
    });
    if (!shown) return std::unexpected(CommandError::text(shown.error()));
    return json::Value();
  });
  dispatcher.register_handler("reminder_payload", [host](CommandContext&) -> CommandResult {
    // A missing store and an empty one look the same to the page: both give an empty JSON value.
    const auto payload = host->reminders != nullptr ? host->reminders->get() : std::nullopt;
    if (!payload) return json::Value();
    return JsonText{reminder_payload_text(*payload)};
  });
  dispatcher.register_handler("meeting_detection_support", [](CommandContext&) -> CommandResult {
    return JsonText{R"({"supported":true,"reason":null})"};
  });
  dispatcher.register_handler("reminder_action", [host](CommandContext& ctx) -> CommandResult {
    const std::string& choice = ctx.args.string("choice");
    const ReminderAction action = parse_reminder_action(choice);
    // Refused before the popup is touched, so an unknown choice leaves it on the screen.
    if (action == ReminderAction::Unknown) {
      return std::unexpected(CommandError::text("unknown reminder choice: " + choice));
    }
    (void)host->window_op([](WindowHost& windows) -> WindowResult {
      // A popup that is already gone is no error. The result is dropped as well, so a failed hide
      // doesn't keep the user's choice from being carried out.
      if (!windows.exists(REMINDER_WINDOW)) return {};
      return windows.hide(REMINDER_WINDOW);
    });
    const std::int64_t now = now_of(*host);
    switch (action) {
      case ReminderAction::Open:
        if (host->emit_all) host->emit_all("tavik://reminder/open");
        return json::Value();
      case ReminderAction::Dismiss:
        return json::Value();
      case ReminderAction::Start:
        if (host->start_recording) host->start_recording();
        return json::Value();
      // The window is shown before the event is sent, and the event goes to the main window alone,
      // unlike the open event above.
      case ReminderAction::Stop:
        (void)host->window_op([](WindowHost& windows) { return show_window_by_mode(windows); });
        if (host->emit_to) host->emit_to(MAIN_WINDOW, "tavik://recording/finish");
        return json::Value();
      case ReminderAction::Snooze30m:
      case ReminderAction::Snooze1h:
      case ReminderAction::SnoozeToday: {
        // Counted in seconds from now: with now at 1000000, the half hour ends at 1001800 and the
        // hour at 1003600.
        const std::int64_t until = action == ReminderAction::Snooze30m ? now + 1800
                                   : action == ReminderAction::Snooze1h ? now + 3600
                                                                         : foundation::local_time_from_unix(now);
        return change_prompt_setting(*host, [until](foundation::MeetingPrompt& p) { p.snooze_until = until; });
      }
      // Switches the prompts off instead of moving the snooze time, so no passing of time brings
      // them back.
      case ReminderAction::Never:
        return change_prompt_setting(*host, [](foundation::MeetingPrompt& p) { p.enabled = false; });
      // Already answered above; named here so the switch covers this value too.
      case ReminderAction::Unknown:
        break;
    }
    return json::Value();
  });
}

}  // namespace tavik::shell
