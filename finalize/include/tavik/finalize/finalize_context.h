#pragma once
// What the finalize steps take from the application: the profile folder,
// where a session id's folder is, this machine's settings as they stand at
// the moment of asking, and the services of subsystems that sit above this
// library (tags, chat models, further speech engines). The command layer
// fills it from the application state; tests fill it by hand.
//
// A plain value, copied freely; the functions it holds may be called from
// any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/finalize/finalize_error.h"
#include "tavik/json/value.h"

namespace tavik::providers_local {
class TranscriptionEngine;
}

namespace tavik::finalize {

class LiveDiarizeJob;

// The machine settings the finalize steps read.
struct FinalizeSettings {
  bool denoise_enabled = false;
  // The debug level is "basic" or "full": diagnostic records are written.
  bool debug_metrics = false;
  std::optional<std::string> asr_active;        // catalogue id of the active speech model
  std::optional<std::string> whisper_language;  // language code for Whisper
};

// The parts of a tag the transcription hints use.
struct TagVocabulary {
  std::string id;
  std::optional<std::string> vocab_md;
};

// A chat model that cleans transcript lines: one cleaned text per
// (speaker label, text) pair, or the reason it could not.
class PolishBackend {
 public:
  virtual ~PolishBackend() = default;
  // The built-in local model runs its batches one after the other.
  virtual bool is_local_model() const = 0;
  // Blocking; called from several pool threads at once for a remote model.
  virtual std::expected<std::vector<std::string>, std::string> polish_segments(
      const std::vector<std::pair<std::string, std::string>>& lines) const = 0;
};

enum class SpeechModelKind : std::uint8_t { Whisper, Nemotron, SystemSpeech };

struct InstalledSpeechModel {
  std::string id;
  SpeechModelKind kind = SpeechModelKind::Whisper;
  std::filesystem::path path;  // the model file (Whisper) or folder (Nemotron)
  bool operator==(const InstalledSpeechModel&) const = default;
};

// The Nemotron batch engine over an installed model folder, with its
// instance slots and intra-op threads per instance.
using NemotronEngineFactory = std::function<FinalizeResult<std::shared_ptr<const providers_local::TranscriptionEngine>>(
    const std::filesystem::path& model_folder, std::size_t slots, std::size_t intra_op_threads)>;

// What diarization found: speakers and the segments that now carry one.
struct DiarizeCounts {
  std::uint32_t speakers = 0;
  std::uint32_t segments = 0;
};

// The summary and chapter steps' choice of provider and model (none: the
// effective provider, its default model).
struct AiRequest {
  std::string session_id;
  std::optional<std::string> provider;
  std::optional<std::string> model;
};

// The chapter step's answer: how many chapters were extracted, or why the
// step was skipped (the reason may be empty).
struct ChaptersOutcome {
  std::optional<std::size_t> extracted;
  std::string skipped_reason;
};

// The services of later subsystems that the cascade and the repair of a
// finished session call. Each one left empty takes its step's own
// "unavailable" or "skipped" road, so a finalize still completes:
// diarization flags the manifest as diarization_unavailable, matching
// labels nothing, the label gate stays open, the summary is skipped with a
// warning and the chapter step reports itself skipped.
struct FinalizeServices {
  // Diarizes the finished session (the live pass's job when its result can
  // be used, else null) and writes the speakers into its transcript and
  // manifest. Its Config errors "voiceprint model: voiceprint model
  // missing…" and "…unreadable…" flag the manifest.
  std::function<FinalizeResult<DiarizeCounts>(std::string_view session_id, std::shared_ptr<LiveDiarizeJob> live)>
      diarize;
  // Labels the clusters that match an enrolled voiceprint; how many.
  std::function<FinalizeResult<std::uint32_t>(std::string_view session_id)> match_voiceprints;
  // The ids of the session's speaker clusters without a label.
  std::function<FinalizeResult<std::vector<std::uint32_t>>(std::string_view session_id)> unlabeled_clusters;
  // Makes (or returns the up-to-date stored) summary and answers it as the
  // summary commands show it.
  std::function<FinalizeResult<json::Value>(const AiRequest& request)> summarize;
  std::function<FinalizeResult<ChaptersOutcome>(const AiRequest& request)> extract_chapters;
  // An AI provider is chosen and the vault is open: a repair may rebuild
  // the summary and the chapters.
  std::function<bool()> ai_available;
};

struct FinalizeContext {
  std::filesystem::path profile_dir;
  // The folder of a session id (the application's rule, which never leaves
  // the sessions folder). Required.
  std::function<std::filesystem::path(std::string_view session_id)> session_dir_of;
  // This machine's settings, read afresh at each call; none: defaults.
  std::function<FinalizeSettings()> settings;
  // The profile's tags; none: no tags. An error counts as no tags.
  std::function<std::expected<std::vector<TagVocabulary>, std::string>()> load_tags;
  // The chat model for the "polish" feature and the given provider id (none:
  // the effective one). Success without a backend: no provider is
  // configured. None: no chat model is available in this build.
  std::function<FinalizeResult<std::shared_ptr<const PolishBackend>>(const std::optional<std::string>& provider)>
      polish_backend;
  // None: Nemotron models are not offered.
  NemotronEngineFactory nemotron_engine;
  // The installed speech models in the order of choice, as the speech model
  // commands list them; none: the models folder is searched here.
  std::function<std::vector<InstalledSpeechModel>()> installed_models;
  // Stops the session's live speaker naming and waits for its workers
  // until the deadline; none: there is no live naming to wait for.
  std::function<void(std::string_view session_id, std::chrono::seconds deadline)> await_live_names;
  FinalizeServices services;

  std::filesystem::path session_dir(std::string_view session_id) const { return session_dir_of(session_id); }
  std::filesystem::path sessions_dir() const { return profile_dir / "sessions"; }
  std::filesystem::path models_dir() const { return profile_dir / "models"; }
  FinalizeSettings current_settings() const { return settings ? settings() : FinalizeSettings{}; }
};

}  // namespace tavik::finalize
