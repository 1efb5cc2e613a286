#include "capture_loop.h"

#include <fmt/format.h>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/audio_engine/session_track_sink.h"
#include "tavik/base/log.h"

namespace tavik::recorder {

using namespace audio_engine;

CaptureBackend CaptureBackend::pulse() {
  return CaptureBackend{pulse_capture_spawner(), [] { return list_capture_sources(); }, open_session_track_sink,
                        [] { return default_capture_endpoint_id(); }};
}

namespace detail {
namespace {

constexpr const char* LOG_TARGET = "audio_engine::wasapi";

std::optional<CaptureSource> find_source(const std::vector<CaptureSource>& sources, std::uint32_t id, SourceKind kind) {
  for (const CaptureSource& source : sources) {
    if (source.id == id && source.kind == kind) return source;
  }
  return std::nullopt;
}

// The old writers of a swap and what the chunk they closed held.
struct Swapped {
  std::optional<WavFrameWriter> mic;
  std::optional<WavFrameWriter> system;
  std::optional<ClosedChunk> closed;
};

void finish_logged(std::optional<WavFrameWriter>& writer, const char* track) {
  if (!writer) return;
  if (auto finished = writer->finish(); !finished) {
    TAVIK_LOG_WARN(LOG_TARGET, "closing the {} track file failed: {}", track, finished.error().to_string());
  }
  writer.reset();
}

class EngineLoop {
 public:
  EngineLoop(CaptureEngineStart start, CaptureStreamHandle mic, CaptureStreamHandle system,
             std::shared_ptr<ChunkCell> chunk)
      : m_start(std::move(start)), m_mic(std::move(mic)), m_system(std::move(system)), m_chunk(std::move(chunk)) {}

  // Serves requests until Shutdown or until every sender is gone.
  AudioResult<void> serve(CaptureControlReceiver& requests) {
    while (auto request = requests.recv()) {
      if (std::holds_alternative<capture_requests::Shutdown>(*request)) {
        Swapped old = swap(std::nullopt, std::nullopt, false);
        finish(old);
        return shut_down();
      }
      std::visit([this](auto& r) { handle(r); }, *request);
    }
    // Every sender is gone: the writers go with the streams' slots, which
    // finish their files when they are released.
    return shut_down();
  }

 private:
  void handle(capture_requests::OpenChunk& open) {
    auto writers = open_chunk_writers(open.reply, open.index, open.mic_path, open.system_path, m_start.sample_rate,
                                      m_start.backend.track_sink);
    // On failure the opener has answered with the error; the open chunk
    // (if any) keeps being written.
    if (!writers) return;
    Swapped old = swap(std::move(*writers), open.index, true);
    reply_ok(open.reply, old.closed);
    finish(old);
  }

  void handle(capture_requests::CloseChunk& close) {
    Swapped old = swap(std::nullopt, std::nullopt, false);
    if (close.reply) close.reply->send(old.closed);
    finish(old);
  }

  void handle(capture_requests::SetMicTap& tap) { set_tap(*m_mic.frame_tap, std::move(tap.tap)); }
  void handle(capture_requests::SetSystemTap& tap) { set_tap(*m_system.frame_tap, std::move(tap.tap)); }

  void handle(capture_requests::SwitchMic& to) {
    const CaptureSource previous = m_mic.source;
    auto switched = respawn_capture_for_source(m_mic, to.source);
    if (switched) {
      TAVIK_LOG_INFO(LOG_TARGET, "SwitchMic(win): mic now {}", to.source.node_name);
      return;
    }
    TAVIK_LOG_ERROR(LOG_TARGET, "SwitchMic(win): start on {} failed — recovering previous mic: {}", to.source.node_name,
                    switched.error().to_string());
    if (auto recovered = respawn_capture_for_source(m_mic, previous); !recovered) {
      TAVIK_LOG_ERROR(LOG_TARGET, "SwitchMic(win): recovery failed — mic stopped: {}", recovered.error().to_string());
    }
  }

  void handle(capture_requests::ReopenSystem&) {
    if (auto reopened = respawn_capture_for_source(m_system, m_system.source); reopened) {
      TAVIK_LOG_INFO(LOG_TARGET, "ReopenSystem(win): loopback re-bound to current default output");
    } else {
      TAVIK_LOG_ERROR(LOG_TARGET, "ReopenSystem(win): respawn failed — system silent, recording continues: {}",
                      reopened.error().to_string());
    }
  }

  void handle(capture_requests::SetMicMuted& muted) { m_mic.mute->store(muted.muted, std::memory_order_relaxed); }

  void handle(capture_requests::Shutdown&) {}

  static void set_tap(FrameTap& tap, std::optional<FrameTapSender> sender) {
    std::optional<FrameTapSender> replaced;
    std::lock_guard lock(tap.mutex);
    replaced = std::move(tap.sender);
    tap.sender = std::move(sender);
    tap.silence_owed = 0;
  }

