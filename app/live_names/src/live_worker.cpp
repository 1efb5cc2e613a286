// The live naming worker of one track.

#include "tavik/live_names/live_worker.h"

#include <cmath>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/providers_local/streaming_diarizer.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::live_names {

namespace {

// Runs one track's live speaker naming on a thread of its own. Audio blocks come from a capture
// source and go through a streaming diarizer; the slot engine turns the activity into events for
// the sink and snapshots for the overlay file. The engine and the diarizer live on the worker
// thread, and the caller reaches them only through the shared WorkerControl. A stop lets the
// worker drain the source and finish its last turns, while a cancel makes it leave without another
// overlay write. A caller spawns, then stops or cancels, then waits for done with a deadline.
constexpr const char* MODEL_NAME = "nemotron3/fast32";

class VoiceprintEncoder : public SlotEncoder {
 public:
  explicit VoiceprintEncoder(voiceprints::EmbeddingModel model) : m_model(std::move(model)) {}
  std::expected<std::vector<float>, std::string> embed(std::span<const std::int16_t> samples) override {
    auto embedding = voiceprints::encode_embedding(m_model, samples);
    if (!embedding) return std::unexpected(embedding.error().to_string());
    return std::move(*embedding);
  }

 private:
  voiceprints::EmbeddingModel m_model;
};

void set_done(WorkerControl& control) {
  {
    // The flag changes under the mutex that wait_worker_done checks it with, so the notification
    // cannot fall between that check and the sleep.
    std::lock_guard lock(control.done_mutex);
    control.done = true;
  }
  control.done_changed.notify_all();
}

void flush_overlay(WorkerControl& control, const WorkerConfig& config, const Overlay& overlay) {
  // cancel_worker sets its flag under this same lock, so the check and the write act as one step:
  // once cancel_worker returns, no overlay write is running and none will start.
  std::lock_guard lock(control.write_lock);
  if (control.cancel.load()) return;
  // A failed write is only logged, since each flush writes a whole snapshot and the next one makes
  // up for it.
  if (auto written = write_live_names_overlay(config.session_root, config.track, overlay); !written) {
    TAVIK_LOG_WARN(log_target::WORKER, "live speakers: write overlay: {}", written.error().to_string());
  }
}

void wake_worker(WorkerControl& control) {
  // Taking the mutex orders the flag before the waiter's check, so a wake
  // between its check and its wait is not lost.
  { std::lock_guard lock(control.wake_mutex); }
  control.wake.notify_all();
}

// The pause after a pass that brought no audio; a stop or cancel ends it.
void idle_wait(WorkerControl& control, std::chrono::milliseconds period) {
  std::unique_lock lock(control.wake_mutex);
  // The condition is tested before sleeping, so a stop that came during the preceding read ends
  // the pause at once.
  control.wake.wait_for(lock, period, [&] { return control.cancel.load() || control.stop.load(); });
}

bool voices_empty(const SharedVoices& voices) {
  std::lock_guard lock(voices->mutex);
  return voices->voices.empty();
}

struct PassFlags {
  bool step_failed = false;
  bool got_audio = false;
};

void send(const LiveSpeakersSink& sink, const WorkerConfig& config, std::optional<LiveSpeakersEvent> update) {
  if (!update) return;
  // The engine knows its track but not its session, so the id is filled in here.
  update->session_id = config.session_id;
  sink(*update);
}

void feed_live_audio(PassFlags& flags, WorkerControl& control, SlotEngine& engine,
                     providers_local::StreamingDiarizer& diarizer, const WorkerConfig& config,
                     const LiveSpeakersSink& sink, const SampleBlock& block) {
  // The source may hand over several blocks in one read; after a failed step or a cancel the rest
  // are skipped.
  if (flags.step_failed || control.cancel.load()) return;
  flags.got_audio = true;
  const std::size_t n = block.samples.size();
  if (n == 0) return;
  // The session time of the block's first sample: start 32000 in a chunk at 60000 ms gives 2.0 +
  // 60.0 = 62.0 s.
  const double t = static_cast<double>(block.start) / 16000.0 + static_cast<double>(block.chunk_offset_ms) / 1000.0;
  // The diarizer sees one gapless stream, so a jump in session time must be recorded apart from
  // it. The anchor is pushed before stream_samples grows and so names this block's first sample.
  // Smaller drifts stay on the previous anchor.
  if (engine.anchors.empty() || std::abs(t - engine.expected_next_s) > ANCHOR_GAP_S) {
    engine.anchors.push_back(SegmentAnchor{engine.stream_samples, t});
  }
  engine.expected_next_s = t + static_cast<double>(n) / 16000.0;
  engine.stream_samples += n;
  // Raw audio is kept only for the encoder; update_slot_embeddings trims it again, so without an
  // encoder it must not pile up.
  if (engine.encoder) engine.audio.insert(engine.audio.end(), block.samples.begin(), block.samples.end());
  send(sink, config, drop_naming_without_voices(engine, diarizer.activity().size()));
  engine.samples_fed += n;
  if (auto pushed = providers_local::push_diarizer_audio(diarizer, block.samples); !pushed) {
    TAVIK_LOG_WARN(log_target::WORKER, "live speakers: step failed: {}", pushed.error().to_string());
    flags.step_failed = true;
    return;
  }
  const auto& activity = diarizer.activity();
  const double now_s = static_cast<double>(engine.samples_fed) / 16000.0;
  // Embeddings come before the update below, so the event carries names that already include this
  // block's audio. Closing the turns also moves the frame cursor that the open turns are measured
  // to.
  scan_first_label_runs(engine, activity, now_s);
  update_slot_embeddings(engine, activity);
  close_slot_turns(engine, activity);
  // Paced by audio fed and not by the clock, so a backlog worked off quickly yields as many
  // updates as the same audio heard live.
  if (now_s - engine.last_update_s >= UPDATE_EVERY_AUDIO_S) {
    engine.last_update_s = now_s;
    send(sink, config, emit_slot_updates(engine));
  }
}

void run_passes(const WorkerConfig& config, CaptureSource& source, const LiveSpeakersSink& sink,
                WorkerControl& control, SlotEngine& engine, providers_local::StreamingDiarizer& diarizer) {
  double last_flush = 0.0;
  while (!control.cancel.load()) {
    send(sink, config, drop_naming_without_voices(engine, diarizer.activity().size()));
    // Read once, before the audio: a stop that arrives during the read leaves this pass an
    // ordinary one, and the next pass reads with stopping set. The finish needs a stopping pass
    // that brought no audio, so nothing captured before the stop is left behind.
    const bool stopping = control.stop.load();
    PassFlags flags;
    auto read = source.read(stopping, [&](const SampleBlock& block) {
      feed_live_audio(flags, control, engine, diarizer, config, sink, block);
    });
    if (!read) TAVIK_LOG_WARN(log_target::WORKER, "live speakers: read audio: {}", read.error().to_string());
    // A failed step ends the worker, but the overlay keeps the turns found so far next to the
    // failure.
    if (flags.step_failed) {
      flush_overlay(control, config, snapshot_track_result(engine, std::string(FAILURE_LOAD_FAILED)));
      return;
    }
    const double audio_s = static_cast<double>(engine.samples_fed) / 16000.0;
    if (audio_s - last_flush >= OVERLAY_EVERY_AUDIO_S) {
      flush_overlay(control, config, snapshot_track_result(engine, std::nullopt));
      last_flush = audio_s;
    }
    if (!stopping || flags.got_audio) {
      if (!flags.got_audio) idle_wait(control, config.idle_sleep);
      continue;
    }
    if (control.cancel.load()) return;
    // Finish: flush the diarizer so the last frames close their turns. The
    // drop's update goes out like any other: it has already counted its
    // labels and turns as sent, so the finish's own update would not repeat
    // them.
    send(sink, config, drop_naming_without_voices(engine, diarizer.activity().size()));
    // If this fails, the last frames are lost but the overlay below is still written from what the
    // engine holds.
    if (auto flushed = providers_local::flush_diarizer(diarizer); !flushed) {
      TAVIK_LOG_WARN(log_target::WORKER, "live speakers: finish: {}", flushed.error().to_string());
    } else {
      const auto& activity = diarizer.activity();
      scan_first_label_runs(engine, activity, static_cast<double>(engine.samples_fed) / 16000.0);
      update_slot_embeddings(engine, activity);
      close_slot_turns(engine, activity);
      send(sink, config, emit_slot_updates(engine));
    }
    flush_overlay(control, config, snapshot_track_result(engine, std::nullopt));
    return;
  }
}

}  // namespace

