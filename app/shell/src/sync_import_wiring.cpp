/*
 * Packs library, compression and assistant calls into closures for the import worker, with their
 * errors turned into plain text. make_sync_import_worker comes first; wire_import_hooks then
 * points the sync server's routes at that worker. The closures copy shared pointers and paths out
 * of the wiring, so the wiring itself may go once both calls have returned. The sync identity is
 * loaded when a closure needs it rather than kept from the start.
 */
#include "sync_import_wiring.h"

#include <ctime>

#include "workflow_handlers.h"
#include "tavik/assistants/session_chapters.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/compress/meeting_export.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_app.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_events.h"
#include "tavik/library/library_rows.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/import/import_readiness.h"
#include "tavik/sync/merge/phone_records.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using Opening = std::function<std::expected<sync::IdentityX25519Secret, std::string>()>;

// Builds a function that loads the identity at each call and returns just its X25519 secret. The
// closure stores no key, and a load that fails comes back as display text.
Opening opening_of(const SyncImportWiring& wiring) {
  return [state = wiring.state, vault = wiring.vault]() -> std::expected<sync::IdentityX25519Secret, std::string> {
    auto identity = sync::load_sync_identity(state->profile_dir(), *vault);
    if (!identity) return std::unexpected(foundation::display_app_error(identity.error()));
    return sync::identity_x25519_secret(*identity);
  };
}

sync::FinishingSteps finishing_steps(const SyncImportWiring& wiring) {
  using Done = std::expected<void, std::string>;
  sync::FinishingSteps steps;
  steps.export_audio = [](const std::filesystem::path& folder,
                          const recording::SessionManifest& manifest) -> std::expected<std::uint64_t, std::string> {
    auto size = compress::export_meeting_opus(folder, manifest, sync::MEETING_OPUS_KBPS);
    if (!size) return std::unexpected(size.error().to_string());
    return *size;
  };
  if (wiring.finalize) {
    // The closure holds the application by shared pointer because dedup_session works on its
    // context, which has to live as long as the step can run.
    steps.dedup = [app = wiring.finalize](std::string_view session) -> Done {
      auto counts = finalize::dedup_session(app->context, session);
      if (!counts) return std::unexpected(counts.error().display());
      return {};
    };
  }
  steps.rerender = [state = wiring.state](std::string_view session) -> Done {
    auto rendered = editing::rerender_after_speaker_change(state->profile_dir(), session);
    if (!rendered) return std::unexpected(foundation::display_app_error(rendered.error()));
    return {};
  };
  const assistants::AiEnv env{.state = wiring.state, .vault = wiring.vault, .builtin = wiring.builtin};
  steps.summarize = [env](std::string_view session) -> Done {
    // The session only: the configured provider, model and prompt apply.
    assistants::SummarizeRequest request;
    request.session_id = std::string(session);
    auto summary = assistants::summarize_session_files(env, request);
    if (!summary) return std::unexpected(foundation::display_app_error(summary.error()));
    return {};
  };
  steps.chapters = [env](std::string_view session) -> std::expected<sync::ChaptersDone, std::string> {
    assistants::ChaptersRequest request;
    request.session_id = std::string(session);
    auto outcome = assistants::extract_session_chapters_body(env, request);
    if (!outcome) return std::unexpected(foundation::display_app_error(outcome.error()));
    // A skipped extraction is still a success here: the flag and reason travel with the count, and
    // a missing reason becomes empty text. Only a failed call gives an error.
    return sync::ChaptersDone{
        .count = outcome->chapters.size(), .skipped = outcome->skipped, .reason = outcome->reason.value_or("")};
  };
  return steps;
}

}  // namespace

std::unique_ptr<sync::SyncImportWorker> make_sync_import_worker(const SyncImportWiring& wiring) {
  // A null return means there is no import worker, so callers test for it before wiring the hooks.
  if (!wiring.state || !wiring.vault) return nullptr;
  const std::filesystem::path profile = wiring.state->profile_dir();
  sync::SyncImportServices services;
  services.inbox_root = sync::inbox_root(profile);
  services.sessions_folder = foundation::sessions_path(profile);
  services.opening = opening_of(wiring);
  services.device_names = [profile, vault = wiring.vault] {
    std::map<std::string, std::string> names;
    // An identity that cannot be loaded yields an empty map, not an error. A display_name wins:
    // name "Phone" with display_name "Work phone" is listed as "Work phone", and without one as
    // "Phone".
    if (auto identity = sync::load_sync_identity(profile, *vault)) {
      for (const sync::PairedPhone& phone : identity->paired) {
        names[phone.device_id] = phone.display_name.value_or(phone.name);
      }
    }
    return names;
  };
  services.apply_records = [profile, vault = wiring.vault, notify = wiring.notify_phone](
                               std::string_view device, const sync::IdentityX25519Secret& opening) {
    const bool merged = sync::apply_phone_records(profile, *vault, sync::inbox_root(profile), device, opening,
                                                  static_cast<std::int64_t>(std::time(nullptr)));
    if (merged && notify) notify(device);
    return merged;
  };
  // The library's listing is told before the page, as for every change.
  services.emit = [emit = wiring.emit](std::string_view event, std::string payload) {
    // The library is notified even when no emit function was given; in that case the event counts
    // as delivered and the payload is dropped.
    if (event == library::LIBRARY_CHANGED_EVENT) library::notify_library_changed();
    return emit ? emit(event, std::move(payload)) : std::expected<void, std::string>{};
  };
  services.finishing = finishing_steps(wiring);
  services.on_imported = imported_workflow_trigger(profile);
  return std::make_unique<sync::SyncImportWorker>(std::move(services));
}

void wire_import_hooks(sync::SyncRouteHooks& routes, sync::SyncImportWorker& worker, const SyncImportWiring& wiring) {
  // The hook keeps a reference, so the worker must outlive the routes that hold it. What start
  // returns is dropped, so the route learns nothing from it.
  routes.start_import = [&worker](std::string_view device) { (void)worker.start(device); };
  routes.staged_progress = [root = sync::inbox_root(wiring.state->profile_dir()), opening = opening_of(wiring)](
                               std::string_view device, std::string_view session)
      -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    auto secret = opening();
    // A failed identity load reads as no progress known, not as zero progress.
    if (!secret) return std::nullopt;
    return sync::receiving_progress({root, std::string(device), std::string(session), *secret});
  };
}

}  // namespace tavik::shell
