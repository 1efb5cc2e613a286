#include "tavik/shell/library_handlers.h"

#include <fmt/format.h>

#include "tavik/library/contact_store.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/markdown_export.h"
#include "tavik/library/note_sessions.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/library/session_notes.h"
#include "tavik/library/session_reading.h"
#include "tavik/library/session_search.h"
#include "tavik/library/tag_store.h"

#include "diarize_wiring.h"
#include "handler_bodies.h"
#include "library_handler_parts.h"

namespace tavik::shell {

namespace {

using foundation::AppError;
using foundation::AppState;
using LibraryHostPtr = std::shared_ptr<LibraryCommandHost>;
using handler_bodies::answered;
using handler_bodies::with_state;

// A request record argument; fields that do not decode are an argument
// rejection, like any other bad argument.
// A body that changed a session: on success the library learns of it.
CommandResult changed(const LibraryHostPtr& host, std::expected<void, AppError> done, std::string_view session_id) {
  if (!done) return std::unexpected(CommandError(std::move(done.error())));
  library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, session_id);
  return json::Value();
}

}  // namespace

void register_library_commands(Dispatcher& dispatcher, std::shared_ptr<LibraryCommandHost> host) {
  const auto add = [&dispatcher](std::string_view name, CommandHandler handler) {
    dispatcher.register_handler(name, std::move(handler));
  };

  // The listing and one session.
  add("list_sessions", with_state(host, [](AppState& state, CommandContext&) {
        return library_task("list sessions", [&] { return answered(library::list_sessions_command(state)); });
      }));
  add("read_session", with_state(host, [host](AppState& state, CommandContext& ctx) {
        const std::string& session_id = ctx.args.string("sessionId");
        const auto standing = host->session_state ? host->session_state(session_id) : std::nullopt;
        return answered(library::read_session_command(state, session_id, standing));
      }));
  add("search_sessions", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = handler_bodies::request_of<library::SearchRequest>(ctx.args, "req");
        if (!request) return std::unexpected(std::move(request.error()));
        return library_task("search", [&] { return answered(library::search_sessions_command(state, *request)); });
      }));

  // Tags.
  add("list_tags",
      with_state(host, [](AppState& state, CommandContext&) { return answered(library::list_tags_command(state)); }));
  add("search_tags", with_state(host, [](AppState& state, CommandContext& ctx) {
        return answered(library::search_tags_command(state, ctx.args.string("query")));
      }));
  add("create_tag", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = handler_bodies::request_of<library::CreateTagRequest>(ctx.args, "req");
        if (!request) return std::unexpected(std::move(request.error()));
        return answered(library::create_tag_command(state, *request));
      }));
  add("update_tag", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = handler_bodies::request_of<library::UpdateTagRequest>(ctx.args, "req");
        if (!request) return std::unexpected(std::move(request.error()));
        return answered(library::update_tag_command(state, *request));
      }));
  add("delete_tag", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        auto reply = library::delete_tag_command(state, ctx.args.string("id"), ctx.args.boolean("force"));
        if (!reply) return std::unexpected(CommandError(std::move(reply.error())));
        // Sessions carried the tag: several of them changed at once.
        if (reply->dangling_session_count != 0) {
          library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, "");
        }
        return JsonText{std::move(reply->json)};
      }));

  // Contacts.
  add("list_contacts", with_state(host, [](AppState& state, CommandContext&) {
        return answered(library::list_contacts_command(state.profile_dir()));
      }));

  // Session meta and notes.
  add("session_meta_get", with_state(host, [](AppState& state, CommandContext& ctx) {
        return answered(library::session_meta_get(state, ctx.args.string("sessionId")));
      }));
  add("session_meta_update", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = handler_bodies::request_of<library::SessionMetaUpdate>(ctx.args, "req");
        if (!request) return std::unexpected(std::move(request.error()));
        return changed(host, library::session_meta_update(state, *request), request->session_id);
      }));
  add("session_assign_tags", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& session_id = ctx.args.string("sessionId");
        return changed(host, library::assign_session_tags(state, session_id, ctx.args.string_list("tagIds")),
                       session_id);
      }));
  add("session_notes_load", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto text = library::session_notes_load(state, ctx.args.string("sessionId"));
        if (!text) return std::unexpected(CommandError(std::move(text.error())));
        return json::Value(std::move(*text));
      }));
  add("session_export_md", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& session_id = ctx.args.string("sessionId");
        return library_task("export", [&]() -> CommandResult {
          auto doc = library::export_session_markdown(state, session_id);
          if (!doc) return std::unexpected(CommandError(std::move(doc.error())));
          return json::Value(std::move(*doc));
        });
      }));

  // A session written by hand. The new folder changes the sessions
  // folder, which the listing notices without an event.
  add("create_note_session", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto request = handler_bodies::request_of<library::CreateNoteRequest>(ctx.args, "req");
        if (!request) return std::unexpected(std::move(request.error()));
        auto id = library::create_note_session(state, *request);
        if (!id) return std::unexpected(CommandError(std::move(id.error())));
        return json::Value(std::move(*id));
      }));
  add("session_notes_save", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& session_id = ctx.args.string("sessionId");
        return changed(host, library::session_notes_save(state, session_id, ctx.args.string("markdown")), session_id);
      }));

  register_playback_commands(dispatcher, host);
  register_change_commands(dispatcher, host);
  register_file_commands(dispatcher, host);
  register_speaker_commands(dispatcher, host);
  register_voiceprint_commands(dispatcher, host);
  register_diarize_commands(dispatcher, host);
}

}  // namespace tavik::shell
