/*
 * Answers small page commands that open a link or the logs folder, report model status or give a
 * firewall hint. Each returns JSON text, with the literal null where there is nothing to report,
 * or a config error whose message names the failed step.
 */
#include "tavik/commands/app_commands.h"

#include "tavik/base/utf8.h"
#include "tavik/commands/status_records.h"
#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/platform/desktop_open.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::commands {

using foundation::AppError;

Answer open_external_command(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(AppError::config("only http(s) URLs may be opened"));
  }
  if (auto opened = platform::desktop_open(url); !opened) {
    return std::unexpected(AppError::config("open browser: " + opened.error()));
  }
  return std::string("null");
}

Answer open_logs_dir_command(const std::filesystem::path& profile) {
  const std::filesystem::path logs = foundation::logs_path(profile);
  // Created first, so opening also works in a profile that has no logs folder yet.
  if (auto created = syncsafe::syncsafe_create_dir_all(logs); !created) {
    return std::unexpected(AppError::config("create logs dir: " + created.error().to_string()));
  }
  // The same text is opened and returned, so the page shows the path that was handed to the
  // desktop.
  const std::string text = base::utf8_lossy(logs.native());
  if (auto opened = platform::desktop_open(text); !opened) {
    return std::unexpected(AppError::config("open logs dir: " + opened.error()));
  }
  return answer_json(json::write(text));
}

Answer voice_model_status_command() {
  return answer_json(serialize_voice_model_status(voice_model_status_body(voiceprints::voiceprint_model_dir())));
}

Answer embedding_model_status_command() {
  // Shares the voice model's serializer, so both answers have one shape.
  return answer_json(serialize_voice_model_status(embedding_model_status_body(embeddings::embeddings_model_dir())));
}

namespace {

struct FirewallHint {
  std::string command;
};

const json::Record<FirewallHint>& json_record(json::Tag<FirewallHint>) {
  static const json::Record<FirewallHint> record("FirewallHint", {json::field<&FirewallHint::command>("command")});
  return record;
}

}  // namespace

Answer linux_firewall_hint_command(const std::optional<std::string>& open_command) {
  // No command means no hint, which is a null answer and not an error.
  if (!open_command) return std::string("null");
  auto text = json::write(FirewallHint{*open_command});
  if (!text) return std::unexpected(AppError::config("firewall hint: " + text.error().to_string()));
  return std::move(*text);
}

}  // namespace tavik::commands
