// The speaker clusters of one session on the dispatcher: the listing, the
// three edits, each followed by transcript.md rendered again with the
// current names and "library:changed" "updated", and a cluster's sample
// caption and clip.

#include "handler_bodies.h"
#include "library_handler_parts.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/editing/speaker_samples.h"

namespace tavik::shell {

using foundation::AppError;
using foundation::AppState;
using handler_bodies::with_state;

namespace {

// After an edit that succeeded: the Markdown transcript follows the new
// names (a failure to render it does not undo the edit), and the library
// hears of it.
template <class Answer>
CommandResult after_edit(const std::shared_ptr<LibraryCommandHost>& host, const AppState& state,
                         std::string_view session_id, std::expected<Answer, AppError> edited) {
  // A failed edit leaves before the render and the event, so listeners are not told of a change
  // that was not made.
  if (!edited) return std::unexpected(CommandError(std::move(edited.error())));
  (void)editing::rerender_after_speaker_change(state.profile_dir(), session_id);
  // Sent after the render, so a listener that reads the transcript on this event finds the new
  // names if the render worked.
  library::emit_library_changed(host->emit, library::LibraryChangeKind::Updated, session_id);
  // An edit without a value answers JSON null. The choice has to be made at compile time: with a
  // void Answer there is nothing in `edited` to build a json::Value from, so the other branch must
  // not be instantiated.
  if constexpr (std::is_void_v<Answer>) {
    return json::Value();
  } else {
    return json::Value(*edited);
  }
}

}  // namespace

// The handlers outlive this call, so those that need the host capture the shared pointer by value.
// The edits need it for the emit in after_edit; the listing and the samples change nothing and
// send no event.
void register_speaker_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host) {
  dispatcher.register_handler("list_session_speakers", with_state(host, [](AppState& state, CommandContext& ctx) {
                                // A plain read: it skips after_edit, so listing the speakers
                                // neither renders the transcript nor signals the library.
                                return handler_bodies::answered(
                                    editing::list_session_speakers(state.profile_dir(), ctx.args.string("sessionId")));
                              }));
  dispatcher.register_handler(
      "add_session_speaker", with_state(host, [host](AppState& state, CommandContext& ctx) {
        const std::string& session_id = ctx.args.string("sessionId");
        // The edit is an argument of after_edit, so it has finished before the render and the
        // event begin. Email and voiceprint are optional arguments; the display name is read as a
        // required one.
        return after_edit(host, state, session_id,
                          editing::add_session_speaker(state.profile_dir(), session_id, ctx.args.string("displayName"),
                                                       ctx.args.opt_string("email"),
                                                       ctx.args.opt_string("voiceprintId")));
      }));
  dispatcher.register_handler(
      "set_session_speaker_label", with_state(host, [host](AppState& state, CommandContext& ctx) {
        const std::string& session_id = ctx.args.string("sessionId");
        // The cluster is chosen by its unsigned number within the session, and the same session id
        // goes to the edit and to the event, so both concern one session.
        return after_edit(host, state, session_id,
                          editing::set_session_speaker_label(state.profile_dir(), session_id, ctx.args.u32("clusterId"),
                                                             ctx.args.string("displayName"),
                                                             ctx.args.opt_string("email")));
      }));
  dispatcher.register_handler(
      "remove_speaker_cluster", with_state(host, [host](AppState& state, CommandContext& ctx) {
        const std::string& session_id = ctx.args.string("sessionId");
        // Removal takes the same path as the other edits, so the transcript is rendered again
        // without the caller asking for it.
        return after_edit(host, state, session_id,
                          editing::remove_speaker_cluster(state.profile_dir(), session_id, ctx.args.u32("clusterId")));
      }));
  dispatcher.register_handler(
      "session_speaker_sample_text", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        // The body captures the state and the context by reference, so it may run only while this
        // handler is still on the stack. Its result is the handler's own answer.
        return library_task("sample text", [&]() -> CommandResult {
          auto text = editing::speaker_sample_text(state.profile_dir(), ctx.args.string("sessionId"),
                                                   ctx.args.u32("clusterId"));
          // An error from the lookup becomes the command's error; the text is read only after this
          // check.
          if (!text) return std::unexpected(CommandError(std::move(text.error())));
          return json::Value(std::move(*text));
        });
      }));
  dispatcher.register_handler(
      "session_speaker_sample_audio_bytes",
      with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        return library_task("sample", [&]() -> CommandResult {
          auto wav = editing::speaker_sample_audio_wav(state.profile_dir(), ctx.args.string("sessionId"),
                                                       ctx.args.u32("clusterId"));
          if (!wav) return std::unexpected(CommandError(std::move(wav.error())));
          // The clip goes back as raw bytes, not as a JSON value, so the caller must read this
          // command's answer differently from the caption's.
          return BinaryBody{std::move(*wav)};
        });
      }));
}

}  // namespace tavik::shell