std::expected<std::unique_ptr<SlotEncoder>, std::string> load_slot_encoder() {
  auto model = voiceprints::load_embedding_model(true);
  if (!model) return std::unexpected(model.error().to_string());
  return std::make_unique<VoiceprintEncoder>(std::move(*model));
}

// Assigning over a joinable std::thread terminates the program, so a thread already held is
// detached first. It keeps running on its own reference to its control.
WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
  if (this != &other) {
    if (thread.joinable()) thread.detach();
    control = std::move(other.control);
    thread = std::move(other.thread);
  }
  return *this;
}

// Destroying a joinable std::thread would also terminate the program. Letting go of a handle
// neither stops nor cancels its worker; that takes request_stop or cancel_worker.
WorkerHandle::~WorkerHandle() {
  if (thread.joinable()) thread.detach();
}

Overlay failed_track_overlay(std::string model, std::string failure) {
  Overlay overlay;
  overlay.diarizer = "nemotron";
  overlay.model = std::move(model);
  overlay.mode = "streaming";
  overlay.failure = std::move(failure);
  return overlay;
}

// Runs on the calling thread until the track is finished, cancelled or failed. The load time put
// in the overlay covers the diarizer alone, not the encoder.
void run_live_names_worker(const WorkerConfig& config, CaptureSource& source, const LiveSpeakersSink& sink,
                           WorkerControl& control) {
  transcript::lower_thread_priority();
  const auto t0 = std::chrono::steady_clock::now();
  auto diarizer = providers_local::load_nemotron_diarizer(config.model_dir, DIARIZER_THREADS);
  if (!diarizer) {
    TAVIK_LOG_WARN(log_target::WORKER, "live speakers: load diarizer: {}", diarizer.error().to_string());
    flush_overlay(control, config, failed_track_overlay(MODEL_NAME, std::string(FAILURE_LOAD_FAILED)));
    return;
  }
  const double load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::unique_ptr<SlotEncoder> encoder;
  // The encoder is loaded only when there are voices to compare with. Without it the slots still
  // get turns and ordinals.
  if (!voices_empty(config.voices) && !control.cancel.load() && config.load_encoder) {
    auto loaded = config.load_encoder();
    if (loaded) {
      encoder = std::move(*loaded);
    } else {
      TAVIK_LOG_WARN(log_target::WORKER, "live speakers: load speaker encoder: {}; slots stay unnamed", loaded.error());
    }
  }
  // The vault may have locked while the encoder loaded.
  if (voices_empty(config.voices)) encoder.reset();
  SlotEngine engine(config.track, config.voices, std::move(encoder), load_seconds);
  run_passes(config, source, sink, control, engine, *diarizer);
}

