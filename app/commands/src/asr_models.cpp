/*
 * Finds, lists, selects, installs and deletes speech models, working from the catalogue's rows and
 * the files on disk. A model counts as installed when a complete copy lies in the profile's models
 * folder or in a folder named by an environment variable. Which model is active is worked out from
 * that check plus the saved choice, so callers see a fallback when the chosen model is gone.
 * Deleting touches the profile copy alone. The folder layout is shared by lookup, install and
 * delete and must stay the same in all three: Whisper models sit directly in the models folder,
 * Nemotron models under "nemotron".
 */
#include "tavik/commands/asr_models.h"

#include <cstdlib>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/profile.h"
#include "tavik/providers_http/model_install.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::commands {

using foundation::AppError;
using providers_http::ModelEngine;
using providers_http::ModelRow;

namespace {

// A variable that is set but empty still yields a value, an empty path; only an unset one gives
// nullopt.
std::optional<std::filesystem::path> env_model_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::string text_of(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// Callers keep the returned pointer in a local for as long as they use rows, since find_asr_row
// hands out raw pointers into the catalogue.
std::shared_ptr<const providers_http::ModelCatalogue> catalogue_of(foundation::AppState& state) {
  return state.download_queue().catalogue();
}

// Whether the folder of copies shipped with the program (named by the
// engine's variable) holds a complete copy of the row.
bool shipped_copy_present(const ModelRow& row, const AsrEnvDirs& env) {
  const auto& folder = row.engine == ModelEngine::Whisper ? env.whisper : env.nemotron;
  if (!folder) return false;
  const auto missing = providers_http::model_files_missing(row, *folder);
  // The result has three states: unreadable, files missing, complete. Only the last counts as
  // present, so a read error gives false.
  return missing && !*missing;
}

// Turns a download error into the failure a job reports. The second field is the negated retry
// hint: an error worth retrying later gives false there.
InstallFailure install_failure(const providers_http::DownloadError& error) {
  return InstallFailure{AppError::config("download model: " + error.to_string()), !error.worth_retrying_later(),
                        error.unreachable};
}

// The folder a row's engine keeps its models in, under a models folder.
std::filesystem::path engine_folder(const ModelRow& row, const std::filesystem::path& models) {
  return row.engine == ModelEngine::Nemotron ? models / "nemotron" : models;
}

}  // namespace

AsrEnvDirs asr_env_dirs() {
  return AsrEnvDirs{env_model_folder("TAVIK_WHISPER_MODEL_DIR"), env_model_folder("TAVIK_NEMOTRON_MODEL_DIR")};
}

// Returns the path of the first complete copy of a row, or nullopt. The profile folder is tried
// before the environment folder, so a downloaded copy wins over a shipped one.
std::optional<std::filesystem::path> resolve_asr_model(const ModelRow& row, const std::filesystem::path& models,
                                                       const AsrEnvDirs& env) {
  // Rows of other engines have no folder here, and the choices below would otherwise treat them as
  // Nemotron.
  if (row.engine != ModelEngine::Whisper && row.engine != ModelEngine::Nemotron) return std::nullopt;
  std::vector<std::filesystem::path> candidates{engine_folder(row, models)};
  const auto& extra = row.engine == ModelEngine::Whisper ? env.whisper : env.nemotron;
  if (extra) candidates.push_back(*extra);
  for (const auto& folder : candidates) {
    auto missing = providers_http::model_files_missing(row, folder);
    // An unreadable folder is logged and skipped, so a good copy in the next folder is still
    // found.
    if (!missing) {
      TAVIK_LOG_WARN(log_target::ASR_MODELS, "model {}: cannot read {}: {}", row.id, text_of(missing.error().path),
                     missing.error().error);
      continue;
    }
    if (!*missing) return providers_http::model_path(row, folder);
  }
  return std::nullopt;
}

// Finds what a delete would remove: a file for Whisper, a folder for Nemotron. It tests existence
// and not completeness, so a half-filled Nemotron folder is returned here while resolve_asr_model
// rejects it.
std::optional<std::filesystem::path> asr_profile_copy(const ModelRow& row, const std::filesystem::path& models) {
  std::error_code ec;
  switch (row.engine) {
    case ModelEngine::Whisper: {
      const auto path = models / row.id;
      if (std::filesystem::is_regular_file(path, ec) && !ec) return path;
      return std::nullopt;
    }
    case ModelEngine::Nemotron: {
      const auto path = models / "nemotron" / row.id;
      if (std::filesystem::is_directory(path, ec) && !ec) return path;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Lists the installed models in order of preference: the saved choice, the Nemotron default, the
// base English default, then catalogue order. The first entry is the one treated as active. With a
// saved choice that is no longer on disk and both defaults installed, the Nemotron model comes
// first.
InstalledAsrModels installed_asr_models(const providers_http::ModelCatalogue& catalogue,
                                        const foundation::MachineSettings& settings,
                                        const std::filesystem::path& models, const AsrEnvDirs& env) {
  // Pointers into the catalogue, with duplicates allowed; the loop below drops repeats.
  std::vector<const ModelRow*> candidates;
  if (settings.asr.active) {
    if (const ModelRow* chosen = providers_http::find_asr_row(catalogue, *settings.asr.active))
      candidates.push_back(chosen);
  }
  for (const std::string_view id : {providers_http::NEMOTRON_MODEL_ID, providers_http::BASE_EN_MODEL_ID}) {
    if (const ModelRow* row = providers_http::find_asr_row(catalogue, id)) candidates.push_back(row);
  }
  for (const ModelRow& row : catalogue.asr) candidates.push_back(&row);
  InstalledAsrModels installed;
  for (const ModelRow* row : candidates) {
    bool seen = false;
    // Compares with installed rows only. A row that was not found may be looked up again when it
    // recurs, which costs time but adds no duplicate.
    for (const auto& [known, path] : installed) seen = seen || known.id == row->id;
    if (seen) continue;
    // The row is copied into the result, so the list stays usable after the catalogue is released.
    if (auto path = resolve_asr_model(*row, models, env)) installed.emplace_back(*row, std::move(*path));
  }
  return installed;
}

// Picks the model to offer during setup and tells whether it is already there. The streaming model
// wins if it is installed or can be downloaded, or if there is no Whisper row to fall back on.
// Otherwise the base English Whisper row is used, and with neither row the result is empty.
SetupSpeechModel setup_speech_model(const providers_http::ModelCatalogue& catalogue,
                                    const std::filesystem::path& models, const AsrEnvDirs& env) {
  const ModelRow* streaming = providers_http::find_asr_row(catalogue, providers_http::NEMOTRON_MODEL_ID);
  const ModelRow* whisper = providers_http::find_asr_row(catalogue, providers_http::BASE_EN_MODEL_ID);
  if (streaming != nullptr) {
    const bool installed = resolve_asr_model(*streaming, models, env).has_value();
    if (installed || whisper == nullptr || providers_http::can_download(catalogue, *streaming)) {
      return {streaming, installed};
    }
  }
  if (whisper == nullptr) return {};
  return {whisper, resolve_asr_model(*whisper, models, env).has_value()};
}

// Gathers the live catalogue, settings and folders, then applies the rules of the overload above.
InstalledAsrModels installed_asr_models(foundation::AppState& state) {
  return installed_asr_models(*catalogue_of(state), foundation::current_machine_settings(state),
                              foundation::models_path(state.profile_dir()), asr_env_dirs());
}

std::vector<AsrModelRow> list_asr_model_rows(foundation::AppState& state) {
  const auto catalogue = catalogue_of(state);
  const auto settings = foundation::current_machine_settings(state);
  const auto models = foundation::models_path(state.profile_dir());
  const AsrEnvDirs env = asr_env_dirs();
  const auto installed = installed_asr_models(*catalogue, settings, models, env);
  // Taken from the installed list and not from the saved setting, so a row is marked active even
  // when the setting is empty or names a model that has gone.
  const std::optional<std::string> active =
      installed.empty() ? std::nullopt : std::optional<std::string>(installed.front().first.id);
  std::vector<AsrModelRow> rows;
  for (const ModelRow& row : catalogue->asr) {
    // Speech assets of the operating system have no files to look up here, so they are left out of
    // the list.
    if (row.engine == ModelEngine::SpeechAnalyzer) continue;
    AsrModelRow out;
    out.id = row.id;
    out.engine = providers_http::model_engine_name(row.engine);
    out.display = row.display;
    out.installed = resolve_asr_model(row, models, env).has_value();
    // With nothing installed the optional is empty and equals no id, so no row is active.
    out.active = active == row.id;
    // "Built in" only where the program really carries a copy: nothing
    // ships the streaming recogniser with this build.
    out.bundled_floor = row.ships_on("windows") && shipped_copy_present(row, env);
    // Can be true while installed is false, for a partial folder. Such a row stays listed even if
    // it cannot be downloaded, so the user can still delete it.
    out.profile_copy = asr_profile_copy(row, models).has_value();
    out.multilingual = row.multilingual;
    out.bytes = row.bytes;
    out.license = row.license;
    out.license_url = row.license_url;
    // A model this build can neither find nor download is not offered.
    if (!out.installed && !out.profile_copy && !providers_http::can_download(*catalogue, row)) continue;
    rows.push_back(std::move(out));
  }
  return rows;
}

// Writes the rows by hand as one JSON array; an empty list gives an empty array. The keys are what
// the page reads, so renaming one changes the page's contract.
std::string serialize_asr_model_rows(const std::vector<AsrModelRow>& rows) {
  json::Writer writer;
  writer.begin_array();
  for (const AsrModelRow& row : rows) {
    writer.begin_object();
    writer.key("id");
    writer.string(row.id);
    writer.key("engine");
    writer.string(row.engine);
    writer.key("display");
    writer.string(row.display);
    writer.key("installed");
    writer.boolean(row.installed);
    writer.key("active");
    writer.boolean(row.active);
    writer.key("bundled_floor");
    writer.boolean(row.bundled_floor);
    writer.key("profile_copy");
    writer.boolean(row.profile_copy);
    writer.key("multilingual");
    writer.boolean(row.multilingual);
    writer.key("bytes");
    writer.u64(row.bytes);
    writer.key("license");
    writer.string(row.license);
    writer.key("license_url");
    writer.string(row.license_url);
    writer.end_object();
  }
  writer.end_array();
  return writer.take_text();
}

// Saves the model choice, but only for a known row with a complete copy; a refused id leaves the
// settings untouched.
std::expected<void, AppError> set_active_asr(foundation::AppState& state, std::string_view id) {
  const auto catalogue = catalogue_of(state);
  const ModelRow* row = providers_http::find_asr_row(*catalogue, id);
  if (row == nullptr) return std::unexpected(AppError::config("unknown ASR model " + std::string(id)));
  if (!resolve_asr_model(*row, foundation::models_path(state.profile_dir()), asr_env_dirs())) {
    return std::unexpected(AppError::config("model " + std::string(id) + " is not installed"));
  }
  auto saved = foundation::modify_machine_settings(
      state, [&](foundation::MachineSettings& settings) { settings.asr.active = std::string(id); });
  if (!saved) return std::unexpected(AppError::io(saved.error().to_string()));
  return {};
}

// Deletes the profile copy of a model. The order matters: cancel the download, look for a copy,
// take the hold, remove the files, then look at the saved choice.
std::expected<void, AppError> remove_asr_model(foundation::AppState& state, std::string_view id) {
  const auto catalogue = catalogue_of(state);
  const ModelRow* row = providers_http::find_asr_row(*catalogue, id);
  if (row == nullptr) return std::unexpected(AppError::config("unknown ASR model " + std::string(id)));
  if (row->engine == ModelEngine::SpeechAnalyzer) {
    return std::unexpected(AppError::config("OS-managed models can't be deleted"));
  }
  // Comes before the search for files, so a waiting download is dropped even if nothing has
  // reached the disk yet. A failed cancel stops the delete.
  if (auto cancelled = state.download_queue().cancel(id); !cancelled) {
    const auto& error = cancelled.error();
    return std::unexpected(error.config ? AppError::config(error.message) : AppError::io(error.message));
  }
  const auto models = foundation::models_path(state.profile_dir());
  const auto copy = asr_profile_copy(*row, models);
  // With no profile copy there is nothing to remove. A row that ships on Windows gets an error
  // saying so; for another row the call succeeds, since cancelling its download was all there was
  // to do.
  if (!copy) {
    if (row->ships_on("windows")) {
      return std::unexpected(AppError::config("only the bundled copy exists; nothing to delete"));
    }
    return {};
  }
  // Kept in a local until the function returns, so it covers the removal and the check of the
  // settings. If it cannot be had, the delete is refused and the files stay.
  const auto hold = providers_http::acquire_model_hold(row->id, providers_http::HoldPurpose::Delete, true);
  if (!hold) {
    return std::unexpected(AppError::config(row->display + " is still installing. Cancel that first, then delete it."));
  }
  // Follows the shapes asr_profile_copy returns: one file for Whisper, a whole folder otherwise.
  if (row->engine == ModelEngine::Whisper) {
    if (auto removed = syncsafe::syncsafe_remove_file(*copy); !removed) {
      return std::unexpected(AppError::io("delete model: " + removed.error().to_string()));
    }
  } else if (auto removed = syncsafe::syncsafe_remove_dir_all(*copy); !removed) {
    return std::unexpected(AppError::io("delete model dir: " + removed.error().to_string()));
  }
  const auto settings = foundation::current_machine_settings(state);
  // Runs after the removal on purpose: if a copy in an environment folder still resolves, the
  // saved choice remains usable and is left alone.
  if (settings.asr.active == row->id && !resolve_asr_model(*row, models, asr_env_dirs())) {
    if (auto cleared = foundation::update_machine_settings_locked(state); !cleared) {
      return std::unexpected(AppError::io(cleared.error().to_string()));
    }
  }
  return {};
}

// Downloads one speech model into the profile's models folder as a queue job, choosing the
// installer by engine. Failures carry the retry hints that install_failure derives.
std::expected<void, InstallFailure> install_speech_model(foundation::AppState& state, std::string_view id,
                                                         const providers_http::JobSignals& signals,
                                                         const providers_http::ProgressReporter& report) {
  const auto catalogue = catalogue_of(state);
  const auto models = foundation::models_path(state.profile_dir());
  const ModelRow* row = providers_http::find_asr_row(*catalogue, id);
  if (row == nullptr) return std::unexpected(InstallFailure{AppError::config("unknown ASR model " + std::string(id))});
  // Sent once the id is known to be valid, so the page shows the job as started before the first
  // bytes arrive.
  if (report) report(providers_http::DownloadPhase::downloading(0));
  const auto options = providers_http::job_download_options(signals, report);
  providers_http::DownloadTransport transport;
  transport.ca_file = catalogue->ca_file;
  // A default-made expected holds an empty path and counts as success, so each case below must
  // assign it or return.
  std::expected<std::filesystem::path, providers_http::DownloadError> installed;
  switch (row->engine) {
    case ModelEngine::Whisper: {
      // The Whisper installer takes a size and not a row. An id that maps to no size fails before
      // a transfer starts.
      const auto size = providers_http::whisper_size_of(row->id);
      if (!size) return std::unexpected(InstallFailure{AppError::config("whisper row id shape: " + row->id)});
      installed = providers_http::install_whisper_model(*catalogue, *size, models, options, transport);
      break;
    }
    case ModelEngine::Nemotron:
      installed = providers_http::install_nemotron_model(*catalogue, models / "nemotron", options, transport);
      break;
    default:
      return std::unexpected(
          InstallFailure{AppError::config("download model: OS speech assets: SpeechAnalyzer is macOS-only")});
  }
  if (!installed) return std::unexpected(install_failure(installed.error()));
  return {};
}

// Installs the built-in language model under "llm" in the models folder. The id is not checked
// here; it goes straight to the installer.
std::expected<void, InstallFailure> install_builtin_model(foundation::AppState& state, std::string_view id,
                                                          const providers_http::JobSignals& signals,
                                                          const providers_http::ProgressReporter& report) {
  const auto catalogue = catalogue_of(state);
  if (report) report(providers_http::DownloadPhase::downloading(0));
  providers_http::DownloadTransport transport;
  transport.ca_file = catalogue->ca_file;
  auto installed = providers_http::install_builtin_llm(*catalogue, id, foundation::models_path(state.profile_dir()) / "llm",
                                                       providers_http::job_download_options(signals, report), transport);
  if (!installed) return std::unexpected(install_failure(installed.error()));
  // The flag is read again after a successful install, so a cancel that came in too late to stop
  // the transfer is still reported as cancelled.
  if (signals.cancel && signals.cancel->load()) return std::unexpected(InstallFailure{AppError::config("download cancelled by user")});
  return {};
}

// Moves streaming model files lying loose in the "nemotron" folder into a subfolder named after
// the row, where asr_profile_copy looks for them. Failures are logged and not returned, and the
// files are moved back as far as possible.
void adopt_loose_streaming_model(const providers_http::ModelCatalogue& catalogue,
                                 const std::filesystem::path& models) {
  const ModelRow* row = providers_http::find_asr_row(catalogue, providers_http::NEMOTRON_MODEL_ID);
  if (row == nullptr) return;
  const auto loose = models / "nemotron";
  const auto target = loose / row->id;
  std::error_code ec;
  // Looks at the link itself, so even a dangling symlink counts as taken and is not replaced.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return;
  // Acts only on a full set, so a partial one stays where it is.
  if (!providers_local::all_model_files_present(loose, row->files)) return;
  // Assembled beside the target and renamed in whole, so a stop half way
  // never leaves a folder that looks installed but is not.
  const auto staging = loose / (row->id + ".adopting");
  (void)syncsafe::syncsafe_remove_dir_all(staging);
  if (auto made = syncsafe::syncsafe_create_dir_all(staging); !made) {
    TAVIK_LOG_WARN(log_target::ASR_MODELS, "streaming model not moved into {}: {}", text_of(target),
                   made.error().to_string());
    return;
  }
  for (const auto& file : row->files) {
    if (auto moved = syncsafe::syncsafe_rename(loose / file.file_name, staging / file.file_name); !moved) {
      TAVIK_LOG_WARN(log_target::ASR_MODELS, "streaming model not moved into {}: {}", text_of(target),
                     moved.error().to_string());
      // Tries the whole list without tracking what was moved. If the second of three files fails,
      // the first goes back; the renames for the other two find nothing in staging and their
      // errors are ignored.
      for (const auto& back : row->files) (void)syncsafe::syncsafe_rename(staging / back.file_name, loose / back.file_name);
      return;
    }
  }
  // This single rename makes the model visible under its final name.
  if (auto renamed = syncsafe::syncsafe_rename(staging, target); !renamed) {
    TAVIK_LOG_WARN(log_target::ASR_MODELS, "streaming model not moved into {}: {}", text_of(target),
                   renamed.error().to_string());
    for (const auto& back : row->files) (void)syncsafe::syncsafe_rename(staging / back.file_name, loose / back.file_name);
    return;
  }
  TAVIK_LOG_INFO(log_target::ASR_MODELS, "streaming model moved into {}", text_of(target));
}

}  // namespace tavik::commands
