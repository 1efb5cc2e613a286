/*
 * Announces a library change: it first empties the listing cache through notify_library_changed,
 * then hands the sender a small JSON payload with the kind and the session id. The lower-case
 * names go into the payload, the capitalised ones into the log. A failed send is logged and not
 * reported to the caller.
 */
#include "tavik/library/library_events.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/writer.h"
#include "tavik/library/library_rows.h"

namespace tavik::library {

namespace {}

std::string_view library_change_kind_name(LibraryChangeKind kind) {
  switch (kind) {
    case LibraryChangeKind::Added: return "added";
    case LibraryChangeKind::Updated: return "updated";
    case LibraryChangeKind::Finalized: return "finalized";
    case LibraryChangeKind::Deleted: return "deleted";
  }
  return "updated";
}

std::string_view library_change_kind_log_name(LibraryChangeKind kind) {
  switch (kind) {
    case LibraryChangeKind::Added: return "Added";
    case LibraryChangeKind::Updated: return "Updated";
    case LibraryChangeKind::Finalized: return "Finalized";
    case LibraryChangeKind::Deleted: return "Deleted";
  }
  return "Updated";
}

std::string library_changed_payload(LibraryChangeKind kind, std::string_view session_id) {
  std::string payload = R"({"kind":)";
  json::append_escaped(payload, library_change_kind_name(kind));
  payload += R"(,"session_id":)";
  json::append_escaped(payload, session_id);
  payload += '}';
  return payload;
}

void emit_library_changed(const EventSender& send, LibraryChangeKind kind, std::string_view session_id) {
  // Comes before the send, so that a receiver that lists the sessions in answer to the event does
  // not get the rows cached before the change.
  notify_library_changed();
  // Starts as a failure, so an empty sender ends in the same warning as a failed send.
  std::expected<void, std::string> sent = std::unexpected(std::string("no event sender"));
  if (send) sent = send(LIBRARY_CHANGED_EVENT, library_changed_payload(kind, session_id));
  if (!sent) {
    TAVIK_LOG_WARN(log_target::LIBRARY_EVENTS, "emit library:changed ({}, {}): {}", library_change_kind_log_name(kind),
                   session_id, sent.error());
  }
}

}  // namespace tavik::library
