/*
 * Keeps handshakes that await their next step in a bounded list, ordered by arrival. New entries
 * go to the back and evictions come from the front, so position alone tells age. There is no lock
 * here; the caller must serialize access.
 */
#include "tavik/sync/pending_handshakes.h"

#include <algorithm>
#include <cassert>

namespace tavik::sync {

// The list must not be empty. Ownership of the entry, secret included, passes to the caller.
PendingHandshake drop_oldest_pending_handshake(PendingHandshakes& pending) {
  assert(!pending.empty());
  PendingHandshake oldest = std::move(pending.front());
  pending.erase(pending.begin());
  return oldest;
}

void push_pending_handshake(PendingHandshakes& pending, PendingHandshake entry) {
  pending.push_back(std::move(entry));
}

// At the limit the oldest handshake gives way to the new one, and its secret is wiped before the
// entry is dropped.
void start_pending_handshake(PendingHandshakes& pending, PendingHandshake entry) {
  if (pending.size() >= MAX_PENDING_HANDSHAKES) {
    PendingHandshake evicted = drop_oldest_pending_handshake(pending);
    evicted.secret.wipe();
  }
  push_pending_handshake(pending, std::move(entry));
}

// Removes what it returns, so a second call for the same session finds nothing and a handshake can
// be used only once.
std::optional<PendingHandshake> take_pending_handshake(PendingHandshakes& pending, std::string_view session_id) {
  const auto found = std::find_if(pending.begin(), pending.end(),
                                   [session_id](const PendingHandshake& entry) { return entry.session_id == session_id; });
  if (found == pending.end()) return std::nullopt;
  PendingHandshake entry = std::move(*found);
  pending.erase(found);
  return entry;
}

// The pointer looks into the list and is good only until the list next changes.
const PendingHandshake* find_pending_handshake(const PendingHandshakes& pending, std::string_view session_id) {
  const auto found = std::find_if(pending.begin(), pending.end(),
                                  [session_id](const PendingHandshake& entry) { return entry.session_id == session_id; });
  return found == pending.end() ? nullptr : &*found;
}

void remove_pending_handshake(PendingHandshakes& pending, std::string_view session_id) {
  std::erase_if(pending, [session_id](const PendingHandshake& entry) { return entry.session_id == session_id; });
}

}  // namespace tavik::sync
