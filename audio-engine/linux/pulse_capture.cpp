#include "tavik/audio_engine/pulse_capture.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "pulse_introspect.h"
#include "pulse_record.h"
#include "tavik/audio_engine/channel.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine {

namespace pulse {

AudioResult<CaptureDevice> resolve_capture_device(Connection& connection, const CaptureSource& source) {
  if (source.kind == SourceKind::Monitor && source.node_name == DEFAULT_LOOPBACK_NODE) {
    auto defaults = server_defaults(connection);
    if (!defaults) return std::unexpected(std::move(defaults).error());
    if (defaults->default_sink.empty()) {
      return std::unexpected(server_error("GetDefaultAudioEndpoint", "no default output"));
    }
    auto sink = sink_by_name(connection, defaults->default_sink);
    if (!sink) return std::unexpected(std::move(sink).error());
    if (!*sink) return std::unexpected(server_error("GetDefaultAudioEndpoint", "default output is gone"));
    return CaptureDevice{(*sink)->monitor_source, (*sink)->name, (*sink)->sample_rate, (*sink)->channels, true};
  }
  if (source.kind == SourceKind::Monitor) {
    auto sinks = list_sinks(connection);
    if (!sinks) return std::unexpected(std::move(sinks).error());
    for (const SinkEntry& sink : *sinks) {
      if (!sink.name.empty() && endpoint_id_hash(sink.name) == source.id) {
        return CaptureDevice{sink.monitor_source, sink.name, sink.sample_rate, sink.channels, true};
      }
    }
    return std::unexpected(AudioError::source_not_found(fmt::format("system id={}", source.id)));
  }
  auto sources = list_sources(connection);
  if (!sources) return std::unexpected(std::move(sources).error());
  for (const SourceEntry& entry : *sources) {
    if (!entry.is_monitor && !entry.name.empty() && endpoint_id_hash(entry.name) == source.id) {
      return CaptureDevice{entry.name, std::string(), entry.sample_rate, entry.channels, false};
    }
  }
  return std::unexpected(AudioError::source_not_found(fmt::format("mic id={}", source.id)));
}

}  // namespace pulse

namespace {

using ReadySender = Sender<AudioResult<void>>;

AudioResult<void> run_capture_thread(const CaptureThreadArgs& args, const ReadySender& ready) {
  auto connection = pulse::Connection::open(args.thread_name);
  if (!connection) {
    ready.send(std::unexpected(connection.error()));
    return std::unexpected(std::move(connection).error());
  }
  auto device = pulse::resolve_capture_device(**connection, args.source);
  if (!device) {
    ready.send(std::unexpected(device.error()));
    return std::unexpected(std::move(device).error());
  }
  std::atomic<bool> started{false};
  AudioResult<void> result = pulse::run_record_stream(**connection, *device, args.track, args.cells, args.mic_mode,
                                                      *args.stop_flag, &ready, &started);
  if (!result && started.load() && !args.stop_flag->load() && args.events) {
    args.events->send(device_events::StreamDied{args.track, result.error().to_string()});
  }
  return result;
}

}  // namespace

AudioResult<CaptureThreadHandle> spawn_pulse_capture_thread(CaptureThreadArgs args) {
  auto [ready_sender, ready_receiver] = make_channel<AudioResult<void>>();
  const std::string name = args.thread_name;
  const Track track = args.track;
  auto stop_flag = args.stop_flag;
  std::optional<CaptureThreadHandle> handle;
  try {
    handle.emplace(start_capture_thread(name, [args = std::move(args), ready = ready_sender]() mutable {
      AudioResult<void> result = run_capture_thread(args, ready);
      ready.reset();
      return result;
    }));
  } catch (const std::system_error& e) {
    return std::unexpected(AudioError::pipewire(fmt::format("spawn capture thread: {}", e.what())));
  }
  ready_sender.reset();

  std::optional<AudioResult<void>> message;
  const auto status = ready_receiver.recv_until(std::chrono::steady_clock::now() + CAPTURE_READY_WAIT, message);
  if (status == RecvStatus::Value && message) {
    if (*message) return std::move(*handle);
    (void)handle->join(track_text(track));
    return std::unexpected(std::move(*message).error());
  }
  stop_flag->store(true);
  handle->detach();
  return std::unexpected(AudioError::pipewire(fmt::format("{}: WASAPI init timed out (no ready signal in 5 s)", name)));
}

CaptureThreadSpawner pulse_capture_spawner() {
  return [](CaptureThreadArgs args) { return spawn_pulse_capture_thread(std::move(args)); };
}

AudioResult<void> open_preview_capture(const CaptureSource& source, std::chrono::nanoseconds duration,
                                       WriterTarget target) {
  auto connection = pulse::Connection::open("tavik preview capture");
  if (!connection) return std::unexpected(std::move(connection).error());
  auto device = pulse::resolve_capture_device(**connection, source);
  if (!device) return std::unexpected(std::move(device).error());
  auto writer = WavFrameWriter::create(std::move(target), SAMPLE_RATE_HZ);
  if (!writer) return std::unexpected(std::move(writer).error());

  TrackCells cells{std::make_shared<TrackWriterSlot>(), std::make_shared<FrameTap>(),
                   std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<ChunkCell>(),
                   std::make_shared<TrackChunkStats>(), nullptr};
  cells.writer_slot->writer.emplace(std::move(*writer));
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);

  // The timer stops the capture; without it the call could not end, so a
  // timer that cannot start means no capture at all.
  std::thread timer;
  try {
    timer = std::thread([stop_flag, duration] {
      std::this_thread::sleep_for(duration);
      stop_flag->store(true);
    });
  } catch (const std::system_error& e) {
    close_chunk_writers(*cells.writer_slot);
    return std::unexpected(AudioError::pipewire(fmt::format("spawn preview timer: {}", e.what())));
  }

  const Track track = source.kind == SourceKind::Mic ? Track::Mic : Track::System;
  AudioResult<void> result =
      pulse::run_record_stream(**connection, *device, track, cells, MicMode::raw(), *stop_flag, nullptr, nullptr);
  timer.join();
  std::optional<WavFrameWriter> finished;
  {
    std::lock_guard lock(cells.writer_slot->mutex);
    finished = std::move(cells.writer_slot->writer);
    cells.writer_slot->writer.reset();
  }
  if (finished) (void)finished->finish();
  if (!result) TAVIK_LOG_DEBUG(log_target::WASAPI, "preview capture ended: {}", result.error().to_string());
  return result;
}

}  // namespace tavik::audio_engine