// The handle always has a control, but a thread only when one could be started. When the model
// files are absent or the thread fails to start, done is already set, so a waiter returns at once.
WorkerHandle spawn_live_names_worker(WorkerConfig config, std::unique_ptr<CaptureSource> source,
                                     LiveSpeakersSink sink) {
  WorkerHandle handle;
  handle.control = std::make_shared<WorkerControl>();
  if (!providers_local::diarizer_files_present(config.model_dir)) {
    flush_overlay(*handle.control, config,
                  failed_track_overlay(MODEL_NAME, std::string(FAILURE_NOT_DOWNLOADED)));
    set_done(*handle.control);
    return handle;
  }
  try {
    // Built before the capture list below moves config away.
    const std::string name = "live-names-" + std::string(live_track_name(config.track));
    handle.thread = std::thread([name, config = std::move(config), source = std::move(source),
                                 sink = std::move(sink), control = handle.control]() mutable {
      base::set_current_thread_name(name);
      // An exception leaving a thread function would terminate the program; caught here, it also
      // lets the code below set done.
      try {
        run_live_names_worker(config, *source, sink, *control);
      } catch (const std::exception& error) {
        TAVIK_LOG_WARN(log_target::WORKER, "live speakers: worker ended: {}", error.what());
      } catch (...) {
        TAVIK_LOG_WARN(log_target::WORKER, "live speakers: worker ended by an unknown exception");
      }
      // Released before done, so a waiter that sees done finds the
      // models and files let go.
      source.reset();
      set_done(*control);
    });
  } catch (const std::system_error& error) {
    TAVIK_LOG_WARN(log_target::WORKER, "live speakers: spawn worker: {}", error.what());
    set_done(*handle.control);
  }
  return handle;
}

// Joins only after done has been seen, when the thread has next to nothing left to do. On a
// timeout it returns false and leaves the thread running, so the handle can be waited on again.
bool wait_worker_done(WorkerHandle& handle, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(handle.control->done_mutex);
    if (!handle.control->done_changed.wait_until(lock, deadline, [&] { return handle.control->done; })) return false;
  }
  if (handle.thread.joinable()) handle.thread.join();
  return true;
}

// Asks for an orderly end: the worker reads what audio is left, flushes the diarizer and writes a
// last overlay.
void request_stop(WorkerControl& control) {
  control.stop = true;
  wake_worker(control);
}

void cancel_worker(WorkerHandle& handle) {
  {
    // Waits for an overlay write already under way, so a caller may touch the overlay file after
    // this returns without the worker writing it again.
    std::lock_guard lock(handle.control->write_lock);
    handle.control->cancel = true;
  }
  wake_worker(*handle.control);
}

}  // namespace tavik::live_names
