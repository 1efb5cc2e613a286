/*
 * Binds command names to handlers on a dispatcher; most handlers read their arguments from the
 * context, call a function in `commands` and turn its result into an answer or an error. The
 * handlers that need shared objects capture one host by shared pointer, so the host lives as long
 * as any of them does. Small wrappers add the common preconditions: a profile, a vault object, or
 * the conversion of exceptions into errors. Folder commands are linked through the host's record
 * of picks: picking a folder stores it under a purpose, and probing, switching, moving and first
 * setup are handed that record along with the path they receive. A successful switch or move ends
 * in a restart request.
 */
#include "tavik/shell/app_handlers.h"

#include "tavik/base/utf8.h"
#include "tavik/commands/answer.h"
#include "tavik/commands/app_commands.h"
#include "tavik/commands/bootstrap_commands.h"
#include "tavik/commands/css_themes.h"
#include "tavik/commands/first_run.h"
#include "tavik/commands/profile_move.h"
#include "tavik/commands/status_records.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/live_names/live_names_registry.h"
#include "tavik/providers_local/streaming_diarizer.h"
#include "tavik/sync/discovery/firewall_hint.h"
#include "tavik/vault/vault_state.h"

#include "handler_bodies.h"

namespace tavik::shell {

namespace {

using commands::Answer;
using AppHostPtr = std::shared_ptr<AppCommandHost>;

using handler_bodies::answered;
using handler_bodies::with_state;

// A body that needs the profile and its vault.
template <class Body>
CommandHandler with_vault(AppHostPtr host, Body body) {
  // State and vault are tested on each call rather than at registration, so handlers may be
  // registered before either exists. Only the presence of the vault object is tested here; a
  // locked vault still reaches the body. The lambda is not mutable, so `body` has to be callable
  // as const.
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    if (!host->state || !host->vault) return std::unexpected(CommandError::text("the profile is not available"));
    return body(*host->state, *host->vault, ctx);
  };
}

// A body that runs as a task of its own: a failure that escapes it is the
// command's error, `prefix` followed by what went wrong, instead of a
// worker that dies without an answer.
template <class Body>
CommandHandler as_task(std::string prefix, bool io, Body body) {
  // No thread is started here: the body runs on whichever thread calls the handler. An error the
  // body returns passes through unchanged, without the prefix; only a thrown std::exception is
  // converted, and anything thrown that does not derive from it still escapes.
  return [prefix = std::move(prefix), io, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    try {
      return body(ctx);
    } catch (const std::exception& e) {
      // With the prefix "update task failed: " and an exception whose text is "timeout", the
      // caller gets "update task failed: timeout". The prefix has to bring its own separator,
      // since nothing is inserted between the two parts. `io` selects only the kind of error, not
      // its text.
      const std::string text = prefix + e.what();
      return std::unexpected(CommandError(io ? foundation::AppError::io(text) : foundation::AppError::config(text)));
    }
  };
}

// A missing vault counts as closed, so callers can answer "vault locked" for both cases and need
// no null check of their own.
bool vault_open(const AppCommandHost& host) { return host.vault && vault::vault_is_unlocked(*host.vault); }

}  // namespace

