#pragma once
// The device time a record stream lost because this client did not read it
// in time. The server keeps what the source records in the stream's buffer
// (its granted maximum length) until the client reads it, and drops only
// what no longer fits: so only a pause between two reads that is longer
// than that buffer loses device time, the part beyond it. Data that the
// server hands on late or in bursts loses nothing (a monitor source passes
// on what its output renders ahead, then nothing until the next render),
// and must not be taken for a loss.
//
// Thread contract: one owner, the capture thread.

#include <chrono>
#include <cstdint>

namespace tavik::audio_engine::pulse {

class RecordOverflow {
 public:
  using Clock = std::chrono::steady_clock;

  // `rate` in device frames per second; `buffer` the time the stream's
  // server-side buffer holds; `now` when the stream began to be read.
  RecordOverflow(std::uint32_t rate, std::chrono::microseconds buffer, Clock::time_point now);

  // The client took what the server had sent (it pumped the connection).
  void read_at(Clock::time_point now);

  // Device frames lost since the previous call; the count starts over.
  std::uint64_t take_lost_frames();

 private:
  std::uint32_t m_rate;
  Clock::duration m_buffer;
  Clock::time_point m_last_read;
  Clock::duration m_overflowed{};
};

}  // namespace tavik::audio_engine::pulse
