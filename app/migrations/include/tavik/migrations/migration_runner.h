#pragma once
// The migration runner, called by the vault's services each time the vault
// opens and each time its keys change (so at every unlock), never by a
// command. It takes a snapshot of the ledger, runs every pending inline
// step of the set in order on the caller's thread, records each success,
// and hands the background migrations over; it does not wait for them.
// Every outcome is logged under "migrations"; the runner never fails.
//
//   migration {id}: applied                           (INFO)
//   migration {id}: applied ({n} record(s))           (INFO, counting steps)
//   migration {id}: applied but marker write failed: {error}   (WARN)
//   migration {id}: failed (will retry next unlock): {error}   (WARN)
//
// When the ledger exists but cannot be read, only the steps that run at
// every unlock (the sealing pass) run, so that nothing recorded is run
// again or lost.
//
// Thread contract: run() may be called from any thread; runs never
// overlap: a second waits until the first has handed its background jobs
// over.

#include <mutex>

#include "tavik/migrations/migration_set.h"

namespace tavik::migrations {

class MigrationRunner {
 public:
  explicit MigrationRunner(MigrationSet set) : m_set(std::move(set)) {}

  void run(const MigrationContext& context);

 private:
  MigrationSet m_set;
  std::mutex m_run_mutex;
};

}  // namespace tavik::migrations
