/*
 * Answers the vault commands with JSON text. A method fetches the profile, app state or vault
 * state through the services' host, lets a function of the vault namespace do the work, and passes
 * its error on through TRY; commands with nothing to report answer null. Services follow the
 * vault: they start once it has been opened and stop when it is locked or reset. Where a guard is
 * made here, it is confined to a block or lambda so that it is released before the services are
 * called.
 */
#include "tavik/vault/vault_commands.h"

#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/json/writer.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/machine_secret.h"
#include "tavik/vault/recovery_commands.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_change_journal.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_mode_change.h"

namespace tavik::vault {

namespace {

// The bare JSON literal; string_answer("null") would give a quoted string instead.
std::string null_answer() { return "null"; }

std::string string_answer(std::string_view text) {
  json::Writer writer(json::Style::Compact);
  writer.string(text);
  return writer.take_text();
}

// The words leave their SecretText here: the returned text holds them readable, in order, and must
// stay out of logs.
std::string words_answer(const RecoveryWords& words) {
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (const SecretText& word : words) writer.string(word.reveal());
  writer.end_array();
  return writer.take_text();
}

template <class T>
VaultAnswer record_answer(const T& value) {
  auto text = json::write(value, json::Style::Compact);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace

// These three look the host up on every call, and need one whose app and vault are set.
const std::filesystem::path& VaultCommands::profile() const { return m_services->host().app->profile_dir(); }
foundation::AppState& VaultCommands::app() const { return *m_services->host().app; }
VaultState& VaultCommands::vault() const { return *m_services->host().vault; }

VaultAnswer VaultCommands::vault_status() {
  // The namespace must be spelled out here and in the calls below: inside the class the plain name
  // finds the member function, which hides the free one.
  const VaultStatus status = vault::vault_status(profile(), vault());
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("vault_exists");
  writer.boolean(status.vault_exists);
  writer.key("unlocked");
  writer.boolean(status.unlocked);
  writer.end_object();
  return writer.take_text();
}

VaultAnswer VaultCommands::vault_kind() {
  // While the vault is open the held passphrase decides, not the marker.
  if (vault_is_unlocked(vault())) {
    // If the marker file names the passphrase mode but the held passphrase is the machine's, the
    // answer is the machine mode. The marker is asked only when the vault is closed.
    const bool machine = holds_machine_passphrase(vault());
    return string_answer(machine ? VAULT_KIND_MACHINE : VAULT_KIND_PASSPHRASE);
  }
  return string_answer(vault::vault_kind(profile()));
}

VaultAnswer VaultCommands::vault_trust() {
  const VaultTrust trust = vault::vault_trust(profile());
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("kind");
  writer.string(trust.kind);
  writer.key("trusted_on");
  // An unknown owner is written as null, so the object has the same three keys in either case.
  if (trust.trusted_on) {
    writer.string(*trust.trusted_on);
  } else {
    writer.null();
  }
  writer.key("this_machine");
  writer.string(trust.this_machine);
  writer.end_object();
  return writer.take_text();
}

VaultAnswer VaultCommands::recovery_words_acknowledge() {
  TRY(vault::recovery_words_acknowledge(profile()));
  return null_answer();
}

VaultAnswer VaultCommands::list_providers() {
  const auto list = TRY(collect_provider_list(vault()));
  return record_answer(list);
}

VaultAnswer VaultCommands::unlock_vault(std::string_view passphrase) {
  {
    // Waits for a change in progress and completes one a crash cut short,
    // so the file opened below is the one the passphrase belongs to.
    const VaultWriteGuard settled(profile());
  }
  TRY(vault::unlock_vault(profile(), vault(), passphrase));
  // Reached only when the passphrase opened the vault, so the services find keys and passphrase in
  // place.
  m_services->start_vault_services();
  return null_answer();
}

VaultAnswer VaultCommands::lock_vault() {
  m_services->stop_vault_services();
  return null_answer();
}

VaultAnswer VaultCommands::reset_vault() {
  {
    // Keeps saves from writing the vault file back while it is being removed. It also tries to
    // settle a leftover journal first, which could otherwise move a staged file into place after
    // the reset.
    const VaultWriteGuard guard(profile());
    TRY(vault::reset_vault(profile(), vault()));
  }
  // Runs after the guard is gone, so stopping the services cannot wait on a save that is itself
  // waiting for this guard. A failed reset returns earlier and leaves them running.
  m_services->stop_vault_services();
  return null_answer();
}

VaultAnswer VaultCommands::init_vault_machine_mode() {
  TRY(vault::init_vault_machine_mode(app(), vault(), m_services->host().machine));
  m_services->start_vault_services();
  return null_answer();
}

VaultAnswer VaultCommands::switch_vault_mode(const std::optional<std::string>& new_passphrase,
                                             const std::optional<std::string>& current_passphrase) {
  // Mind the order: the command takes the new passphrase first, the function called here takes the
  // current one first. Both are optional text, so swapping them would still compile.
  const std::string mode =
      TRY(vault::switch_vault_mode(app(), vault(), current_passphrase, new_passphrase, m_services->host().machine));
  return string_answer(mode);
}

VaultAnswer VaultCommands::change_vault_passphrase(std::string_view old_passphrase, std::string_view new_passphrase) {
  TRY(vault::change_vault_passphrase(app(), vault(), old_passphrase, new_passphrase, m_services->host().machine));
  return null_answer();
}

VaultAnswer VaultCommands::recovery_words_show(std::string_view passphrase) {
  const RecoveryWords words = TRY(vault::recovery_words_show(app(), vault(), passphrase));
  return words_answer(words);
}

VaultAnswer VaultCommands::recovery_words_restore(std::string_view words) {
  TRY(vault::recovery_words_restore(profile(), vault(), words));
  m_services->emit_keys_changed();
  return null_answer();
}

VaultAnswer VaultCommands::content_key_start_new() {
  // The lambda ends the guard before emit_keys_changed runs; a listener that saved the vault on
  // this thread would otherwise block on the mutex.
  const RecoveryWords words = TRY([&] {
    // The new key is sealed under the held passphrase: no change meanwhile.
    const VaultWriteGuard guard(profile());
    return vault::content_key_start_new(profile(), vault());
  }());
  m_services->emit_keys_changed();
  return words_answer(words);
}

VaultAnswer VaultCommands::encryption_status() {
  // Even this query announces the keys, and does so before the status is collected.
  m_services->announce_keys_changed();
  return record_answer(vault::encryption_status(profile(), vault()));
}

// Fields missing from the config keep their stored values. A locked vault gives an error, and then
// no model is announced.
VaultAnswer VaultCommands::set_provider(ProviderKind provider, const ProviderConfig& config) {
  TRY(store_provider_key(profile(), vault(), provider, config));
  m_services->announce_builtin_model();
  return null_answer();
}

// The error is plain text, not an AppError, so the caller chooses how to wrap it.
std::expected<ProviderConfig, std::string> read_provider_config_argument(const json::Value& value) {
  auto config = json::from_value<ProviderConfig>(value);
  if (!config) return std::unexpected(config.error().to_string());
  return std::move(*config);
}

}  // namespace tavik::vault
