/*
 * Binds named vault commands to a dispatcher: a handler takes the arguments from the call, invokes
 * one method of the vault command object and turns the outcome into JSON text or a command error.
 * The command object is fetched through the supplied function when a command runs, not at
 * registration, and a null pointer gives an error answer. One shared wrapper does this for the
 * commands that only pass arguments on; set_provider is registered by itself because it can reject
 * an argument first.
 */
#include "tavik/shell/vault_handlers.h"

#include "tavik/foundation/settings_enums.h"
#include "tavik/vault/vault_commands.h"

namespace tavik::shell {

namespace {

using Body = std::function<vault::VaultAnswer(vault::VaultCommands&, const CommandArgs&)>;

// The success text is already JSON and is moved through unchanged; only the error is rewrapped for
// the dispatcher.
CommandResult answer(vault::VaultAnswer result) {
  if (!result) return std::unexpected(CommandError(std::move(result.error())));
  return JsonText{std::move(*result)};
}

}  // namespace

void register_vault_commands(Dispatcher& dispatcher, std::function<vault::VaultCommands*()> commands) {
  // The reference captures serve only while registration runs. The handler made inside outlives
  // this function, so it holds its own copy of `commands` and owns the body.
  const auto add = [&dispatcher, &commands](std::string_view name, Body body) {
    dispatcher.register_handler(name, [commands, body = std::move(body)](CommandContext& ctx) -> CommandResult {
      vault::VaultCommands* vault = commands();
      if (vault == nullptr) return std::unexpected(CommandError::text("the vault is not available"));
      return answer(body(*vault, ctx.args));
    });
  };
  using C = vault::VaultCommands;
  using A = const CommandArgs&;
  add("vault_status", [](C& c, A) { return c.vault_status(); });
  add("vault_kind", [](C& c, A) { return c.vault_kind(); });
  add("vault_trust", [](C& c, A) { return c.vault_trust(); });
  add("recovery_words_acknowledge", [](C& c, A) { return c.recovery_words_acknowledge(); });
  add("list_providers", [](C& c, A) { return c.list_providers(); });
  add("unlock_vault", [](C& c, A args) { return c.unlock_vault(args.string("passphrase")); });
  add("lock_vault", [](C& c, A) { return c.lock_vault(); });
  add("reset_vault", [](C& c, A) { return c.reset_vault(); });
  add("init_vault_machine_mode", [](C& c, A) { return c.init_vault_machine_mode(); });
  // Either passphrase may be absent, and the absence is passed on for the vault command to
  // interpret.
  add("switch_vault_mode", [](C& c, A args) {
    return c.switch_vault_mode(args.opt_string("newPassphrase"), args.opt_string("currentPassphrase"));
  });
  add("change_vault_passphrase", [](C& c, A args) {
    return c.change_vault_passphrase(args.string("oldPassphrase"), args.string("newPassphrase"));
  });
  add("recovery_words_show", [](C& c, A args) { return c.recovery_words_show(args.string("passphrase")); });
  add("recovery_words_restore", [](C& c, A args) { return c.recovery_words_restore(args.string("words")); });
  add("content_key_start_new", [](C& c, A) { return c.content_key_start_new(); });
  add("encryption_status", [](C& c, A) { return c.encryption_status(); });

  // set_provider reads a record argument, whose decoding failure is an
  // argument rejection rather than an AppError.
  dispatcher.register_handler("set_provider", [commands](CommandContext& ctx) -> CommandResult {
    // Both arguments are checked before the vault is fetched, so an unknown provider is reported
    // as such even when no vault is available.
    const auto kind = foundation::provider_kind_from_name(ctx.args.string("provider"));
    if (!kind) return std::unexpected(CommandError::invalid_args("provider", "unknown provider"));
    auto config = vault::read_provider_config_argument(ctx.args.object("config"));
    if (!config) return std::unexpected(CommandError::invalid_args("config", config.error()));
    vault::VaultCommands* vault = commands();
    if (vault == nullptr) return std::unexpected(CommandError::text("the vault is not available"));
    return answer(vault->set_provider(*kind, *config));
  });
}

}  // namespace tavik::shell
