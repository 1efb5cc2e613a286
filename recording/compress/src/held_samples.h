#pragma once
// The decoded samples (interleaved) the Ogg Opus reader holds until a
// granule position vouches for them, in blocks of 64 KiB taken as samples
// come and given back as they go: a release hands them to the sink where
// they lie and moves none, however far the positions lag the audio, and
// what is held takes its own room and one block more, never a copy of it.
//
//   HeldSamples held;
//   held.start(channels);
//   held.push(decoded);
//   TRY(held.release(values, sink));
//
// Thread contract: a single-owner object; any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/compress/ogg_opus.h"  // OpusSampleSink

namespace tavik::compress {

class HeldSamples {
 public:
  // Values a block holds: whole frames of one or two channels.
  static constexpr std::size_t BLOCK_VALUES = 32 * 1024;

  // Empties the store for samples of `channels` channels.
  void start(std::uint8_t channels);
  std::size_t values() const { return m_held; }
  // Appends whole frames.
  void push(std::span<const std::int16_t> values);
  // Hands the first `values` held (whole frames) to the sink, a block's
  // run at a time.
  base::IoResult<void> release(std::size_t values, const OpusSampleSink& sink);
  void clear();
  // The most bytes the blocks took at once.
  std::uint64_t most_bytes() const { return m_most_blocks * BLOCK_VALUES * sizeof(std::int16_t); }

 private:
  using Block = std::unique_ptr<std::int16_t[]>;

  std::deque<Block> m_blocks;
  // One emptied block kept for the next, so that a stream that holds
  // little takes no block from the allocator at every page.
  Block m_spare;
  std::size_t m_first = 0;  // of the values held, in the front block
  std::size_t m_held = 0;
  std::uint8_t m_channels = 1;
  std::size_t m_most_blocks = 0;
};

}  // namespace tavik::compress