namespace {

// Choosing, probing, switching and moving the profile folder.
void register_profile_commands(Dispatcher& dispatcher, const AppHostPtr& host) {
  using foundation::AppError;
  using foundation::AppState;
  dispatcher.register_handler(
      "pick_directory", as_task("pick task failed: ", false, [host](CommandContext& ctx) -> CommandResult {
        const std::string& purpose = ctx.args.string("purpose");
        // An unknown purpose is refused before the picker is called, so no folder can be recorded
        // under a purpose the other commands do not know.
        if (auto known = commands::check_pick_purpose(purpose); !known)
          return std::unexpected(CommandError(known.error()));
        // Choosing a new profile or one to switch to works without an open vault. Every other
        // accepted purpose needs it, so a purpose added later requires an open vault unless it is
        // also excepted here.
        const bool needs_vault = purpose != commands::PICK_PROFILE_NEW && purpose != commands::PICK_PROFILE_SWITCH;
        if (needs_vault && !vault_open(*host)) return std::unexpected(CommandError(AppError::vault_locked()));
        auto chosen = host->pick_folder();
        if (!chosen) return std::unexpected(CommandError(AppError::config("pick task failed: " + chosen.error())));
        // The result has two layers: the outer one fails when the picker itself fails, the inner
        // one is empty when no folder came back. The empty case is a normal answer, JSON null, and
        // leaves the recorded picks as they were.
        if (!*chosen) return JsonText{"null"};
        // The same resolved path is both recorded and sent back, so the path that a later command
        // passes in can be compared with the record. Recording the raw choice instead could make
        // the two differ, for example when it runs through a symbolic link.
        const std::filesystem::path folder = commands::canonical_or_same(**chosen);
        host->picks->record_folder(purpose, folder);
        return answered(commands::answer_json(json::write(base::utf8_lossy(folder.native()))));
      }));
  dispatcher.register_handler(
      "probe_profile_dir", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        const std::string& path = ctx.args.string("path");
        // The path comes from the caller, so it is checked against the picks made for switching
        // before the probe looks at it. A folder picked for another purpose is checked under the
        // switch purpose all the same.
        if (auto picked = commands::verify_picked_folder(*host->picks, commands::PICK_PROFILE_SWITCH, path); !picked) {
          return std::unexpected(CommandError(picked.error()));
        }
        auto probe = commands::probe_profile_dir_body(state.profile_dir(), path);
        if (!probe) return std::unexpected(CommandError(probe.error()));
        return answered(commands::answer_json(json::write(*probe)));
      }));
  dispatcher.register_handler(
      "switch_profile", with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
        // Whether a recording is active is read at the time of the call and handed to the body
        // together with the picks, so the body has what it needs to refuse the switch.
        auto switched = commands::switch_profile_body(state.profile_dir(), *host->picks, ctx.args.string("path"),
                                                      host->recording_active());
        if (!switched) return std::unexpected(CommandError(switched.error()));
        // Reached only when the switch succeeded; on an error the handler has already returned and
        // the application keeps running on its current profile.
        host->restart({});
        return JsonText{"null"};
      }));
  dispatcher.register_handler("move_profile",
                              as_task("move profile task failed: ", false,
                                      with_state(host, [host](AppState& state, CommandContext& ctx) -> CommandResult {
                                        // This test comes before the writers are read and the move
                                        // begins, so a locked or missing vault ends the command
                                        // with nothing touched. The task wrapper is the outermost
                                        // one, so exceptions thrown in the state wrapper or in
                                        // this body become a "move profile task failed: " error.
                                        if (!vault_open(*host))
                                          return std::unexpected(CommandError(AppError::vault_locked()));
                                        const std::filesystem::path current = state.profile_dir();
                                        // A snapshot taken once, just before the move is called.
                                        // Recording state comes from the host, while finalizing is
                                        // asked of the finalize module, which can be busy when no
                                        // recording is active.
                                        const commands::ProfileWriters writers{
                                            .recording = host->recording_active(),
                                            .finalizing = finalize::any_finalize_running(),
                                        };
                                        auto moved = commands::move_profile_task(
                                            current, *host->picks, ctx.args.string("newPath"), writers,
                                            [host](const commands::MoveProgress& progress) {
                                              // Progress is optional: if the value cannot be
                                              // serialized or no emitter is set, this update is
                                              // dropped and the move carries on.
                                              auto payload = json::to_value(progress);
                                              if (payload && host->emit)
                                                host->emit(commands::MOVE_PROGRESS_EVENT, *payload);
                                            });
                                        if (!moved) return std::unexpected(CommandError(moved.error()));
                                        // The old folder stays as it was; the user deletes it when they choose.
                                        host->restart({});
                                        return JsonText{"null"};
                                      })));
}

