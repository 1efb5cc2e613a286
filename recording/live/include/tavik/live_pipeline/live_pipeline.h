#pragma once
// The live pipeline of a recording: everything that runs beside the
// capture while it records. The microphone's auto-gain and level meter,
// capture health, and, with live engines, one live recognition task per
// track that writes live_transcript.jsonl and sends captions to the page.
// It runs on a runtime of its own (three threads "tavik-live-pipeline")
// and only reads copies of the captured audio: the recording never
// depends on it.
//
// Recording control starts it through the recorder: put
// live_pipeline_hook(options) into RecorderHooks::start_live_pipeline.
// The recorder calls it once capture runs and ends it at stop: with a
// drain the recognition tasks get at most 10 s to finish the audio the
// taps delivered, then everything still running is cancelled.
//
// Thread contract: the hook runs on the recorder's starting thread;
// finish() on the recorder's stopping thread (a plain thread, never a task
// of a runtime), once; a second call does nothing.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik/base/io_error.h"
#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recorder/recorder_hooks.h"

namespace tavik::denoise {
class EchoCanceller;
}

namespace tavik::live_pipeline {

class MicVolumeControl;

// The most a stop waits for the live tasks (and then the runtime's
// threads) to end.
inline constexpr std::chrono::seconds LIVE_JOIN_BUDGET{10};

struct LivePipelineOptions {
  // None: no live recognition ("Off"): only the auto-gain, the level meter
  // and capture health run, and no live transcript file is opened.
  std::optional<LiveEngines> engines;
  // The sender of recording control's UI channel (make_live_ui_channel).
  LiveUiSender ui;
  // The microphone's input volume; none: the audio server's, without a
  // crash record.
  std::shared_ptr<MicVolumeControl> volume;
  LiveClockFn clock;  // steady_clock when empty (tests step their own)
  // Makes the live echo canceller; webrtc-audio-processing's when empty.
  std::function<std::expected<denoise::EchoCanceller, std::string>()> make_canceller;
  // How long a stop waits for the live tasks (tests shorten it).
  std::chrono::milliseconds join_budget = LIVE_JOIN_BUDGET;
};

// Starts the pipeline. Errors: the runtime's, or opening the live
// transcript file (with live engines); nothing keeps running then.
base::IoResult<std::unique_ptr<recorder::LivePipelineRun>> start_live_pipeline(recorder::LivePipelineStart start,
                                                                               LivePipelineOptions options);

// The recorder's hook for one recording.
std::function<base::IoResult<std::unique_ptr<recorder::LivePipelineRun>>(recorder::LivePipelineStart)>
live_pipeline_hook(LivePipelineOptions options);

}  // namespace tavik::live_pipeline
