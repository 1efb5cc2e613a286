/*
 * Starts, replaces and stops the thread behind a capture stream. The spawner receives copies of
 * the handle's settings and a stop flag, and returns a thread handle that is kept in the stream
 * handle. The body's result travels back through a shared, mutex-guarded outcome that join()
 * reads. Stopping and respawning both raise the flag first and then join, so the old thread has
 * ended before a successor starts.
 */
#include "tavik/audio_engine/capture_stream.h"

#include <fmt/format.h>

#include "tavik/base/thread_name.h"

namespace tavik::audio_engine {

CaptureThreadHandle::~CaptureThreadHandle() {
  // Destroying a joinable std::thread terminates the process, so an unjoined one is detached. It
  // may outlive this handle, since its lambda holds its own reference to the outcome.
  if (m_thread.joinable()) m_thread.detach();
}

AudioResult<void> CaptureThreadHandle::join(std::string_view kind) {
  // The wait must come before the lock: the thread takes the same mutex to store its result, so
  // joining while holding it would deadlock. After detach() there is no wait, and a body still
  // running reads as an abnormal end.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_outcome->mutex);
  if (!m_outcome->result) return std::unexpected(AudioError::pipewire(fmt::format("{} capture thread panicked", kind)));
  return *m_outcome->result;
}

void CaptureThreadHandle::detach() {
  if (m_thread.joinable()) m_thread.detach();
}

CaptureThreadHandle start_capture_thread(std::string name, std::function<AudioResult<void>()> body) {
  auto outcome = std::make_shared<CaptureThreadHandle::Outcome>();
  std::thread thread([name = std::move(name), body = std::move(body), outcome]() {
    base::set_current_thread_name(name);
    // Exceptions never leave a thread entry point; one that escapes the
    // body leaves the outcome empty, which join reports as an abnormal end.
    try {
      AudioResult<void> result = body();
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
    } catch (...) {
    }
  });
  return CaptureThreadHandle(std::move(thread), std::move(outcome));
}

AudioResult<CaptureStreamHandle> spawn_capture_for_source(CaptureThreadSpawner spawner, std::string thread_name,
                                                          CaptureSource source, Track track,
                                                          std::optional<DeviceEventSender> events,
                                                          std::shared_ptr<ChunkCell> chunk_cell,
                                                          std::shared_ptr<TrackChunkStats> chunk_stats,
                                                          MicMode mic_mode) {
  CaptureStreamHandle handle;
  handle.events = std::move(events);
  handle.source = std::move(source);
  handle.mic_mode = std::move(mic_mode);
  handle.thread_name = std::move(thread_name);
  handle.writer_slot = std::make_shared<TrackWriterSlot>();
  handle.frame_tap = std::make_shared<FrameTap>();
  handle.stream_offset = std::make_shared<std::atomic<std::uint64_t>>(0);
  handle.chunk_cell = std::move(chunk_cell);
  handle.chunk_stats = std::move(chunk_stats);
  handle.mute = std::make_shared<std::atomic<bool>>(false);
  handle.stop_flag = std::make_shared<std::atomic<bool>>(false);
  handle.track = track;
  handle.spawner = std::move(spawner);

  auto thread = handle.spawner(CaptureThreadArgs{handle.thread_name, handle.source, handle.track, handle.events,
                                                 handle.cells(), handle.mic_mode, handle.stop_flag});
  // On failure the partly filled handle is dropped and the caller gets only the spawner's error.
  if (!thread) return std::unexpected(std::move(thread).error());
  handle.thread.emplace(std::move(*thread));
  return handle;
}

AudioResult<void> respawn_capture_for_source(CaptureStreamHandle& handle, CaptureSource new_source) {
  // Raised before the join below, which blocks until the old body returns.
  handle.stop_flag->store(true);
  if (handle.thread) {
    CaptureThreadHandle old = std::move(*handle.thread);
    // Moving out of an optional leaves it engaged, so it is reset explicitly. If the spawn below
    // fails, the handle then correctly shows no thread, and a later stop returns success at once.
    handle.thread.reset();
    (void)old.join(track_text(handle.track));
  }
  // The old flag stays true for good, so the new thread needs a fresh one; reusing it would tell
  // that thread to stop immediately. The handle takes over the new flag and source only once the
  // spawn succeeds.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto thread = handle.spawner(CaptureThreadArgs{handle.thread_name, new_source, handle.track, handle.events,
                                                 handle.cells(), handle.mic_mode, stop_flag});
  if (!thread) return std::unexpected(std::move(thread).error());
  handle.stop_flag = std::move(stop_flag);
  handle.thread.emplace(std::move(*thread));
  handle.source = std::move(new_source);
  return {};
}

AudioResult<void> stop_capture_stream(CaptureStreamHandle& handle) {
  handle.stop_flag->store(true);
  // A repeated stop succeeds here; the body's own result is returned only by the call that joins
  // it.
  if (!handle.thread) return {};
  CaptureThreadHandle thread = std::move(*handle.thread);
  handle.thread.reset();
  return thread.join(track_text(handle.track));
}

}  // namespace tavik::audio_engine
