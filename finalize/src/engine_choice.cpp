/*
 * Picks the speech model that transcribes a session in batch and builds its engine. Known ids come
 * from a fixed catalogue; they are ranked, looked up on disk and filtered down to those batch work
 * can run, and the first one left is taken. An explicit model path skips the ranking and goes
 * straight to the Whisper loader. Nemotron is built by a factory in the context, so without that
 * factory it is left out of the choice.
 */
#include "tavik/finalize/engine_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "file_checks.h"
#include "tavik/base/processors.h"
#include "tavik/base/utf8.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/providers_local/nemotron_batch_engine.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::finalize {
namespace {

// The order counts: after the preferred models, installed_speech_models tries the rest in this
// order. An id missing here has no kind and is not looked up on disk.
constexpr std::array<std::string_view, 12> CATALOGUE = {
    "ggml-tiny.bin",     "ggml-tiny.en.bin",        "ggml-base.bin",   "ggml-base.en.bin",
    "ggml-small.bin",    "ggml-small.en.bin",       "ggml-medium.bin", "ggml-medium.en.bin",
    "ggml-large-v3.bin", "ggml-large-v3-turbo.bin", NEMOTRON_MODEL_ID, SYSTEM_SPEECH_MODEL_ID,
};


// An empty variable counts as unset. Joined with a model id, an empty folder would otherwise turn
// into a path relative to the working directory.
std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// The app's models folder wins over the environment folder. A Whisper model is one file named by
// its id, while a Nemotron model is a folder.
std::optional<std::filesystem::path> installed_path(std::string_view id, SpeechModelKind kind,
                                                    const std::filesystem::path& models_dir, bool nemotron_available) {
  switch (kind) {
    case SpeechModelKind::Whisper: {
      if (is_file(models_dir / id)) return models_dir / id;
      if (const auto dir = env_folder("TAVIK_WHISPER_MODEL_DIR"); dir && is_file(*dir / id)) return *dir / id;
      return std::nullopt;
    }
    case SpeechModelKind::Nemotron: {
      if (!nemotron_available) return std::nullopt;
      if (is_folder(models_dir / "nemotron")) return models_dir / "nemotron";
      // This variable names the model folder itself, unlike the Whisper one, which names the
      // folder that holds the model files.
      if (const auto dir = env_folder("TAVIK_NEMOTRON_MODEL_DIR"); dir && is_folder(*dir)) return *dir;
      return std::nullopt;
    }
    // System speech has no path to report, so it is not listed as installed by the disk lookup.
    case SpeechModelKind::SystemSpeech: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Swaps a command hint at the end of a "not found" error for advice the user can follow in the
// app: "whisper model file not found: /m/a.bin (run `x`)" keeps the path /m/a.bin and gets the
// Settings text instead. Other errors pass through unchanged.
std::string user_facing_whisper_error(std::string_view loader_error) {
  constexpr std::string_view NOT_FOUND = "whisper model file not found: ";
  if (!loader_error.starts_with(NOT_FOUND)) return std::string(loader_error);
  std::string_view path = loader_error.substr(NOT_FOUND.size());
  // Searched from the end, so a path that happens to contain the same marker is cut at the last
  // one, where the hint starts.
  if (const auto hint = path.rfind(" (run `"); hint != std::string_view::npos) path = path.substr(0, hint);
  return fmt::format("{}{} (install a speech model in Settings → Models)", NOT_FOUND, path);
}

std::vector<std::string_view> speech_model_catalogue() { return {CATALOGUE.begin(), CATALOGUE.end()}; }

// Catalogue membership is checked first, so the final Whisper case can only mean one of the ggml
// files and not an unknown id.
std::optional<SpeechModelKind> speech_model_kind(std::string_view id) {
  if (std::find(CATALOGUE.begin(), CATALOGUE.end(), id) == CATALOGUE.end()) return std::nullopt;
  if (id == NEMOTRON_MODEL_ID) return SpeechModelKind::Nemotron;
  if (id == SYSTEM_SPEECH_MODEL_ID) return SpeechModelKind::SystemSpeech;
  return SpeechModelKind::Whisper;
}

std::vector<InstalledSpeechModel> installed_speech_models(const std::optional<std::string>& active_model,
                                                          const std::filesystem::path& models_dir,
                                                          bool nemotron_available) {
  // Most wanted first: the active model if the catalogue knows it, then Nemotron, then base.en,
  // then the whole catalogue. With ggml-small.bin active the order starts small, Nemotron,
  // base.en, tiny. The views point into active_model and constants, which outlive this call.
  std::vector<std::string_view> order;
  if (active_model && speech_model_kind(*active_model)) order.push_back(*active_model);
  order.push_back(NEMOTRON_MODEL_ID);
  order.push_back("ggml-base.en.bin");
  order.insert(order.end(), CATALOGUE.begin(), CATALOGUE.end());

  std::vector<InstalledSpeechModel> installed;
  std::vector<std::string_view> seen;
  for (const std::string_view id : order) {
    // The preferred ids appear again in the catalogue; the first position counts and the repeats
    // are passed over.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    // The kind is present for these ids: the active model was checked above and the others are
    // catalogue entries.
    const SpeechModelKind kind = *speech_model_kind(id);
    if (auto path = installed_path(id, kind, models_dir, nemotron_available)) {
      installed.push_back({std::string(id), kind, std::move(*path)});
    }
  }
  return installed;
}

// At most 8 threads: a half of 16 becomes 8, a half of 3 stays 3.
int whisper_thread_count(std::optional<unsigned> logical_cpus) {
  return static_cast<int>(std::min(transcript::half_of_logical_cpus(logical_cpus), 8u));
}

FinalizeResult<BatchEngine> build_whisper_engine(const std::filesystem::path& model_path,
                                                 const std::vector<std::string>& hints) {
  // A missing file gets its own error kind carrying the model's name, so callers can tell it from
  // a model that fails to load.
  if (!is_file(model_path)) {
    return std::unexpected(FinalizeError::model_missing(providers_local::whisper_model_name_from_file(model_path)));
  }
  // The finalize budget is half the CPUs this process may run on.
  const int threads = whisper_thread_count(base::allowed_processors());
  if (!base::is_valid_utf8(model_path.native())) {
    return std::unexpected(FinalizeError::config(
        fmt::format("load whisper model: model path is not valid UTF-8: {}", base::utf8_lossy(model_path.native()))));
  }
  if (!is_file(model_path)) {
    return std::unexpected(FinalizeError::config(
        "load whisper model: " +
        user_facing_whisper_error(fmt::format("whisper model file not found: {}", model_path.string()))));
  }
  // The language goes with each call (the machine's setting), not with
  // the model.
  auto model = providers_local::load_whisper_model(model_path, threads, providers_local::meeting_context_prompt(hints),
                                                   std::nullopt);
  if (!model)
    return std::unexpected(FinalizeError::config("load whisper model: " + user_facing_whisper_error(model.error())));
  return BatchEngine(std::move(*model));
}

std::vector<InstalledSpeechModel> batch_speech_models(const FinalizeContext& context, const FinalizeSettings& settings,
                                                      const std::filesystem::path& models_dir) {
  auto installed = context.installed_models
                       ? context.installed_models()
                       : installed_speech_models(settings.asr_active, models_dir, static_cast<bool>(context.nemotron_engine));
  // The installed_models callback may list Nemotron even when there is no factory to build it, so
  // it is removed here whichever source gave the list.
  if (!context.nemotron_engine) {
    std::erase_if(installed, [](const InstalledSpeechModel& model) { return model.kind == SpeechModelKind::Nemotron; });
  }
  // select_batch_engine has no branch for system speech; an entry left in would be handed to the
  // Whisper loader.
  std::erase_if(installed, [](const InstalledSpeechModel& model) { return model.kind == SpeechModelKind::SystemSpeech; });
  return installed;
}

FinalizeResult<BatchEngine> select_batch_engine(const FinalizeContext& context, const FinalizeSettings& settings,
                                                const std::filesystem::path& models_dir,
                                                const std::optional<std::filesystem::path>& explicit_model,
                                                const std::vector<std::string>& hints) {
  if (explicit_model) return build_whisper_engine(*explicit_model, hints);
  const auto installed = batch_speech_models(context, settings, models_dir);
  if (installed.empty()) {
    return std::unexpected(
        FinalizeError::config("No transcription model is installed. Install one in Settings → Providers."));
  }
  // The list keeps its order of preference through the filtering, so the front is the best usable
  // model.
  const InstalledSpeechModel& choice = installed.front();
  if (choice.kind == SpeechModelKind::Nemotron) {
    // Sized by the processors this process may use (its affinity mask), not the machine's.
    const providers_local::NemotronBatchSizing sizing = providers_local::nemotron_batch_sizing_for_this_machine();
    // The factory is set here, since batch_speech_models drops Nemotron entries without it. The
    // hints go to Whisper alone.
    return context.nemotron_engine(choice.path, sizing.slots, sizing.intra_threads);
  }
  return build_whisper_engine(choice.path, hints);
}

}  // namespace tavik::finalize
