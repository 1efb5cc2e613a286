// The enrolled voices on the dispatcher: list, delete, rename, the detach
// of one session cluster from its voice and the enrolment of one as a
// voice, each of the last two followed by transcript.md rendered again and
// "library:changed" "updated"; and the rematch of every session.

#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "tavik/editing/speaker_clusters.h"
#include "voiceprint_bodies.h"
#include "voiceprint_enrolment.h"
#include "voiceprint_matching.h"

namespace tavik::shell {

using foundation::AppError;
using foundation::AppState;
using handler_bodies::with_state;

namespace {

using LibraryHostPtr = std::shared_ptr<LibraryCommandHost>;

CommandResult answered_text(VoiceprintAnswer answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return JsonText{std::move(*answer)};
}

// A body that needs the open vault; an application without one answers
// as a locked vault does.
template <class Body>
CommandHandler with_voiceprint_vault(const LibraryHostPtr& host, Body body) {
  return with_state(host, [host, body = std::move(body)](AppState& state, CommandContext& ctx) -> CommandResult {
    if (!host->vault) return std::unexpected(CommandError(AppError::vault_locked()));
    return body(state, *host->vault, ctx);
  });
}

}  // namespace

void register_voiceprint_commands(Dispatcher& dispatcher, const LibraryHostPtr& host) {
  dispatcher.register_handler("list_voiceprints",
                              with_voiceprint_vault(host, [](AppState&, vault::VaultState& vault, CommandContext&) {
                                return answered_text(list_voiceprints_body(vault));
                              }));
  dispatcher.register_handler(
      "delete_voiceprint",
      with_voiceprint_vault(host, [](AppState& state, vault::VaultState& vault, CommandContext& ctx) {
        return answered_text(delete_voiceprint_body(state.profile_dir(), vault, ctx.args.string("id")));
      }));
  dispatcher.register_handler(
      "rename_voiceprint",
      with_voiceprint_vault(host, [](AppState& state, vault::VaultState& vault, CommandContext& ctx) -> CommandResult {
        auto request = json::from_value<VoiceprintRenameRequest>(ctx.args.object("req"));
        if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
        return answered_text(rename_voiceprint_body(state.profile_dir(), vault, *request));
      }));
  dispatcher.register_handler(
      "detach_speaker_voiceprint",
      with_voiceprint_vault(
          host, [host](AppState& state, vault::VaultState& vault, CommandContext& ctx) -> CommandResult {
            const std::string& session_id = ctx.args.string("sessionId");
            auto detached =
                detach_speaker_voiceprint_body(state.profile_dir(), vault, session_id, ctx.args.u32("clusterId"));
            if (!detached) return std::unexpected(CommandError(std::move(detached.error())));
            // The Markdown follows the speakers; a failed render undoes nothing.
            (void)editing::rerender_after_speaker_change(state.profile_dir(), session_id);
            library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, session_id);
            return JsonText{std::move(*detached)};
          }));
  dispatcher.register_handler(
      "enroll_voiceprint_from_speaker",
      with_voiceprint_vault(
          host, [host](AppState& state, vault::VaultState& vault, CommandContext& ctx) -> CommandResult {
            auto request = json::from_value<EnrollFromSpeakerRequest>(ctx.args.object("req"));
            if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
            return library_task("enroll", [&]() -> CommandResult {
              bool session_changed = false;
              auto enrolled = enroll_voiceprint_from_speaker_body(state, vault, *request, session_changed);
              // Once the session took the label the page must see it, even when
              // a later step (the session meta) failed.
              if (enrolled || session_changed) {
                (void)editing::rerender_after_speaker_change(state.profile_dir(), request->session_id);
                library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, request->session_id);
              }
              if (!enrolled) return std::unexpected(CommandError(std::move(enrolled.error())));
              return JsonText{enroll_result_json(*enrolled)};
            });
          }));
  dispatcher.register_handler("rematch_all_sessions",
                              with_voiceprint_vault(host, [](AppState& state, vault::VaultState& vault,
                                                             CommandContext&) {
                                return library_task("rematch-all", [&]() -> CommandResult {
                                  return JsonText{
                                      rematch_summary_json(rematch_all_sessions_body(state.profile_dir(), vault))};
                                });
                              }));
}

}  // namespace tavik::shell
