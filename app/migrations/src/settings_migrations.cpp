/*
 * Carries out small one-time changes to settings, tags, the vault file and a model folder. The
 * steps that drop a key pass a change function to a settings call that loads, applies and writes,
 * while the microphone step does its own loading and writing under the lock. Repeating a settings
 * step does no harm, since erasing an absent key or clearing an empty id changes nothing.
 */
#include "settings_migrations.h"

#include <fmt/format.h>

#include <mutex>

#include "tavik/base/try.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/library/tag_store.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/vault_files.h"

namespace tavik::migrations {

namespace {

using foundation::AppError;
using foundation::MachineSettings;

base::IoResult<void> drop_machine_key(foundation::AppState& state,
                                      const std::function<void(MachineSettings&)>& change) {
  // Written also when the key is absent: the step's id then stands for a
  // file that was looked at.
  auto written = foundation::modify_machine_settings(state, change);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

std::expected<void, AppError> migrate_purge_removed_providers(const std::filesystem::path& profile,
                                                              vault::VaultState& vault) {
  return vault::save_vault_keys(profile, vault);
}

std::expected<void, AppError> migrate_tag_use_counts_zero(const std::filesystem::path& profile) {
  auto written = library::update_tags(profile, [](library::TagsFile& file) {
    // The callback alters no tag and only answers whether a rewrite is needed: counts 0, 3, 0 give
    // true, while all zeros or an empty list give false.
    return std::any_of(file.tags.begin(), file.tags.end(), [](const library::Tag& tag) { return tag.use_count != 0; });
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, AppError> migrate_parakeet_models_out(const std::filesystem::path& profile) {
  const std::filesystem::path folder = profile / "models" / "parakeet";
  std::error_code ec;
  (void)std::filesystem::status(folder, ec);
  // A folder that does not exist sets ec, so a profile that never had these models passes without
  // a removal.
  if (ec) return {};
  if (auto removed = syncsafe::syncsafe_remove_dir_all(folder); !removed) {
    return std::unexpected(AppError::io(fmt::format("remove {}: {}", folder.string(), removed.error().to_string())));
  }
  return {};
}

std::expected<void, AppError> migrate_mic_id_to_key(foundation::AppState& state, const SourceLister& list_sources) {
  // An empty lister is turned into an error value, so the step fails below before any setting is
  // touched and the stored id stays for another try.
  auto sources = list_sources ? list_sources()
                              : audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>(
                                    std::unexpected(audio_engine::AudioError::unsupported("no source list")));
  if (!sources) {
    return std::unexpected(AppError::config("mic-id-to-key: list sources: " + sources.error().to_string()));
  }
  {
    // Held from load to write, so a change made under the same lock cannot fall between the two
    // and be overwritten. The sources were listed before it was taken, which keeps that call out
    // of the locked part.
    const std::lock_guard lock(state.machine_settings_lock());
    auto settings = foundation::load_machine_settings_for_update(state.settings_json());
    if (!settings) return std::unexpected(AppError::config("mic-id-to-key: " + settings.error().to_string()));
    // An id is translated only while no key is set. With id 7 stored and a listed source 7, that
    // source's key is taken; with a key already present, id 7 is just cleared.
    if (!settings->default_mic_key && settings->default_mic_source_id) {
      const std::uint32_t id = *settings->default_mic_source_id;
      auto source = std::find_if(sources->begin(), sources->end(),
                                 [id](const audio_engine::CaptureSource& s) { return s.id == id; });
      // A microphone no longer listed leaves no key: the numeric id names
      // nothing stable, and keeping it would fail this step at every unlock.
      if (source != sources->end()) settings->default_mic_key = source->key.value;
    }
    settings->default_mic_source_id.reset();
    if (auto written =
            foundation::update_machine_settings_file(*settings, state.settings_json(), &state.profile_settings_lock());
        !written) {
      return std::unexpected(AppError::config("mic-id-to-key: " + written.error().to_string()));
    }
  }
  // Runs after the block above has released the lock, so a listener that reads the settings does
  // not meet a lock held by its own thread.
  state.notify_settings_changed(true);
  return {};
}

void rename_retired_asr_model_id(MachineSettings& settings) {
  settings.asr.extra.erase("parakeet");
  // Only an exact match is replaced. Another active model, or none at all, stays as it is.
  if (settings.asr.active && *settings.asr.active == RETIRED_ASR_MODEL_ID) {
    settings.asr.active = std::string(RETIRED_ASR_MODEL_SUCCESSOR);
  }
}

base::IoResult<void> migrate_asr_parakeet_out(foundation::AppState& state) {
  return drop_machine_key(state, rename_retired_asr_model_id);
}

base::IoResult<void> migrate_drop_diarizer_key(foundation::AppState& state) {
  return drop_machine_key(state, [](MachineSettings& settings) { settings.extra.erase("diarizer"); });
}

base::IoResult<void> migrate_drop_faint_marker(foundation::AppState& state) {
  return drop_machine_key(state, [](MachineSettings& settings) { settings.asr.extra.erase("faint_audio_marker"); });
}

base::IoResult<void> migrate_drop_diarizer_by_machine(foundation::AppState& state) {
  // This key sits in the profile settings, not the machine settings, so drop_machine_key cannot be
  // used here.
  auto written = foundation::modify_settings(
      state, [](foundation::Settings& settings) { settings.extra.erase("diarizer_by_machine"); });
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace tavik::migrations
