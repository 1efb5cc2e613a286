#pragma once
// The process-wide lock between the stores into a staged session's folder
// and the removal of staged folders. An import that finishes (or a
// refusal, a tombstone, an unpairing) removes a session's folder while the
// phone may be uploading into it again: a store that made the folder and
// then found it gone would fail its request. Stores hold the lock shared,
// from making the folders until the file is in place, so they run side by
// side; a removal holds it alone, so it comes wholly before or after each
// store. Private to the inbox.
//
// Thread contract: any thread. A store takes no other lock while it holds
// it; a removal takes it last, after the import record lock and the
// session folder lock when it holds those.

#include <shared_mutex>

namespace tavik::sync {

std::shared_mutex& staged_folder_lock();

}  // namespace tavik::sync
