#pragma once
// The cells one capture track is shared through: the capture stream that
// produces its frames, the recorder's capture loop that opens, rotates and
// closes the chunk files, and the live pipeline that listens. Each cell is
// reference-counted and lives as long as its last holder.
//
// Lock order: a track's writer slot before the chunk cell; the frame tap is
// locked only after the slot is released.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_format.h"
#include "tavik/audio_engine/frame_tap.h"
#include "tavik/audio_engine/wav_frame_writer.h"

namespace tavik::audio_engine {

// The track's writer of the open chunk; empty while no chunk file is open.
struct TrackWriterSlot {
  std::mutex mutex;
  std::optional<WavFrameWriter> writer;
};

// The index of the open chunk, one cell for both tracks.
struct ChunkCell {
  std::mutex mutex;
  std::optional<std::uint32_t> index;
};

// Per-chunk counters of one track, feeding the chunk's manifest entry. The
// stream only adds; the capture loop zeroes them when a chunk opens.
struct TrackChunkStats {
  // Capture time of the first frame written in the chunk (set once from 0).
  std::atomic<std::uint64_t> host_ns{0};
  std::atomic<std::uint64_t> samples{0};
  std::atomic<std::uint64_t> zero_samples{0};
  // Written by the stream's thread only.
  std::atomic<std::uint64_t> longest_zero_run{0};
  std::atomic<std::uint64_t> current_zero_run{0};
  // Set at the first frame the chunk's file refused (a full drive): no
  // later frame of the chunk goes to that file, so what it holds stays
  // whole and the log is not flooded. Cleared when the next chunk opens.
  std::atomic<bool> write_failed{false};

  void zero();
  // The first refusal's text, once write_failed is set.
  void set_write_failure(std::string text);
  std::string write_failure() const;

 private:
  mutable std::mutex m_failure_mutex;
  std::string m_failure;
};

// A track's shared cells as a capture thread receives them.
struct TrackCells {
  std::shared_ptr<TrackWriterSlot> writer_slot;
  std::shared_ptr<FrameTap> frame_tap;
  // Samples sent to the frame tap; written only by the stream.
  std::shared_ptr<std::atomic<std::uint64_t>> stream_offset;
  std::shared_ptr<ChunkCell> chunk_cell;
  std::shared_ptr<TrackChunkStats> chunk_stats;
  // While set, the track's frames are silenced on the capture thread before
  // they reach the writer and the tap: a muted microphone records zeros
  // without the device's own level or mute flag being touched. None for a
  // track that cannot be muted.
  std::shared_ptr<std::atomic<bool>> mute;
};

// Hands every pending frame to the writer (placed by next_host_ns), counts
// it when a chunk is open, sends it to the tap, and advances next_host_ns
// by 20 ms per frame when it is known. Silence the writer put in front of a
// frame for a capture gap goes to the tap too, ahead of the frame, as
// frames of zeros marked not written (the file holds it already), so the
// live captions keep the file's timeline. Empties `pending` (keeping its
// capacity). Never fails: the first write failure of a chunk is logged and
// latched in the stats (later frames of the chunk are not written), and
// every frame still goes to the tap. Allocates nothing but the failure's
// text and the warning of a gap longer than the tap's ring has room for.
// Called on the capture thread.
void deliver_capture_frames(std::vector<Frame>& pending, std::uint64_t& next_host_ns, TrackWriterSlot& writer_slot,
                            FrameTap& frame_tap, std::atomic<std::uint64_t>& stream_offset, ChunkCell& chunk_cell,
                            TrackChunkStats& chunk_stats);

// Takes the writer out of the slot and finishes it; a failure is logged.
void close_chunk_writers(TrackWriterSlot& writer_slot);

// Puts the next writer (or none) into the slot and finishes the one that
// was there, all under the slot's lock: the frame before the swap goes to
// the old file, the frame after it to the new one.
void close_writers_on_rotate(TrackWriterSlot& writer_slot, std::optional<WavFrameWriter> next);

}  // namespace tavik::audio_engine
