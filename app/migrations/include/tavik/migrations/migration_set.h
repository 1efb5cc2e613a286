#pragma once
// What a run of the migrations does, in its fixed order: the one-shot
// table, the per-machine settings steps, the sync inbox steps, then the
// hand-over of the background migrations. The order and the ids are fixed
// (migration_order()); the operations are slots filled at assembly, each
// by the subsystem that owns the data it changes:
//
//   MigrationSet set = standard_migrations(services);      // this library's own
//   set.set_inline(ids::INBOX_BY_DEVICE, op);               // a later subsystem's
//   set.set_background(ids::SEAL_SESSIONS, job_maker);
//
// A slot left empty skips its step: nothing runs, nothing is logged and
// the id stays unrecorded, so the step runs once its operation exists.
//
// Thread contract: fill on one thread before the runner uses the set; the
// runner then only reads it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/vault/content_key_hooks.h"
#include "tavik/vault/vault_state.h"

namespace tavik::migrations {

// What every operation of one run is given.
struct MigrationContext {
  std::shared_ptr<foundation::AppState> app;
  std::shared_ptr<vault::VaultState> vault;
  std::filesystem::path profile;
  std::filesystem::path sessions;  // <profile>/sessions
  std::filesystem::path inbox;     // this machine's sync inbox folder
  std::filesystem::path ledger;    // <profile>/migrations.json
  std::string host;                // the raw host name of the per-machine ids
  // Runs the background jobs; outlives every job it runs.
  BackgroundMigrations* background = nullptr;
  // Announces the sealing pass's progress ("encryption:progress").
  std::function<void(vault::SealProgress)> report_progress;
};

// A successful inline step; `records` is logged when the step counts them.
struct Applied {
  std::optional<std::uint64_t> records;
};
// The error side is the text the log shows.
using StepResult = std::expected<Applied, std::string>;
using InlineMigration = std::function<StepResult(const MigrationContext&)>;
// Builds the job to hand over, with everything it needs captured.
using BackgroundMigration = std::function<BackgroundMigrations::Job(const MigrationContext&)>;

// The step results of the two error types the operations return: an
// AppError as it displays, a plain I/O error as its own text.
StepResult step_result(const std::expected<void, foundation::AppError>& result);
StepResult step_result(const base::IoResult<void>& result);

enum class MigrationScope : std::uint8_t { Profile, Machine };
enum class MigrationKind : std::uint8_t { Inline, Background };

struct MigrationEntry {
  std::string_view name;  // the id, or for a per-machine one its prefix
  MigrationScope scope = MigrationScope::Profile;
  MigrationKind kind = MigrationKind::Inline;
  // A background migration that only starts once this id is recorded.
  std::string_view needs_recorded;
  // Started at every run whatever the ledger says, with the re-run flag.
  bool every_run = false;
};

// Every migration in the order of a run.
std::span<const MigrationEntry> migration_order();

class MigrationSet {
 public:
  // Fills the slot of an entry of that kind; false for any other name.
  bool set_inline(std::string_view name, InlineMigration operation);
  bool set_background(std::string_view name, BackgroundMigration job);

  // The filled slot, or null.
  const InlineMigration* inline_migration(std::string_view name) const;
  const BackgroundMigration* background_migration(std::string_view name) const;

 private:
  std::map<std::string, InlineMigration, std::less<>> m_inline;
  std::map<std::string, BackgroundMigration, std::less<>> m_background;
};

}  // namespace tavik::migrations