// The application's own commands: links, the log folder, updates, AI jobs,
// the MCP server and the voiceprint models.
void register_application_commands(Dispatcher& dispatcher, const AppHostPtr& host) {
  using foundation::AppState;
  dispatcher.register_handler("open_external", [](CommandContext& ctx) {
    return answered(commands::open_external_command(ctx.args.string("url")));
  });
  dispatcher.register_handler("open_logs_dir", with_state(host, [](AppState& state, CommandContext&) {
                                return answered(commands::open_logs_dir_command(state.profile_dir()));
                              }));
  dispatcher.register_handler("check_for_update", as_task("update task failed: ", false, [host](CommandContext&) {
                                return answered(commands::check_for_update_command(host->update));
                              }));
  dispatcher.register_handler(
      "ai_jobs_list", [host](CommandContext&) { return answered(commands::ai_jobs_list_command(*host->ai_jobs)); });
  // The three MCP commands that take the vault share a wrapper that checks only that it exists, so
  // `vault_open` is not consulted and a locked vault is passed on to them.
  dispatcher.register_handler("mcp_status",
                              with_vault(host, [host](AppState& state, vault::VaultState& vault, CommandContext&) {
                                return answered(commands::mcp_status_command(state, vault, host->mcp));
                              }));
  dispatcher.register_handler("mcp_apply",
                              with_vault(host, [host](AppState& state, vault::VaultState& vault, CommandContext&) {
                                return answered(commands::mcp_apply_command(state, vault, host->mcp));
                              }));
  dispatcher.register_handler("mcp_regenerate_token",
                              with_vault(host, [host](AppState& state, vault::VaultState& vault, CommandContext&) {
                                return answered(commands::mcp_regenerate_token_command(state, vault, host->mcp));
                              }));
  dispatcher.register_handler("mcp_port_available", [host](CommandContext& ctx) -> CommandResult {
    const std::uint16_t port = ctx.args.u16("port");
    // The probe is an optional hook. When it is not set, the short circuit answers false, so the
    // port is reported as not available rather than an empty function being called.
    return json::Value(host->mcp.port_available && host->mcp.port_available(port));
  });
  dispatcher.register_handler("voice_model_status",
                              [](CommandContext&) { return answered(commands::voice_model_status_command()); });
  dispatcher.register_handler("embedding_model_status",
                              [](CommandContext&) { return answered(commands::embedding_model_status_command()); });
  dispatcher.register_handler("live_names_model_status", [](CommandContext&) -> CommandResult {
    // No public copy of the streaming diarizer exists: the page says so
    // where live speaker names are chosen.
    const std::filesystem::path folder = live_names::nemotron3_diar_dir();
    // File presence is checked anew on every call, so files added to the folder while the
    // application runs show up in the next status.
    return answered(commands::answer_json(commands::serialize_voice_model_status(
        commands::diarizer_model_status_body(folder, providers_local::diarizer_files_present(folder)))));
  });
  dispatcher.register_handler("linux_firewall_hint",
                              [](CommandContext&) {
                                // Reads the firewall's state only; the user runs the command.
                                return answered(commands::linux_firewall_hint_command(sync::firewall_open_command()));
                              });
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
        // A patch that cannot be read is reported as an invalid `patch` argument, and the handler
        // returns before the update command runs, so the settings stay unchanged.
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
  // Listing sources uses only the host's hook, so it is registered without the state wrapper and
  // does not depend on a profile.
  add("list_audio_sources", as_task("audio enum task failed: ", false, [host](CommandContext&) {
        return answered(commands::list_audio_sources_command(host->list_sources));
      }));
  add("list_css_themes", with_state(host, [](AppState& state, CommandContext&) {
        return answered(commands::list_css_themes_command(state.profile_dir()));
      }));
  add("read_css_theme", with_state(host, [](AppState& state, CommandContext& ctx) {
        return answered(commands::read_css_theme_command(state.profile_dir(), ctx.args.string("name")));
      }));

  // Where the profile lives.
  add("bootstrap_status", [](CommandContext&) { return answered(commands::bootstrap_status_command()); });
  // Takes the picks but no state, so it can run before a profile has been set up.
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
  // Both onboarding commands pass true for `io`, so an escaped exception becomes an I/O error,
  // unlike the other wrapped commands, which report a configuration error. A text of "disk full"
  // gives "onboarding plan task join: disk full".
  add("onboarding_plan",
      as_task("onboarding plan task join: ", true, with_state(host, [host](AppState& state, CommandContext&) {
                return answered(commands::onboarding_plan_command(state, host->onboarding));
              })));
  add("onboarding_apply",
      as_task("onboarding apply task join: ", true, with_state(host, [host](AppState& state, CommandContext&) {
                return answered(commands::onboarding_apply_command(state, host->onboarding));
              })));

  register_profile_commands(dispatcher, host);
  register_application_commands(dispatcher, host);
}

}  // namespace tavik::shell
