/*
 * Turns stage reports and optional texts into JSON and sends them through the event hub under a
 * given event name. Serialization errors and the hub's own errors come back as strings, except in
 * emit_session_progress, which drops them.
 */
#include "tavik/shell/shell_tasks.h"

namespace tavik::shell {

const json::Record<StageProgress>& json_record(json::Tag<StageProgress>) {
  static const json::Record<StageProgress> record("StageProgress",
                                                  {
                                                      json::field<&StageProgress::stage>("stage"),
                                                      json::field<&StageProgress::progress>("progress"),
                                                      json::field<&StageProgress::message>("message"),
                                                  });
  return record;
}

std::string session_progress_event(std::string_view session_id) {
  return "tavik://session/" + std::string(session_id) + "/progress";
}

std::expected<void, std::string> emit_named_event(EventHub& events, std::string_view event,
                                                  std::optional<std::string_view> text) {
  // No text sends the JSON literal null, whereas an empty text sends a quoted empty string, so a
  // listener can tell them apart.
  if (!text) return events.emit_text(event, "null");
  // Writing it as JSON adds the quotes and escapes, so callers pass plain text.
  auto payload = json::write(std::string(*text));
  if (!payload) return std::unexpected(payload.error().to_string());
  return events.emit_text(event, std::move(*payload));
}

std::expected<void, std::string> emit_stage_progress(EventHub& events, std::string_view event,
                                                     const StageProgress& report) {
  auto payload = json::write(report);
  if (!payload) return std::unexpected(payload.error().to_string());
  return events.emit_text(event, std::move(*payload));
}

void emit_session_progress(EventHub& events, std::string_view session_id, const StageProgress& report) {
  (void)emit_stage_progress(events, session_progress_event(session_id), report);
}

}  // namespace tavik::shell
