/*
 * Turns the arguments of one tool call into a stored session, then tells the rest of the
 * application, first by a library event and then by the optional workflow hook, and folds failures
 * to read or import into an error outcome.
 */
#include <string>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/library/library_events.h"
#include "tavik/library/note_sessions.h"
#include "tavik/mcp/mcp_tools.h"

namespace tavik::mcp {

ToolOutcome mcp_import_session(const McpToolContext& context, const json::Value& arguments) {
  json::Result<library::ImportSessionRequest> request = library::read_import_session_request(arguments);
  if (!request) return {.is_error = true, .text = "bad import_session arguments: " + request.error().to_string()};
  auto id = library::import_session(*context.state, *request);
  if (!id) return {.is_error = true, .text = foundation::display_app_error(id.error())};
  // Sent only once the import has succeeded, and before the workflows are queued, so a queueing
  // failure cannot keep listeners from hearing of the new session.
  library::emit_library_changed(context.emit, library::LibraryChangeKind::Added, *id);
  if (context.on_imported) {
    // The workflows of an import run later, on their engine; a failure to
    // queue them does not undo the import.
    if (auto queued = context.on_imported(*id); !queued) {
      TAVIK_LOG_WARN(log_target::TOOLS, "workflow dispatch (imported {}): {}", *id, queued.error());
    }
  } else {
    TAVIK_LOG_DEBUG(log_target::TOOLS, "imported {}: no workflow queue is wired", *id);
  }
  return {.is_error = false, .text = "imported session " + *id};
}

}  // namespace tavik::mcp
