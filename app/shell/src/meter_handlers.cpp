/*
 * Connects the dispatcher to two groups of commands that share no object. The meter commands work
 * on one set of meters, owned jointly by their handlers and the caller. The speech-level commands
 * keep nothing between calls here: each takes the profile folder from the state when it runs and
 * passes it to a function with the call's arguments. Failures of calibration and override travel
 * back as command errors.
 */
#include "meter_handlers.h"

#include "tavik/recording_control/speech_level_commands.h"

namespace tavik::shell {

std::shared_ptr<recording_control::MicMeters> register_meter_commands(Dispatcher& dispatcher,
                                                                      std::shared_ptr<foundation::AppState> state,
                                                                      recording_control::EventSink emit,
                                                                      recording_control::NamedEventSink emit_named,
                                                                      commands::SourceLister list_sources) {
  recording_control::MicMeterServices services;
  services.emit = std::move(emit);
  services.emit_named = std::move(emit_named);
  // Without a lister the services keep the one they were built with.
  if (list_sources) services.list_sources = list_sources;
  auto meters = std::make_shared<recording_control::MicMeters>(std::move(services));
  dispatcher.register_handler("start_mic_meter", [meters](CommandContext& ctx) -> CommandResult {
    meters->start(ctx.args.string("requestId"), ctx.args.u32("sourceId"));
    return json::Value();
  });
  dispatcher.register_handler("stop_mic_meter", [meters](CommandContext& ctx) -> CommandResult {
    // A stop passes only the request id, not the source.
    meters->stop(ctx.args.string("requestId"));
    return json::Value();
  });

  // Wraps a body so that it runs only with a state. The check and the folder lookup happen at each
  // call, not at registration, so the handlers can be registered without a profile.
  const auto with_profile = [state](auto body) -> CommandHandler {
    return [state, body = std::move(body)](CommandContext& ctx) -> CommandResult {
      if (!state) return std::unexpected(CommandError::text("the profile is not available"));
      return body(state->profile_dir(), ctx);
    };
  };
  auto calibration = recording_control::live_calibration_services();
  // Must come before the registration below, which copies these services into its handler.
  if (list_sources) calibration.list_sources = list_sources;
  // The calibration's capture blocks for its length: the dispatcher runs
  // this asynchronous command on the task pool, off the UI thread.
  dispatcher.register_handler(
      "calibrate_speech_level",
      with_profile([calibration](const std::filesystem::path& profile, CommandContext& ctx) -> CommandResult {
        auto done = recording_control::calibrate_speech_level(profile, ctx.args.u32("sourceId"),
                                                              ctx.args.string("device"), calibration);
        if (!done) return std::unexpected(CommandError(std::move(done.error())));
        return json::Value();
      }));
  dispatcher.register_handler("speech_levels_list",
                              with_profile([](const std::filesystem::path& profile, CommandContext&) -> CommandResult {
                                return JsonText{recording_control::speech_levels_list(profile)};
                              }));
  dispatcher.register_handler(
      "speech_level_set_override",
      with_profile([](const std::filesystem::path& profile, CommandContext& ctx) -> CommandResult {
        auto done =
            recording_control::speech_level_set_override(profile, ctx.args.string("device"), ctx.args.opt_f64("dbfs"));
        if (!done) return std::unexpected(CommandError(std::move(done.error())));
        return json::Value();
      }));
  // The same object the two meter handlers captured, so what the caller does to it affects the
  // meters they started.
  return meters;
}

}  // namespace tavik::shell
