#pragma once
// Resampler16k turns interleaved float audio (−1 … 1) of any rate and
// channel count into 16 kHz mono 16-bit frames of 320 samples. It is fed in
// any amounts and hands out whole frames only, keeping the rest.
//
// Input is averaged to mono and resampled in fixed blocks of 1024 input
// samples by libsoxr at the exact rate ratio. Output lengths are fixed by
// the input: after k blocks exactly ⌊k × 1024 × 16000 ÷ rate⌋ samples have
// come out. The resampler's own latency is taken up by a constant run of
// leading silence, so a block's output is handed out as soon as the block
// is complete. flush() pads the last partial block with zeros, processes
// it, and pads the output to a whole frame.
//
// A block that fails to process is logged and replaced by silence of its
// output length, so the track never loses time.
//
// Thread contract: one thread at a time. After construction, push and
// flush allocate nothing beyond growing the caller's frame list.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavik/audio_engine/audio_format.h"

namespace tavik::audio_engine {

class Resampler16k {
 public:
  // Input samples per resampled block.
  static constexpr std::size_t BLOCK_SAMPLES = 1024;

  // Channels below 2 are taken as 1; a rate of 0 is taken as 16000.
  Resampler16k(std::uint32_t input_rate, std::uint16_t channels);
  ~Resampler16k();
  Resampler16k(Resampler16k&&) noexcept;
  Resampler16k& operator=(Resampler16k&&) noexcept;

  // Accepts interleaved samples; appends every completed frame to frames.
  void push(std::span<const float> interleaved, std::vector<Frame>& frames);
  // Ends the stream; appends the last frames, the last one zero-padded.
  void flush(std::vector<Frame>& frames);

  std::uint32_t input_rate() const { return m_input_rate; }
  std::uint16_t channels() const { return m_channels; }
  bool passthrough() const { return m_input_rate == SAMPLE_RATE_HZ; }
  // Mono input samples accepted so far.
  std::uint64_t input_samples() const { return m_input_samples; }
  // 16 kHz samples produced so far, leading silence and flush padding
  // included.
  std::uint64_t output_samples() const { return m_output_samples; }

  // Test seam: makes the next block fail to process.
  void fail_next_block_for_tests() { m_fail_next_block = true; }

 private:
  struct Soxr;

  void add_mono(float sample, std::vector<Frame>& frames);
  void process_block();
  void fifo_push(const float* samples, std::size_t count);
  void split_frames(std::vector<Frame>& frames);

  std::uint32_t m_input_rate;
  std::uint16_t m_channels;
  std::unique_ptr<Soxr> m_soxr;

  // Mono input of the block being gathered.
  std::vector<float> m_block;
  std::size_t m_block_fill = 0;
  // Resampled samples not yet due (a FIFO over a fixed buffer).
  std::vector<float> m_fifo;
  std::size_t m_fifo_head = 0;
  std::size_t m_fifo_size = 0;
  // Scratch output of one block.
  std::vector<float> m_block_out;
  // 16 kHz samples not yet cut into frames.
  std::vector<std::int16_t> m_pending_output;

  std::uint64_t m_input_samples = 0;
  std::uint64_t m_output_samples = 0;
  std::uint64_t m_blocks = 0;
  bool m_fail_next_block = false;
};

// Float to 16-bit: NaN → 0, ≥ 1 → 32767, ≤ −1 → −32767, otherwise
// round(x × 32767) with halves away from zero.
std::int16_t float_to_i16(float x);

}  // namespace tavik::audio_engine