  // Puts the next writers (or none) into both tracks' slots and the next
  // chunk index into the cell, holding both slots and then the cell (the
  // lock order of the track cells), so that every frame goes wholly to the
  // old files or wholly to the new ones and is counted for the chunk whose
  // file holds it. The closed chunk's counts are read in the same moment.
  Swapped swap(std::optional<std::pair<WavFrameWriter, WavFrameWriter>> next, std::optional<std::uint32_t> index,
               bool reset_counters) {
    Swapped old;
    std::scoped_lock slots(m_mic.writer_slot->mutex, m_system.writer_slot->mutex);
    std::lock_guard cell(m_chunk->mutex);
    TrackWriterSlot& mic_slot = *m_mic.writer_slot;
    TrackWriterSlot& system_slot = *m_system.writer_slot;
    if (m_chunk->index) {
      ClosedChunk closed;
      closed.index = *m_chunk->index;
      closed.mic_samples = mic_slot.writer ? mic_slot.writer->samples_written() : 0;
      closed.system_samples = system_slot.writer ? system_slot.writer->samples_written() : 0;
      closed.mic_host_ns = m_start.mic_stats->host_ns.load();
      closed.system_host_ns = m_start.system_stats->host_ns.load();
      closed.mic_zero_samples = m_start.mic_stats->zero_samples.load();
      closed.mic_longest_zero_run = m_start.mic_stats->longest_zero_run.load();
      old.closed = closed;
    }
    if (next) {
      // A rotation: each new file carries on exactly where its track's old
      // file ends.
      if (mic_slot.writer) next->first.continue_timeline_of(*mic_slot.writer);
      if (system_slot.writer) next->second.continue_timeline_of(*system_slot.writer);
    }
    old.mic = std::move(mic_slot.writer);
    old.system = std::move(system_slot.writer);
    mic_slot.writer.reset();
    system_slot.writer.reset();
    if (next) {
      mic_slot.writer.emplace(std::move(next->first));
      system_slot.writer.emplace(std::move(next->second));
    }
    m_chunk->index = index;
    if (reset_counters) {
      m_start.mic_stats->zero();
      m_start.system_stats->zero();
    }
    return old;
  }

  // Finishing a file writes its last piece; it happens outside the locks so
  // the streams never wait for it.
  static void finish(Swapped& old) {
    finish_logged(old.mic, "mic");
    finish_logged(old.system, "system");
  }

  AudioResult<void> shut_down() {
    m_mic.stop_flag->store(true);
    m_system.stop_flag->store(true);
    auto mic = stop_capture_stream(m_mic);
    auto system = stop_capture_stream(m_system);
    if (!mic) return mic;
    return system;
  }

  CaptureEngineStart m_start;
  CaptureStreamHandle m_mic;
  CaptureStreamHandle m_system;
  std::shared_ptr<ChunkCell> m_chunk;
};

}  // namespace

AudioResult<void> run_capture_engine(CaptureEngineStart start, const Sender<EngineReady>& ready) {
  auto sources = start.backend.list_sources();
  if (!sources) return std::unexpected(std::move(sources).error());
  auto mic_source = find_source(*sources, start.mic_source_id, SourceKind::Mic);
  if (!mic_source) return std::unexpected(AudioError::source_not_found(fmt::format("id={}", start.mic_source_id)));
  auto system_source = find_source(*sources, start.system_source_id, SourceKind::Monitor);
  if (!system_source) {
    return std::unexpected(AudioError::source_not_found(fmt::format("id={}", start.system_source_id)));
  }

  auto voice_processed = std::make_shared<std::atomic<bool>>(false);
  // The sound server's canceller stands in for ours only when it cancels
  // the output the system track records.
  const MicMode mic_mode = start.voice_processing
                               ? MicMode::voice_processing(monitored_output_of(*system_source), voice_processed)
                               : MicMode::raw();
  auto chunk = std::make_shared<ChunkCell>();

  auto mic = spawn_capture_for_source(start.backend.spawner, MIC_CAPTURE_THREAD, *mic_source, Track::Mic,
                                      start.stream_events, chunk, start.mic_stats, mic_mode);
  if (!mic) return std::unexpected(std::move(mic).error());
  auto system = spawn_capture_for_source(start.backend.spawner, SYSTEM_CAPTURE_THREAD, *system_source, Track::System,
                                         start.stream_events, chunk, start.system_stats, MicMode::raw());
  if (!system) {
    (void)stop_capture_stream(*mic);
    return std::unexpected(std::move(system).error());
  }

  auto [control, requests] = make_capture_control_channel();
  EngineLoop loop(std::move(start), std::move(*mic), std::move(*system), std::move(chunk));
  // When the starter has given up waiting, the control sender goes with the
  // undelivered message and the loop below ends at once.
  (void)ready.send(EngineReady{std::move(control), voice_processed});
  return loop.serve(requests);
}

}  // namespace detail
}  // namespace tavik::recorder
