/*
 * Puts the page's recording commands on the dispatcher. Each handler keeps the shared host and
 * looks up the recording control or the finalize commands when it is called, answering that the
 * profile is not available if they are missing. The bodies unpack the arguments, call the control
 * and turn its result into a JSON answer or a CommandError. Control commands are registered in any
 * case, finalize commands only where the host has a hook for them at registration.
 */
#include "tavik/shell/recording_handlers.h"

#include "handler_bodies.h"
#include "tavik/finalize/finalize_progress.h"
#include "tavik/json/writer.h"
#include "tavik/recording_control/live_readers.h"
#include "tavik/recording_control/new_recording_details.h"

namespace tavik::shell {

namespace {

using recording_control::FinalizeCommands;
using recording_control::RecordingControl;
using RecordingHostPtr = std::shared_ptr<RecordingCommandHost>;

// A body that needs the recording control of the profile; it holds the
// control for as long as it runs.
template <class Body>
CommandHandler with_control(RecordingHostPtr host, Body body) {
  // The host's control is read at each call, so one set or cleared after registration counts from
  // the next call on. The local shared pointer keeps it alive even if the host drops it while the
  // body runs.
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    const std::shared_ptr<RecordingControl> control = host->control;
    if (!control) return std::unexpected(CommandError::text("the profile is not available"));
    return body(*control, ctx);
  };
}

// For commands that answer with a string: the text becomes a JSON string value, the error is moved
// into the CommandError.
CommandResult quoted_text(std::expected<std::string, foundation::AppError> text) {
  if (!text) return std::unexpected(CommandError(std::move(text.error())));
  return json::Value(std::move(*text));
}

// For commands with nothing to tell: success is an empty JSON value.
CommandResult json_null(std::expected<void, foundation::AppError> done) {
  if (!done) return std::unexpected(CommandError(std::move(done.error())));
  return json::Value();
}

}  // namespace

void register_recording_commands(Dispatcher& dispatcher, std::shared_ptr<RecordingCommandHost> host) {
  // Captures the dispatcher by reference, which is fine for a helper that is used only during this
  // call; the handlers themselves must not rely on it.
  const auto add = [&dispatcher](std::string_view name, CommandHandler handler) {
    dispatcher.register_handler(name, std::move(handler));
  };

  // Async commands run on the task pool, so the recorder's waits and the
  // teardown threads' joins never hold the UI thread.
  add("start_recording", with_control(host, [](RecordingControl& control, CommandContext& ctx) -> CommandResult {
        // A request that can't be read is reported as a bad "req" argument, apart from a failed
        // start, which carries the control's own error.
        auto request = recording_control::read_start_request(ctx.args.object("req"));
        if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
        auto snapshot = control.start(*request);
        if (!snapshot) return std::unexpected(CommandError(std::move(snapshot.error())));
        // The payload is JSON text already; as a json::Value it would reach the page as one quoted
        // string.
        return JsonText{recording_control::snapshot_payload(*snapshot)};
      }));
  add("recording_snapshot", with_control(host, [](RecordingControl& control, CommandContext&) -> CommandResult {
        return JsonText{recording_control::snapshot_payload(control.snapshot())};
      }));
  add("pause_recording",
      with_control(host, [](RecordingControl& control, CommandContext&) { return quoted_text(control.pause()); }));
  add("resume_recording",
      with_control(host, [](RecordingControl& control, CommandContext&) { return quoted_text(control.resume()); }));
  add("stop_recording",
      with_control(host, [](RecordingControl& control, CommandContext&) { return quoted_text(control.stop()); }));
  add("cancel_recording",
      with_control(host, [](RecordingControl& control, CommandContext&) { return json_null(control.cancel()); }));
  add("finish_recording",
      with_control(host, [](RecordingControl& control, CommandContext&) { return json_null(control.finish()); }));
  add("default_recording_title", with_control(host, [](RecordingControl& control, CommandContext&) -> CommandResult {
        return json::Value(recording_control::default_recording_title(control.services().hour12()));
      }));
  // A constant that needs no control, so it also answers without a profile.
  add("reduce_transparency", [](CommandContext&) -> CommandResult { return json::Value(false); });
  add("switch_recording_mic", with_control(host, [](RecordingControl& control, CommandContext& ctx) {
        return json_null(control.switch_mic(ctx.args.u32("sourceId")));
      }));
  add("set_mic_muted", with_control(host, [](RecordingControl& control, CommandContext& ctx) {
        return json_null(control.set_mic_muted(ctx.args.boolean("muted")));
      }));
  add("read_live_transcript", with_control(host, [](RecordingControl& control, CommandContext& ctx) -> CommandResult {
        // A control can exist without a state, and the profile folder below comes from the state.
        if (!control.services().state) return std::unexpected(CommandError::text("the profile is not available"));
        return handler_bodies::answered(recording_control::read_live_transcript(control.services().state->profile_dir(),
                                                                                ctx.args.string("sessionId")));
      }));

  // The counterpart of with_control for finalize commands. The test at call time is needed besides
  // the one at registration, because the handler reads the host again and must not dereference an
  // emptied pointer.
  const auto finalize = [host](auto body) -> CommandHandler {
    return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
      if (!host->finalize) return std::unexpected(CommandError::text("the profile is not available"));
      return body(*host->finalize, ctx);
    };
  };
  // A named object, since the reference below may refer to it until the end of the function.
  const recording_control::FinalizeHooks none;
  const auto& hooks = host->finalize ? host->finalize->hooks() : none;
  // Hooks are looked at once, here: a hook that is unset now leaves its command without a handler,
  // even if it is set later. The same holds for the three tests below.
  if (hooks.resume) {
    add("recording_resume_finalize", finalize([](FinalizeCommands& commands, CommandContext& ctx) -> CommandResult {
          // An unreadable request is refused before the body runs, as the
          // other finalize command refuses it.
          const json::Value& request = ctx.args.object("req");
          // Parsed to check it and to get the session id; resume receives the request as the page
          // sent it, not the parsed form.
          auto read = finalize::deserialize_finalize_request(request);
          if (!read) return std::unexpected(CommandError::invalid_args("req", read.error().to_string()));
          auto outcome = commands.resume(request, read->session_id);
          if (!outcome) return std::unexpected(CommandError(std::move(outcome.error())));
          return JsonText{std::move(*outcome)};
        }));
  }
  if (hooks.read_status) {
    add("read_finalize_status", finalize([](FinalizeCommands& commands, CommandContext& ctx) -> CommandResult {
          return JsonText{commands.read_status(ctx.args.string("sessionId"))};
        }));
  }
  if (hooks.mark_complete) {
    add("mark_session_complete", finalize([](FinalizeCommands& commands, CommandContext& ctx) -> CommandResult {
          commands.mark_complete(ctx.args.string("sessionId"));
          return json::Value();
        }));
  }
  if (hooks.repair) {
    add("repair_session", finalize([](FinalizeCommands& commands, CommandContext& ctx) -> CommandResult {
          auto rebuilt = commands.repair(ctx.args.string("sessionId"));
          if (!rebuilt) return std::unexpected(CommandError(std::move(rebuilt.error())));
          // Braces make the compiler refuse a conversion that could lose part of the count.
          return json::Value(std::uint64_t{*rebuilt});
        }));
  }
}

}  // namespace tavik::shell
