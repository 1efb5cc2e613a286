#pragma once
// Which batch speech engine transcribes a session: an explicit Whisper
// model file when the request names one, else the first installed model in
// this order: the machine's active model, the Nemotron model, Whisper
// base.en, then the whole catalogue from the smallest model up. Whisper
// engines are loaded here; the Nemotron engine comes from the context.
//
// Thread contract: any thread; loading a model blocks (Whisper loads are
// serialised process-wide by the engine library).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"
#include "tavik/providers_local/transcription_engine.h"

namespace tavik::finalize {

using BatchEngine = std::shared_ptr<const providers_local::TranscriptionEngine>;

// The speech model catalogue's ids in catalogue order.
inline constexpr std::string_view NEMOTRON_MODEL_ID = "nemotron-speech-streaming-en-0.6b-560ms-int8";
inline constexpr std::string_view SYSTEM_SPEECH_MODEL_ID = "speechanalyzer";
inline constexpr std::string_view NEMOTRON_MODEL_LABEL = "Nemotron Speech Streaming 0.6B (int8)";
std::vector<std::string_view> speech_model_catalogue();
std::optional<SpeechModelKind> speech_model_kind(std::string_view id);

// The installed models, each at most once, in the order of choice. A
// Whisper model is installed when its file is in the models folder or in
// TAVIK_WHISPER_MODEL_DIR; the Nemotron model when its folder ("nemotron"
// in the models folder, or TAVIK_NEMOTRON_MODEL_DIR) exists and this build
// can run it; the operating system's recogniser never is.
std::vector<InstalledSpeechModel> installed_speech_models(const std::optional<std::string>& active_model,
                                                          const std::filesystem::path& models_dir,
                                                          bool nemotron_available);

// Whisper's decoding threads for a machine of `logical_cpus` (none: not
// known): half of them (at least 1), at most 8.
int whisper_thread_count(std::optional<unsigned> logical_cpus);

// The Whisper loader's error as the user reads it: a missing model file is
// named with what to do in the window (install a speech model in Settings →
// Models), not with a command-line download; other texts are unchanged.
std::string user_facing_whisper_error(std::string_view loader_error);

// "Meeting context — " with the hints joined by ", " and a final ".", or
// none without hints; then a Whisper engine over the model file. Errors:
// ModelMissing (named after ggml-X.bin, else "base.en") for a path that is
// not a file; Config "load whisper model: …" when the path is not UTF-8,
// the file went away, or whisper.cpp refuses it.
FinalizeResult<BatchEngine> build_whisper_engine(const std::filesystem::path& model_path,
                                                 const std::vector<std::string>& hints);

// The installed models a batch pass can run, in the order of choice: the
// context's list (or installed_speech_models) without the models this
// build cannot run. Empty: no pass can transcribe on this machine.
std::vector<InstalledSpeechModel> batch_speech_models(const FinalizeContext& context, const FinalizeSettings& settings,
                                                      const std::filesystem::path& models_dir);

// The engine for a pass. Error Config "No transcription model is
// installed. Install one in Settings → Providers." when none is, or the
// engine's own build error.
FinalizeResult<BatchEngine> select_batch_engine(const FinalizeContext& context, const FinalizeSettings& settings,
                                                const std::filesystem::path& models_dir,
                                                const std::optional<std::filesystem::path>& explicit_model,
                                                const std::vector<std::string>& hints);

}  // namespace tavik::finalize
