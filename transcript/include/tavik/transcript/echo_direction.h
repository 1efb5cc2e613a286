#pragma once
// Which track an echo came from. When the same words stand on both tracks
// of a recording, text alone cannot tell whether the microphone picked up
// the loudspeakers (bleed) or the meeting sent the user's own voice back
// through the system output. The audio can: the two tracks of a chunk are
// cross-correlated around the time of a line, and the later copy is the
// echo.
//
// Also here: how much of a session's time the system audio reappears in
// the microphone (bleed coverage), and the stretches of a recording that
// no live line covers.
//
// Thread contract: everything runs on the caller's thread; a judge keeps a
// cache and is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavik/transcript/promotion_types.h"

namespace tavik::transcript {

// A chunk's two tracks as floats at their common rate, and where the
// system track stands against the microphone: system sample index =
// microphone sample index + system_offset.
struct EchoChunkAudio {
  std::vector<float> mic;
  std::vector<float> system;
  std::uint32_t sample_rate = 0;
  std::int64_t system_offset = 0;
};

// The offset from the manifest's clock stamps and sample counts, checked
// against the files' lengths; 0 when the stamps are missing or disagree
// beyond repair.
std::int64_t echo_system_offset(const EchoChunk& chunk, std::uint64_t mic_len, std::uint64_t system_len,
                                std::uint32_t sample_rate);

// Both files of the chunk (paths relative to the session folder); none
// when either cannot be read or their rates differ.
std::optional<EchoChunkAudio> load_echo_chunk(const std::filesystem::path& session_dir, const EchoChunk& chunk);

// The correlation of a pair: the system copy's lag behind the microphone
// copy (negative when the microphone copy is later) and the peak's score.
struct EchoMeasure {
  float lag_ms = 0.0f;
  float score = 0.0f;
};

class EchoJudge {
 public:
  EchoJudge(std::filesystem::path session_dir, std::vector<EchoChunk> chunks);

  // The pair's correlation over the first 20 s from the earlier start;
  // none when the pair lies before the first chunk, the chunk's audio
  // cannot be used, or nothing correlates.
  std::optional<EchoMeasure> measure(const PromoteLine& mic_line, const PromoteLine& system_line);

  // Yes when the system copy lags the microphone by more than 20 ms, No
  // when the microphone copy lags, Undecided when the audio cannot tell.
  // Only the lines' times are used.
  EchoVerdict judge(const PromoteLine& mic_line, const PromoteLine& system_line);

 private:
  const std::optional<EchoChunkAudio>& chunk_audio(std::size_t position);

  std::filesystem::path m_session_dir;
  std::vector<EchoChunk> m_chunks;
  std::map<std::uint32_t, std::optional<EchoChunkAudio>> m_cache;  // by chunk index
};

EchoJudge new_echo_judge(std::filesystem::path session_dir, std::vector<EchoChunk> chunks);
EchoVerdict judge_echo_pair(EchoJudge& judge, const PromoteLine& mic_line, const PromoteLine& system_line);

struct EchoCoverage {
  float coverage = 0.0f;  // share of measured windows where the system audio reappears 20–500 ms later
  float windows = 0.0f;   // measured windows
};
// Up to windows_per_chunk windows of 6 s per chunk with both tracks audible.
EchoCoverage decide_echo_direction(const std::filesystem::path& session_dir, std::span<const EchoChunk> chunks,
                                   unsigned windows_per_chunk);

struct Gap {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const Gap&) const = default;
};
// The stretches of [0, total_ms) no interval covers that are strictly
// longer than min_gap_ms.
std::vector<Gap> find_coverage_gaps(std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals,
                                    std::uint32_t total_ms, std::uint32_t min_gap_ms);

}  // namespace tavik::transcript
