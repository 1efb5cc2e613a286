/*
 * Builds the webhook body for a session from the files in its folder and posts it to a stored
 * integration. The manifest has to be readable and valid, while the summary, notes and transcript
 * are optional and become null when they can't be used. The names of the texts really included
 * travel with the body, so that a history entry can state what was sent. Recording comes after the
 * post, and a failure to record does not change the result the caller gets.
 */
#include "tavik/integrations/webhooks/webhook_push.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/commands/webhook_attendee.h"
#include "tavik/foundation/profile.h"
#include "tavik/integrations/webhooks/integration_store.h"
#include "tavik/json/json.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/recording/manifest_probe.h"
#include "tavik/sealfile/session_files.h"
#include "unix_clock.h"

namespace tavik::integrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;

// The parts of manifest.json a webhook body carries.
struct PushManifest {
  std::string session_id;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::string> title;
  std::string meeting_id;
  std::vector<std::string> tag_ids;
  std::vector<commands::Att> attendees;
  std::vector<recording::ChunkRow> chunks;  // index and whole seconds
};

// Only session_id and created_at_unix_seconds have no default, so a manifest lacking either is
// rejected, while the other fields may be absent. The record is built on the first call and shared
// by later ones.
const json::Record<PushManifest>& json_record(json::Tag<PushManifest>) {
  static const json::Record<PushManifest> record(
      "PushManifest", {
                          json::field<&PushManifest::session_id>("session_id"),
                          json::field<&PushManifest::created_at_unix_seconds>("created_at_unix_seconds"),
                          json::field<&PushManifest::title>("title").defaulted(),
                          json::field<&PushManifest::meeting_id>("meeting_id").defaulted(),
                          json::field<&PushManifest::tag_ids>("tag_ids").defaulted(),
                          json::field<&PushManifest::attendees>("attendees").defaulted(),
                          json::field<&PushManifest::chunks>("chunks").defaulted(),
                      });
  return record;
}

// The text of a selected file, or null (off, unreadable, not UTF-8, blank).
json::Value read_payload_text(const fs::path& folder, std::vector<std::string>& sent, bool selected,
                              std::string_view name, std::string_view file) {
  // An unselected text is not even read from disk, and its name stays out of `sent`.
  if (!selected) return json::Value();
  auto text = sealfile::read_session_file_text(folder / file);
  if (!text || base::is_unicode_blank(*text)) return json::Value();
  // The name is added only once the text is known to be usable, so `sent` matches the non-null
  // fields of the body. With all three selected and a blank notes.md, it holds summary and
  // transcript, and `notes` is null.
  sent.emplace_back(name);
  return json::Value(std::move(*text));
}

}  // namespace

// A manifest that can't be read gives an io error and one that can't be parsed a config error.
// Trouble with the three text files does not fail the build.
std::expected<WebhookPayload, AppError> build_webhook_payload(const fs::path& folder,
                                                              const vault::PayloadSelection& selection) {
  auto bytes = sealfile::read_session_file_text(folder / "manifest.json");
  if (!bytes) return std::unexpected(AppError::io(bytes.error().to_string()));
  auto manifest = json::read<PushManifest>(*bytes);
  if (!manifest) return std::unexpected(AppError::config(manifest.error().to_string()));
  const std::uint64_t duration = recording::chunk_rows_seconds(manifest->chunks);
  json::Array attendees;
  for (const commands::Att& attendee : manifest->attendees) {
    attendees.emplace_back(json::Object{{"display_name", json::Value(attendee.display_name)}, {"role", attendee.role}});
  }
  json::Array tags;
  for (const std::string& tag : manifest->tag_ids) tags.emplace_back(tag);
  // A duration of 0 and a missing title go out as null, but their keys are still present.
  // push_session_to_integration looks up "title" and "id" in this object, so renaming them here
  // means changing it there too.
  json::Object meeting{
      {"attendees", json::Value(std::move(attendees))},
      {"duration_seconds", duration == 0 ? json::Value() : json::Value(duration)},
      {"id", json::Value(manifest->meeting_id)},
      {"session_id", json::Value(manifest->session_id)},
      {"started_at_unix_seconds", json::Value(manifest->created_at_unix_seconds)},
      {"tag_ids", json::Value(std::move(tags))},
      {"title", manifest->title ? json::Value(*manifest->title) : json::Value()},
  };
  WebhookPayload payload;
  // These three calls fix the order in payloads_sent as summary, notes, transcript. Moving them
  // into the object below, which lists notes first, would change that order.
  json::Value summary = read_payload_text(folder, payload.payloads_sent, selection.summary, "summary", "summary.md");
  json::Value notes = read_payload_text(folder, payload.payloads_sent, selection.notes, "notes", "notes.md");
  json::Value transcript =
      read_payload_text(folder, payload.payloads_sent, selection.transcript, "transcript", "transcript.md");
  payload.body = json::Value(json::Object{
      {"meeting", json::Value(std::move(meeting))},
      {"notes", std::move(notes)},
      {"source", json::Value("tavik")},
      {"summary", std::move(summary)},
      {"transcript", std::move(transcript)},
  });
  return payload;
}

// Looks up the integration, checks the folder and builds the payload before anything is sent. A
// failure in one of these returns early and leaves no history entry, even with record_history set.
std::expected<void, AppError> push_session_to_integration(const foundation::AppState& state, vault::VaultState& vault,
                                                          std::string_view session_id,
                                                          std::string_view integration_id, bool record_history,
                                                          const WebhookOptions& options) {
  const vault::Integration integration = TRY(find_integration(vault, integration_id));
  const fs::path folder = foundation::session_dir(state.profile_dir(), session_id);
  std::error_code error;
  // The overload taking an error code doesn't throw, so a folder that can't be examined is
  // reported as a missing session.
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  const WebhookPayload payload = TRY(build_webhook_payload(folder, integration.payloads));
  const vault::Webhook& webhook = std::get<vault::Webhook>(integration.kind);
  auto posted = webhook_http_client(webhook.url, webhook.auth, payload.body, options);
  // Only a delivered payload marks the session as sent. The result is dropped because the post
  // can't be taken back, and a bookkeeping error must not make it look as if it had failed.
  if (posted) (void)library::record_sent_integration(state, session_id, integration.id);
  // Failed posts are entered too, with the error text in the status. Workflow steps pass false
  // here, and their outcome goes into the workflow run record instead.
  if (record_history) {
    const json::Object& meeting = payload.body.as_object().at("meeting").as_object();
    const json::Value& title = meeting.at("title");
    commands::HistoryEntry entry{
        .at_unix_seconds = unix_now(),
        .session_id = std::string(session_id),
        .meeting_id = meeting.at("id").as_string(),
        .meeting_title = title.is_string() ? std::optional<std::string>(title.as_string()) : std::nullopt,
        .integration_id = integration.id,
        .integration_name = integration.name,
        .kind = "webhook",
        .payloads_sent = payload.payloads_sent,
        .status = posted ? std::string("ok") : "error: " + foundation::display_app_error(posted.error()),
    };
    (void)commands::append_integration_history(state.profile_dir(), entry);
  }
  // The caller gets the outcome of the post itself, whatever became of the two records.
  return posted;
}

}  // namespace tavik::integrations
