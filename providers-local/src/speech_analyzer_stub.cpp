#include "tavik/providers_local/speech_analyzer_stub.h"

namespace tavik::providers_local {

namespace {

class UnavailableSession final : public LiveSession {
 public:
  UnavailableSession(std::unique_ptr<LiveFrameReceiver> frames, std::unique_ptr<LiveEventSender> events)
      : m_frames(std::move(frames)), m_events(std::move(events)) {}

  LiveSessionResult run() override {
    // Dropping the sender first closes the event channel (when it was the
    // last sender) and wakes the live pipeline's receiver.
    m_events.reset();
    m_frames.reset();
    return std::unexpected(std::string(SPEECH_ANALYZER_UNAVAILABLE));
  }

 private:
  std::unique_ptr<LiveFrameReceiver> m_frames;
  std::unique_ptr<LiveEventSender> m_events;
};

}  // namespace

TranscribeResult SpeechAnalyzerStub::transcribe(std::span<const float>, std::optional<std::string_view>) const {
  return std::unexpected(ProviderError::message(SPEECH_ANALYZER_UNAVAILABLE));
}

std::unique_ptr<LiveSession> SpeechAnalyzerLiveStub::start(std::uint32_t, std::unique_ptr<LiveFrameReceiver> frames,
                                                           std::unique_ptr<LiveEventSender> events) const {
  return std::make_unique<UnavailableSession>(std::move(frames), std::move(events));
}

}  // namespace tavik::providers_local
