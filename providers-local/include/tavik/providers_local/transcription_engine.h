#pragma once
// The batch speech interface: the whole audio of one track of one chunk
// goes in, timed transcript segments come out. The finalize pipeline picks
// and builds one engine per session; the transcription orchestrator calls it
// for every chunk track. Nothing outside this library knows which model
// stands behind it.
//
// Engines are immutable after construction and shared between threads
// through std::shared_ptr; every operation may be called from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/providers_local/provider_error.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local {

using TranscribeResult = std::expected<std::vector<transcript::Segment>, ProviderError>;

class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;

  // The provider name recorded with the transcript ("whisper_local", ...).
  virtual std::string name() const = 0;
  // The model label recorded with the transcript.
  virtual std::string model() const = 0;

  // Transcribes mono 16 kHz samples in ±1.0. `language`, when given, is a
  // language code that overrides the engine's own setting; engines without
  // a language setting ignore it. An empty sample list gives an empty
  // result without touching the model. Segments come in time order with
  // start_ms ≤ end_ms counted from the first sample; confidence, speaker and
  // split group are none.
  //
  // Blocks the calling thread for the whole decode: call it on a worker
  // thread, never on the UI thread or an async worker.
  virtual TranscribeResult transcribe(std::span<const float> samples,
                                      std::optional<std::string_view> language) const = 0;

  // How many transcribe calls may run on this engine at once (at least 1).
  // Callers read it once per session.
  virtual std::size_t parallelism() const = 0;
};

}  // namespace tavik::providers_local
