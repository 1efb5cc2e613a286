#pragma once
// The migrations in the application: the runner the vault's services call
// at every unlock and every change of the held keys, the sealing progress
// the encryption status reads, and the background migrations, which the
// application owns: its exit asks them to stop, and it joins them before
// the event hub they report to goes.
//
//   m_migrations = wire_migrations(host, list_sources);   // before the vault services exist
//
// Thread contract: wire at assembly, on the main thread.

#include <memory>

#include "tavik/commands/settings_commands.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {

// Fills the host's run_migrations hook (unless one is set); returns the
// background migrations it runs.
std::shared_ptr<migrations::BackgroundMigrations> wire_migrations(vault::VaultHost& host,
                                                                  commands::SourceLister list_sources);

}  // namespace tavik::shell
