#pragma once
// The operating system's own recogniser exists on another platform only.
// Here it stands as an engine that always fails, so that a model catalogue
// choosing it still gets an engine and a clear error instead of nothing.

#include <string>

#include "tavik/providers_local/live_asr_engine.h"
#include "tavik/providers_local/transcription_engine.h"

namespace tavik::providers_local {

// "SpeechAnalyzer is macOS-only": every failure of both stubs.
inline constexpr const char* SPEECH_ANALYZER_UNAVAILABLE = "SpeechAnalyzer is macOS-only";

// The batch stub: "speechanalyzer_local", model "Apple SpeechAnalyzer".
class SpeechAnalyzerStub final : public TranscriptionEngine {
 public:
  std::string name() const override { return "speechanalyzer_local"; }
  std::string model() const override { return "Apple SpeechAnalyzer"; }
  TranscribeResult transcribe(std::span<const float> samples, std::optional<std::string_view> language) const override;
  std::size_t parallelism() const override { return 1; }

 private:
  std::string m_unused;  // always empty
};

// The live stub: "speechanalyzer", operating-system managed. Its session
// drops the event sender and the frame receiver at once and ends with the
// error text, sending nothing.
class SpeechAnalyzerLiveStub final : public LiveAsrEngine {
 public:
  std::string name() const override { return "speechanalyzer"; }
  std::string model() const override { return "Apple SpeechAnalyzer"; }
  bool os_managed() const override { return true; }
  std::unique_ptr<LiveSession> start(std::uint32_t sample_rate, std::unique_ptr<LiveFrameReceiver> frames,
                                     std::unique_ptr<LiveEventSender> events) const override;

 private:
  std::string m_unused;  // always empty
};

}  // namespace tavik::providers_local
