/*
 * Assembles the set of migration steps once and leaves behind a hook that runs them. The standard
 * set comes first, two sync steps are then put into their slots, and the finished set moves into a
 * runner that the hook shares. Each run builds a new context from the profile folder, so paths are
 * worked out when the hook is called. The background object is created in every case and is shared
 * by the hook and the caller.
 */
#include "migrations_wiring.h"

#include <fmt/format.h>

#include "tavik/foundation/machine.h"
#include "tavik/foundation/profile.h"
#include "tavik/migrations/ledger.h"
#include "tavik/migrations/migration_ids.h"
#include "tavik/migrations/migration_runner.h"
#include "tavik/migrations/standard_migrations.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/inbox/inbox_passes.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::shell {

std::shared_ptr<migrations::BackgroundMigrations> wire_migrations(vault::VaultHost& host,
                                                                  commands::SourceLister list_sources) {
  auto background = std::make_shared<migrations::BackgroundMigrations>();
  // A hook that is already set wins. In that case, or without an application state or a vault, the
  // caller gets a background object that nothing here will run.
  if (!host.hooks.run_migrations && host.app && host.vault) {
    migrations::SealPassHooks seal_hooks;
    seal_hooks.seal_staged_inbox_files = [](const std::filesystem::path& inbox) {
      return sync::seal_staged_inbox_files(inbox);
    };
    seal_hooks.remove_cut_short_imports = [](const std::filesystem::path& sessions, std::uint64_t min_age_seconds) {
      (void)sync::remove_cut_short_imports(sessions, min_age_seconds);
    };
    migrations::MigrationSet set = migrations::standard_migrations(
        {.list_sources = std::move(list_sources), .seal_hooks = std::move(seal_hooks), .upgrade_voiceprint = vault::migrate_legacy_vectors});
    // The sync inbox's steps: markers and refusals into their device's
    // folder first, then the retired record folders out.
    set.set_inline(migrations::ids::INBOX_BY_DEVICE,
                   [](const migrations::MigrationContext& c) -> migrations::StepResult {
                     // The value returned on success goes into the step's result; an error becomes
                     // display text, which is the form a step reports.
                     auto moved = sync::relink_imported_sessions(c.inbox, c.sessions);
                     if (!moved) return std::unexpected(foundation::display_app_error(moved.error()));
                     return migrations::Applied{*moved};
                   });
    set.set_inline(migrations::ids::INBOX_RECORDS,
                   [](const migrations::MigrationContext& c) -> migrations::StepResult {
                     // This error is a bare text, so it is wrapped as an I/O error first to read
                     // like the other step's.
                     if (auto dropped = sync::drop_legacy_record_folders(c.inbox); !dropped) {
                       return std::unexpected(foundation::display_app_error(foundation::AppError::io(dropped.error())));
                     }
                     return migrations::Applied{};
                   });
    // Every other slot is filled by standard_migrations; the voice samples
    // take the voiceprint store's upgrade given above.
    auto runner = std::make_shared<migrations::MigrationRunner>(std::move(set));
    // The hook owns all it uses, so it does not depend on the host reference after this function
    // returns. The context takes the background object as a bare pointer, which this capture keeps
    // valid during the run.
    host.hooks.run_migrations = [runner, background, app = host.app,
                                 vault = host.vault](vault::SealProgressReporter report) {
      const std::filesystem::path& profile = app->profile_dir();
      runner->run(migrations::MigrationContext{
          .app = app,
          .vault = vault,
          .profile = profile,
          .sessions = foundation::sessions_path(profile),
          .inbox = profile / fmt::format("sync.{}.inbox", foundation::machine_id()),
          .ledger = migrations::ledger_path(profile),
          .host = migrations::ids::migration_host_name(),
          .background = background.get(),
          .report_progress = std::move(report),
      });
    };
  }
  return background;
}

}  // namespace tavik::shell
