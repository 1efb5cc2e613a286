/*
 * Goes through the migration table in order and starts what the ledger does not list yet. Inline
 * steps run here one after another and are recorded as each succeeds, while background jobs are
 * handed to the context's background object with the ledger path and their id. A step that fails
 * is logged and the walk goes on with the next entry.
 */
#include "tavik/migrations/migration_runner.h"

#include <algorithm>
#include <exception>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/migrations/ledger.h"
#include "tavik/migrations/migration_ids.h"

namespace tavik::migrations {

namespace {

bool recorded(const std::vector<std::string>& snapshot, std::string_view id) {
  return std::find(snapshot.begin(), snapshot.end(), id) != snapshot.end();
}

// An operation never throws past the runner, whose caller is the vault.
StepResult run_guarded_step(const InlineMigration& operation, const MigrationContext& context) {
  try {
    return operation(context);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("the step ended abnormally: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("the step ended abnormally"));
  }
}

// The id is written after the step has succeeded. If that write fails, the step runs again next
// time, so an inline step has to bear being repeated on data it has already changed.
void run_inline(const InlineMigration& operation, const MigrationContext& context, const std::string& id) {
  const StepResult result = run_guarded_step(operation, context);
  if (!result) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration {}: failed (will retry next unlock): {}", id, result.error());
    return;
  }
  // A step that counts what it changed says so before it is recorded.
  if (result->records)
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "migration {}: applied ({} record(s))", id, *result->records);
  if (auto marked = write_migrations_file(context.ledger, id); !marked) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration {}: applied but marker write failed: {}", id, marked.error());
    return;
  }
  if (!result->records) TAVIK_LOG_INFO(log_target::MIGRATIONS, "migration {}: applied", id);
}

}  // namespace

void MigrationRunner::run(const MigrationContext& context) {
  const std::lock_guard lock(m_run_mutex);
  auto snapshot = load_applied_migrations(context.profile);
  if (!snapshot) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migrations: the ledger cannot be read ({}); only the sealing pass runs",
                   snapshot.error());
  }
  // Taken once for the whole walk: an id recorded during this run is not seen by the checks below.
  const std::vector<std::string> applied = snapshot.value_or(std::vector<std::string>{});

  for (const MigrationEntry& entry : migration_order()) {
    // Without a readable ledger it is unknown what has been applied, so entries that depend on the
    // record are left out.
    if (!snapshot && !entry.every_run) continue;
    // A machine entry is recorded once per host, so a profile used on two computers gets two ids
    // for it.
    const std::string id = entry.scope == MigrationScope::Machine ? ids::per_machine_id(entry.name, context.host)
                                                                  : std::string(entry.name);
    if (!entry.every_run && recorded(applied, id)) continue;
    if (entry.kind == MigrationKind::Inline) {
      if (const InlineMigration* operation = m_set.inline_migration(entry.name)) run_inline(*operation, context, id);
      continue;
    }
    // A needed migration that finishes during this run does not count yet; the entry waits for a
    // later run.
    if (!entry.needs_recorded.empty() && !recorded(applied, entry.needs_recorded)) continue;
    const BackgroundMigration* job = m_set.background_migration(entry.name);
    // A name with no job set is passed over without being recorded, so it stays open.
    if (job == nullptr || context.background == nullptr) continue;
    context.background->spawn(context.ledger, id, (*job)(context), entry.every_run);
  }
}

}  // namespace tavik::migrations
