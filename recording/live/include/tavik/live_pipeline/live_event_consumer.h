#pragma once
// What a track's live results become. Every event a track's engines send
// passes here in order: caption times move onto the session timeline (the
// track's offset); text that is not speech is dropped (too little energy
// in the track's audio under it, or a stock phrase recognisers invent over
// silence); a microphone final that only repeats what the system audio
// said within 20 s, over a span where the system track was sounding, is
// dropped as echo; a dropped final withdraws the track's pending caption
// (an interim without text); finals are re-cased with the session's
// vocabulary; what remains is appended to live_transcript.jsonl and shown
// to the user. Engine statistics and word timings go to
// telemetry.jsonl; falling-behind reports feed the track's demotion rule;
// engine errors are logged and shown.
//
// Thread contract: one consumer per track; handle() from the consumer task
// only. Shared inputs take their own locks, one at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "tavik/live_pipeline/live_channel.h"
#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/providers_local/live_event.h"
#include "tavik/recorder_services/jsonl_sink.h"
#include "tavik/recorder_services/word_history.h"
#include "tavik/transcript/casing.h"

namespace tavik::live_pipeline {

class ActiveEngineInfo;
class LiveBackendState;
class LiveRuntime;
class LiveTranscriptWriter;

// A microphone final is echo when at least this share of its words stands
// in the system finals that started within ECHO_WINDOW_MS of it.
inline constexpr float ECHO_MATCH_SHARE = 0.75F;
inline constexpr std::uint32_t ECHO_WINDOW_MS = 20000;

using LiveEventReceiver = ChannelReceiver<providers_local::LiveEvent>;
using LiveEventChannelSender = ChannelSender<providers_local::LiveEvent>;

struct ConsumerInputs {
  LiveTrack track = LiveTrack::Mic;
  std::shared_ptr<std::atomic<std::uint64_t>> track_offset_ms;
  recorder_services::JsonlSinkHandle telemetry;  // may be disabled
  std::shared_ptr<ActiveEngineInfo> engine;
  std::shared_ptr<LiveBackendState> backend;
  std::shared_ptr<LevelHistory> levels;
  std::shared_ptr<LiveTranscriptWriter> transcript;  // none: no file
  std::shared_ptr<EchoPool> echo_pool;
  transcript::CasingState casing;
};

class LiveEventConsumer {
 public:
  explicit LiveEventConsumer(ConsumerInputs inputs) : m_in(std::move(inputs)) {}
  // Handles one event; the UI event it produced, if any.
  std::optional<LiveUiEvent> handle(providers_local::LiveEvent event);

 private:
  std::optional<LiveUiEvent> handle_text(transcript::Segment segment, bool final, std::uint64_t now_ms,
                                         const std::string& engine, const std::string& model);
  bool is_pooled_echo(const transcript::Segment& segment) const;

  ConsumerInputs m_in;
  recorder_services::WordHistory m_words;
};

// Runs the consumer on the runtime until every sender of `events` is gone;
// UI events wait for room in the UI channel. `ended` is set and `on_end`
// woken when it has finished.
void spawn_live_event_consumer(const std::shared_ptr<LiveRuntime>& runtime, ConsumerInputs inputs,
                               LiveEventReceiver events, LiveUiSender ui, std::shared_ptr<std::atomic<bool>> ended,
                               std::shared_ptr<Waker> on_end);

}  // namespace tavik::live_pipeline
