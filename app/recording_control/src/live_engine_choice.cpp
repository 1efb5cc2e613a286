/*
 * Picks the speech engine for live transcription and the one to fall back to. Installed model
 * files become a sorted candidate list, and the kind of its first entry decides which engine is
 * preferred. The choice then takes the first candidate of each kind, builds its settings, and
 * promotes the other kind when the preferred one is missing. With no candidate at all there is no
 * choice, and the recording runs without live text.
 */
#include "tavik/recording_control/live_engine_choice.h"

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/processors.h"
#include "tavik/providers_local/hop_controller.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/providers_local/whisper_model.h"

namespace tavik::recording_control {

namespace {

WhisperLiveSettings whisper_settings(const ModelCandidate& candidate, const foundation::WhisperTune& tune,
                                     const std::vector<std::string>& hints, unsigned processors) {
  WhisperLiveSettings s;
  s.model_path = candidate.path;
  s.model_label = "whisper (" + providers_local::whisper_device_name() + ")";
  s.language = tune.language;
  // The configured seconds are held to 15 through 300 before the conversion: 5 becomes 15000 ms
  // and 400 becomes 300000 ms.
  s.window_cap_ms = std::clamp<std::uint32_t>(tune.window_cap_s, 15, 300) * 1000;
  s.threads = whisper_live_threads(tune.threads, processors);
  // The hop controller keeps a valid ladder and replaces any other by its
  // default one; the settings show the ladder it will use.
  const std::vector<std::int64_t> configured = tune.hop_ladder_ms.value_or(std::vector<std::int64_t>{});
  s.hop_ladder_ms = providers_local::HopController(configured).ladder();
  // Hints "Ada" and "Bo" give the prompt "Meeting context — Ada, Bo."; without hints the prompt
  // keeps its initial value, so no bare lead-in reaches the model.
  if (!hints.empty()) {
    std::string prompt = "Meeting context — ";
    for (std::size_t i = 0; i < hints.size(); ++i) {
      if (i > 0) prompt += ", ";
      prompt += hints[i];
    }
    s.initial_prompt = prompt + ".";
  }
  return s;
}

}  // namespace

std::string_view live_engine_name(const LiveEngineFactory& factory) {
  return std::holds_alternative<WhisperLiveSettings>(factory) ? "whisper-local" : "nemotron";
}

// The result refers into the factory, so it must not outlive it. The lambda spells out its return
// type because a deduced one would return a copy. Each alternative of the variant needs a
// model_label member.
const std::string& live_engine_model(const LiveEngineFactory& factory) {
  return std::visit([](const auto& s) -> const std::string& { return s.model_label; }, factory);
}

// A processor count of 0 means unknown. A configured count is capped at the processors: 12 on 8
// gives 8, and 12 on an unknown machine gives 4. Unconfigured, half the processors are used within
// 1 to 6: 16 gives 6, 1 gives 1, unknown gives 2.
std::uint32_t whisper_live_threads(std::uint32_t configured, unsigned logical_processors) {
  if (configured != 0) return std::min<std::uint32_t>(configured, logical_processors == 0 ? 4 : logical_processors);
  if (logical_processors == 0) return 2;
  return std::clamp<std::uint32_t>(logical_processors / 2, 1, 6);
}

std::optional<LiveEngineChoice> choose_live_engine(const foundation::MachineSettings& settings,
                                                   const std::vector<ModelCandidate>& candidates,
                                                   const std::vector<std::string>& recognition_hints,
                                                   unsigned logical_processors) {
  const SpeechEngineKind preferred = candidates.empty() ? SpeechEngineKind::Whisper : candidates.front().kind;
  std::optional<LiveEngineFactory> whisper;
  std::optional<LiveEngineFactory> nemotron;
  for (const auto& c : candidates) {
    // The first candidate of a kind wins and later ones are skipped, so the order of the list
    // matters within a kind as well as between kinds.
    if (c.kind == SpeechEngineKind::Whisper && !whisper) {
      whisper = whisper_settings(c, settings.asr.whisper, recognition_hints, logical_processors);
    } else if (c.kind == SpeechEngineKind::Nemotron && !nemotron) {
      nemotron = NemotronLiveSettings{c.path, c.display_name};
    }
  }
  auto primary = preferred == SpeechEngineKind::Whisper ? whisper : nemotron;
  auto fallback = preferred == SpeechEngineKind::Whisper ? nemotron : whisper;
  if (!primary && fallback) {
    primary = std::move(fallback);
    // A moved-from optional still holds a value, so without the reset the emptied settings would
    // be logged and added as a fallback below.
    fallback.reset();
    TAVIK_LOG_WARN(log_target::RECORDING, "live transcription: preferred engine unavailable — using {}",
                   live_engine_model(*primary));
  }
  if (!primary) {
    TAVIK_LOG_WARN(log_target::RECORDING, "live transcription: no engine available — record-only");
    return std::nullopt;
  }
  TAVIK_LOG_INFO(log_target::RECORDING, "live transcription: {} (fallback: {})", live_engine_model(*primary),
                 fallback ? live_engine_model(*fallback) : std::string("none"));
  LiveEngineChoice choice{std::move(*primary), {}};
  if (fallback) choice.fallbacks.push_back(std::move(*fallback));
  return choice;
}

std::string live_mode_label_for(const std::optional<LiveEngineChoice>& choice) {
  return choice ? live_engine_model(choice->primary) : std::string("off");
}

std::vector<ModelCandidate> installed_model_candidates(const foundation::MachineSettings& settings,
                                                       const std::filesystem::path& models_dir) {
  std::vector<ModelCandidate> found;
  const std::filesystem::path folder = providers_local::whisper_model_dir(models_dir);
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields an empty list. An error from testing one
  // file skips that file alone, because increment overwrites ec before the loop condition looks at
  // it.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!it->is_regular_file(ec) || !file.starts_with("ggml-") || !file.ends_with(".bin")) continue;
    // Drops the 5 characters of "ggml-" and the 4 of ".bin": "ggml-base.bin" has 13, so 4 remain
    // and the name is "base", with the id "whisper-base". The prefix and suffix cannot overlap, so
    // the length is at least 9 here.
    const std::string name = file.substr(5, file.size() - 9);
    found.push_back({"whisper-" + name, "Whisper " + name, SpeechEngineKind::Whisper, it->path()});
  }
  // Directory order is unspecified, so the ids give a stable order. The active model goes first
  // because choose_live_engine takes the first candidate of a kind.
  std::sort(found.begin(), found.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
    const bool a_active = settings.asr.active == a.id;
    const bool b_active = settings.asr.active == b.id;
    if (a_active != b_active) return a_active;
    return a.id < b.id;
  });
  return found;
}

std::optional<LiveEngineChoice> choose_live_engine(const foundation::MachineSettings& settings,
                                                   const std::vector<ModelCandidate>& candidates,
                                                   const std::vector<std::string>& recognition_hints) {
  return choose_live_engine(settings, candidates, recognition_hints, base::usable_processors());
}

}  // namespace tavik::recording_control
