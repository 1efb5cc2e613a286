#pragma once
// The three values of every finalize run: the request that says which
// session to finish and how, the sink to which the run reports each stage
// change, and the outcome it ends with.
//
// Thread contract: values are plain; a sink is called on the finalize
// worker's thread, its reports of one run in stage order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/finalize/ui_events.h"
#include "tavik/json/json.h"
#include "tavik/providers_http/provider_kind.h"

namespace tavik::finalize {

// The argument "req" of the finalize commands (recording_finalize_and_summarize
// and recording_resume_finalize); orphan recovery builds one in code.
struct FinalizeRequest {
  std::string session_id;
  // The provider and model for the summary and chapters; none names none.
  std::optional<providers_http::ProviderKind> summary_provider;
  std::optional<std::string> model;
  bool skip_label_gate = false;  // run past the wait for unlabelled speakers
  bool operator==(const FinalizeRequest&) const = default;
};

// "struct FinalizeRequest (with 4 elements)": `session_id` required, the
// provider and the model none when absent or null (in the array form the
// first three elements must be there), `skip_label_gate` false when absent;
// unknown keys are ignored.
const json::Record<FinalizeRequest>& json_record(json::Tag<FinalizeRequest>);

// Reads the commands' argument from its parsed value: the provider name is
// matched exactly ("unknown variant `Ollama`, expected one of `groq`, ...").
// The error carries no position; the command rejects the call with it
// before its body runs.
json::Result<FinalizeRequest> deserialize_finalize_request(const json::Value& value);

// One stage change as a sink receives it.
struct StageUpdate {
  std::string stage;
  std::optional<std::string> message;
  float progress = 0.0f;  // 0 to 1
  bool operator==(const StageUpdate&) const = default;
};

class FinalizeProgressSink {
 public:
  virtual ~FinalizeProgressSink() = default;
  // Never fails; a failed emission is dropped.
  virtual void report(const StageUpdate& update) = 0;
};

// "tavik://session/{id}/progress".
std::string session_progress_event(std::string_view session_id);
// The progress payload {stage, progress, message}, message null when absent.
std::string stage_update_payload(const StageUpdate& update);

// A finalize launched from the page: at "summarizing" first "library:changed"
// {kind "updated", session_id}, then at every stage the progress event.
class UiProgressSink final : public FinalizeProgressSink {
 public:
  UiProgressSink(UiEvents& events, std::string session_id) : m_events(events), m_session_id(std::move(session_id)) {}
  void report(const StageUpdate& update) override;

 private:
  UiEvents& m_events;
  std::string m_session_id;
};

// Orphan recovery: nothing reaches the page.
class SilentProgressSink final : public FinalizeProgressSink {
 public:
  void report(const StageUpdate&) override {}
};

// "library:changed" with {"kind", "session_id"}.
void emit_library_changed(UiEvents& events, std::string_view kind, std::string_view session_id);

// The end of a run that reached the end of the tail; the session's summary
// as the summary commands show it, when the tail made one.
struct FinalizeCompleted {
  std::optional<json::Value> summary;
  bool operator==(const FinalizeCompleted&) const = default;
};
// The run stopped at the label gate: the clusters without a label, in the
// order the gate received them.
struct FinalizeNeedsLabels {
  std::vector<std::uint32_t> clusters;
  bool operator==(const FinalizeNeedsLabels&) const = default;
};
using FinalizeOutcome = std::variant<FinalizeCompleted, FinalizeNeedsLabels>;

// {"status":"completed","summary":…|null} or
// {"status":"needs_labels","clusters":[…]}.
json::Result<std::string> serialize_finalize_outcome(const FinalizeOutcome& outcome);

}  // namespace tavik::finalize
