#include "tavik/finalize/finalize_progress.h"

#include <fmt/format.h>

namespace tavik::finalize {

const json::Record<FinalizeRequest>& json_record(json::Tag<FinalizeRequest>) {
  using R = FinalizeRequest;
  static const json::Record<R> record("FinalizeRequest",
                                      {
                                          json::field<&R::session_id>("session_id"),
                                          json::field<&R::summary_provider>("summary_provider"),
                                          json::field<&R::model>("model"),
                                          json::field<&R::skip_label_gate>("skip_label_gate").defaulted(),
                                      });
  return record;
}

json::Result<FinalizeRequest> deserialize_finalize_request(const json::Value& value) {
  return json::from_value<FinalizeRequest>(value);
}

std::string session_progress_event(std::string_view session_id) {
  return fmt::format("tavik://session/{}/progress", session_id);
}

std::string stage_update_payload(const StageUpdate& update) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("stage");
  writer.string(update.stage);
  writer.key("progress");
  writer.f32(update.progress);
  writer.key("message");
  if (update.message) {
    writer.string(*update.message);
  } else {
    writer.null();
  }
  writer.end_object();
  // Strings and floats always write; the result holds the text.
  return writer.take_result().value_or("null");
}

void emit_library_changed(UiEvents& events, std::string_view kind, std::string_view session_id) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("kind");
  writer.string(kind);
  writer.key("session_id");
  writer.string(session_id);
  writer.end_object();
  events.emit("library:changed", writer.take_result().value_or("null"));
}

void UiProgressSink::report(const StageUpdate& update) {
  if (update.stage == "summarizing") emit_library_changed(m_events, "updated", m_session_id);
  m_events.emit(session_progress_event(m_session_id), stage_update_payload(update));
}

json::Result<std::string> serialize_finalize_outcome(const FinalizeOutcome& outcome) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("status");
  if (const auto* completed = std::get_if<FinalizeCompleted>(&outcome)) {
    writer.string("completed");
    writer.key("summary");
    if (completed->summary) {
      writer.value(*completed->summary);
    } else {
      writer.null();
    }
  } else {
    const auto& labels = std::get<FinalizeNeedsLabels>(outcome);
    writer.string("needs_labels");
    writer.key("clusters");
    writer.begin_array();
    for (const std::uint32_t id : labels.clusters) writer.u64(id);
    writer.end_array();
  }
  writer.end_object();
  return writer.take_result();
}

}  // namespace tavik::finalize
