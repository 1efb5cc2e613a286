#include "tavik/shell/app_handlers.h"

#include "tavik/commands/bootstrap_commands.h"
#include "tavik/commands/css_themes.h"
#include "tavik/commands/first_run.h"

namespace tavik::shell {

namespace {

using commands::Answer;
using Host = std::shared_ptr<AppCommandHost>;

CommandResult answered(Answer answer) {
  if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
  return JsonText{std::move(*answer)};
}

// A body that needs the profile's application state.
template <class Body>
CommandHandler with_state(Host host, Body body) {
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    if (!host->state) return std::unexpected(CommandError::text("the profile is not available"));
    return body(*host->state, ctx);
  };
}

}  // namespace

void register_app_commands(Dispatcher& dispatcher, std::shared_ptr<AppCommandHost> host) {
  using foundation::AppState;
  const auto add = [&dispatcher](std::string_view name, CommandHandler handler) {
    dispatcher.register_handler(name, std::move(handler));
  };

  // Settings.
  add("read_settings", with_state(host, [](AppState& state, CommandContext&) {
        return answered(commands::read_settings_command(state));
      }));
  add("update_settings", with_state(host, [](AppState& state, CommandContext& ctx) -> CommandResult {
        auto patch = commands::read_settings_patch(ctx.args.object("patch"));
        if (!patch) return std::unexpected(CommandError::invalid_args("patch", patch.error().to_string()));
        return answered(commands::update_settings_command(state, *patch));
      }));
  add("machine_settings", with_state(host, [host](AppState& state, CommandContext&) {
        return answered(commands::machine_settings_command(state, host->list_sources));
      }));
  add("update_machine_settings", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        auto patch = commands::read_machine_patch(ctx.args.object("patch"));
        if (!patch) return std::unexpected(CommandError::invalid_args("patch", patch.error().to_string()));
        return answered(
            commands::update_machine_settings_command(state, *patch, host->list_sources, host->machine_settings));
      }));
  add("list_audio_sources", [host](CommandContext&) -> CommandResult {
    return answered(commands::list_audio_sources_command(host->list_sources));
  });
  add("list_css_themes", with_state(host, [](AppState& state, CommandContext&) {
        return answered(commands::list_css_themes_command(state.profile_dir()));
      }));
  add("read_css_theme", with_state(host, [](AppState& state, CommandContext& ctx) {
        return answered(commands::read_css_theme_command(state.profile_dir(), ctx.args.string("name")));
      }));

  // Where the profile lives.
  add("bootstrap_status", [](CommandContext&) { return answered(commands::bootstrap_status_command()); });
  add("bootstrap_set", [host](CommandContext& ctx) {
    return answered(commands::bootstrap_set_command(*host->picks, ctx.args.string("profileDir")));
  });
  add("env_profile_dir", [](CommandContext&) { return answered(commands::env_profile_dir_command()); });
  add("open_profile_dir", with_state(host, [](AppState& state, CommandContext&) {
        return answered(commands::open_profile_dir_command(state.profile_dir()));
      }));

  // First-run records and onboarding.
  add("eula_status", [](CommandContext&) { return answered(commands::eula_status_command()); });
  add("consent_status", [](CommandContext&) { return answered(commands::consent_status_command()); });
  add("accept_eula", [](CommandContext&) { return answered(commands::accept_eula_command()); });
  add("accept_consent", [](CommandContext&) { return answered(commands::accept_consent_command()); });
  add("onboarding_finish", [](CommandContext&) { return answered(commands::onboarding_finish_command()); });
  add("onboarding_plan", with_state(host, [host](AppState& state, CommandContext&) {
        return answered(commands::onboarding_plan_command(state, host->onboarding));
      }));
  add("onboarding_apply", with_state(host, [host](AppState& state, CommandContext&) {
        return answered(commands::onboarding_apply_command(state, host->onboarding));
      }));
}

}  // namespace tavik::shell
