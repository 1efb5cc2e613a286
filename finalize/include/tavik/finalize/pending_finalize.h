#pragma once
// The pending-finalize map: between the stop of a recording and the end of
// the finalize of its session, the stopped recording's pin on the session
// folder's cached key is parked here, so the session's files stay readable
// and writable even while no content key is held. An entry keeps its pin
// alive until a finalize of the session has run or the process ends; an
// orphan scan asks whether one is there (that session is no orphan).
//
// Thread contract: any thread. The map's lock is held for one insert,
// removal or lookup only; pins are released after it is let go.

#include <cstddef>
#include <string_view>

#include "tavik/sealfile/key_store.h"

namespace tavik::finalize {

// Parks the pin for the session id. A pin already parked for that id is
// released and the new one takes its place.
void register_pending_finalize(std::string_view session_id, sealfile::SessionKeyPin pin);

// Removes the session id's entry, if any, and releases its pin. Called by
// the release of a running finalize of that session, whatever its result.
void remove_pending_finalize(std::string_view session_id);

// Whether the stopped recording of this session waits for its finalize.
bool is_pending_finalize(std::string_view session_id);

// Entries now in the map (for diagnostics and tests).
std::size_t pending_finalize_count();

}  // namespace tavik::finalize
