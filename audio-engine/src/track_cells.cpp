#include "tavik/audio_engine/track_cells.h"

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine {
namespace {

void count_frame(TrackChunkStats& stats, const Frame& frame, std::uint64_t host_ns) {
  if (host_ns != 0) {
    std::uint64_t expected = 0;
    stats.host_ns.compare_exchange_strong(expected, host_ns);
  }
  stats.samples.fetch_add(frame.size(), std::memory_order_relaxed);
  std::uint64_t zeros = 0;
  std::uint64_t run = stats.current_zero_run.load(std::memory_order_relaxed);
  std::uint64_t longest = stats.longest_zero_run.load(std::memory_order_relaxed);
  for (const std::int16_t s : frame) {
    if (s == 0) {
      ++zeros;
      ++run;
      if (run > longest) longest = run;
    } else {
      run = 0;
    }
  }
  stats.zero_samples.fetch_add(zeros, std::memory_order_relaxed);
  stats.current_zero_run.store(run, std::memory_order_relaxed);
  stats.longest_zero_run.store(longest, std::memory_order_relaxed);
}

// Frames of the tap's ring kept free of a gap's silence for the captured
// frames that follow it (about 1.3 s).
constexpr std::size_t SILENCE_RESERVE_FRAMES = 64;

// Hands the tap the silence a capture gap put into the track's file in front
// of the frame stamped `frame_host_ns`, as whole frames of zeros, so that the
// listener's timeline stays the file's. Silence beyond the ring's room is left
// out: a listener that far behind loses frames anyway. Called under the tap's
// lock, with a live sender.
void hand_on_gap_silence(FrameTap& tap, std::uint64_t gap, std::uint64_t frame_host_ns,
                         std::atomic<std::uint64_t>& stream_offset) {
  tap.silence_owed += gap;
  const std::uint64_t frames = tap.silence_owed / FRAME_SAMPLES;
  tap.silence_owed %= FRAME_SAMPLES;
  const std::size_t room = tap.sender->room();
  const std::uint64_t fits = room > SILENCE_RESERVE_FRAMES ? room - SILENCE_RESERVE_FRAMES : 0;
  const std::uint64_t sent = std::min(frames, fits);
  if (sent < frames) {
    TAVIK_LOG_WARN(log_target::WASAPI, "a capture gap of {} frames reaches the live tap as {} frames of silence",
                   frames, sent);
  }
  CaptureFrame silence;
  for (std::uint64_t i = 0; i < sent; ++i) {
    const std::uint64_t before_ns = (sent - i) * FRAME_STEP_NS;
    silence.host_ns = frame_host_ns > before_ns ? frame_host_ns - before_ns : 0;
    silence.stream_offset = stream_offset.load(std::memory_order_relaxed);
    if (tap.sender->send(silence) != TapSend::Sent) break;
    stream_offset.fetch_add(FRAME_SAMPLES, std::memory_order_relaxed);
  }
}

void finish_logged(std::optional<WavFrameWriter>& writer, const char* what) {
  if (!writer || writer->is_closed()) return;
  if (auto r = writer->finish(); !r) TAVIK_LOG_WARN(log_target::WASAPI, "{}: {}", what, r.error().to_string());
}

}  // namespace

void TrackChunkStats::zero() {
  host_ns.store(0);
  samples.store(0);
  zero_samples.store(0);
  longest_zero_run.store(0);
  current_zero_run.store(0);
  {
    std::lock_guard lock(m_failure_mutex);
    m_failure.clear();
  }
  write_failed.store(false);
}

void TrackChunkStats::set_write_failure(std::string text) {
  {
    std::lock_guard lock(m_failure_mutex);
    m_failure = std::move(text);
  }
  write_failed.store(true);
}

std::string TrackChunkStats::write_failure() const {
  std::lock_guard lock(m_failure_mutex);
  return m_failure;
}

void deliver_capture_frames(std::vector<Frame>& pending, std::uint64_t& next_host_ns, TrackWriterSlot& writer_slot,
                            FrameTap& frame_tap, std::atomic<std::uint64_t>& stream_offset, ChunkCell& chunk_cell,
                            TrackChunkStats& chunk_stats) {
  for (const Frame& frame : pending) {
    bool written = false;
    std::uint32_t chunk_index = 0;
    std::uint64_t chunk_offset = 0;
    std::uint64_t gap = 0;
    {
      std::lock_guard slot_lock(writer_slot.mutex);
      if (writer_slot.writer && !chunk_stats.write_failed.load(std::memory_order_relaxed)) {
        WavFrameWriter& writer = *writer_slot.writer;
        if (auto r = writer.write_frame(frame, next_host_ns); r) {
          gap = writer.gap_before_last_frame();
          std::lock_guard cell_lock(chunk_cell.mutex);
          if (chunk_cell.index) {
            chunk_index = *chunk_cell.index;
            const std::uint64_t position = writer.samples_written();
            chunk_offset = position > frame.size() ? position - frame.size() : 0;
            count_frame(chunk_stats, frame, next_host_ns);
            written = true;
          }
        } else {
          // The file keeps what it holds; the chunk's later frames are not
          // written, and the recorder hears of it through the stats.
          TAVIK_LOG_WARN(log_target::WASAPI, "frame write failed; no more frames go to this chunk's file: {}",
                         r.error().to_string());
          chunk_stats.set_write_failure(r.error().to_string());
        }
      }
    }
    {
      std::lock_guard tap_lock(frame_tap.mutex);
      if (frame_tap.sender && frame_tap.sender->receiver_alive()) {
        if (gap > 0) hand_on_gap_silence(frame_tap, gap, next_host_ns, stream_offset);
        CaptureFrame message;
        message.written = written;
        message.chunk_index = chunk_index;
        message.chunk_offset = chunk_offset;
        message.samples = frame;
        message.stream_offset = stream_offset.load(std::memory_order_relaxed);
        message.host_ns = next_host_ns;
        if (frame_tap.sender->send(message) == TapSend::Sent) {
          stream_offset.fetch_add(frame.size(), std::memory_order_relaxed);
        }
      }
    }
    if (next_host_ns != 0) next_host_ns += FRAME_STEP_NS;
  }
  pending.clear();
}

void close_chunk_writers(TrackWriterSlot& writer_slot) {
  std::lock_guard lock(writer_slot.mutex);
  std::optional<WavFrameWriter> old = std::move(writer_slot.writer);
  writer_slot.writer.reset();
  finish_logged(old, "writer close");
}

void close_writers_on_rotate(TrackWriterSlot& writer_slot, std::optional<WavFrameWriter> next) {
  std::lock_guard lock(writer_slot.mutex);
  std::optional<WavFrameWriter> old = std::move(writer_slot.writer);
  writer_slot.writer = std::move(next);
  finish_logged(old, "writer close on rotate");
}

}  // namespace tavik::audio_engine
