#pragma once
// The process-wide lock around the import records (imported markers) of
// the inbox: a finished import writes its record and clears the staged
// session under it, and the hello reply reads records and missing audio
// under it, so neither sees the other half done.
//
// Thread contract: any thread; not re-entrant; taken after the session
// folder lock when both are held.

#include <mutex>

namespace tavik::sync {

std::mutex& import_record_lock();

}  // namespace tavik::sync
