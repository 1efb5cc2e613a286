/*
 * Measures by cross-correlation whether the microphone and system tracks carry the same sound, and
 * how far apart in time. Both files of a chunk are loaded as mono floats together with an offset
 * that maps a microphone index to a system index. From there two paths lead on:
 * decide_echo_direction samples windows over whole chunks and reports the share that shows bleed,
 * while EchoJudge measures one pair of lines and turns the sign of the lag into a verdict. A
 * separate helper lists the stretches of a timeline that no interval covers.
 */
#include "tavik/transcript/echo_direction.h"

#include <algorithm>
#include <cmath>

#include "clock_math.h"
#include "tavik/audio_engine/xcorr.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {
namespace {

// Windows quieter than this on either track are not measured, as a correlation of near silence
// says nothing.
constexpr float MIN_WINDOW_RMS = 0.003f;
constexpr float COVERAGE_MIN_SCORE = 20.0f;
constexpr float COVERAGE_MIN_LAG_MS = 20.0f;
constexpr float COVERAGE_MAX_LAG_MS = 500.0f;
// A single pair of lines is judged with a lower score than the windows of the coverage count need.
constexpr float JUDGE_MIN_SCORE = 10.0f;
constexpr float JUDGE_LAG_MS = 20.0f;
constexpr std::uint32_t JUDGE_SPAN_MS = 20000;

// Nanoseconds times a sample rate can pass 64 bits on the way.
__extension__ typedef __int128 I128;

float rms(std::span<const float> x) {
  if (x.empty()) return 0.0f;
  float sum = 0.0f;
  for (const float v : x) sum += v * v;
  return std::sqrt(sum / static_cast<float>(x.size()));
}

// The size itself is allowed, so the result can serve as an end index as well as a start.
std::int64_t clamp_index(std::int64_t index, std::size_t size) {
  return std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(size));
}

}  // namespace

// Returns the number to add to a microphone index to reach the same moment in the system track.
// Missing or zero host times, missing sample counts, empty tracks and a zero rate give 0, which
// means the files are taken to start together.
std::int64_t echo_system_offset(const EchoChunk& chunk, std::uint64_t mic_len, std::uint64_t system_len,
                                std::uint32_t sample_rate) {
  if (!chunk.mic_host_ns || !chunk.system_host_ns || !chunk.mic_samples || !chunk.system_samples) return 0;
  if (mic_len == 0 || system_len == 0 || sample_rate == 0 || *chunk.mic_host_ns == 0 || *chunk.system_host_ns == 0) {
    return 0;
  }
  const auto len_mic = static_cast<std::int64_t>(mic_len);
  const auto len_sys = static_cast<std::int64_t>(system_len);
  const auto rate = static_cast<std::int64_t>(sample_rate);
  // What a file holds beyond the counted samples shifts its index, so the surplus of both files
  // enters the estimate by clock.
  const std::int64_t mic_extra = std::max<std::int64_t>(len_mic - static_cast<std::int64_t>(*chunk.mic_samples), 0);
  const std::int64_t sys_extra = std::max<std::int64_t>(len_sys - static_cast<std::int64_t>(*chunk.system_samples), 0);
  const I128 host_delta = static_cast<I128>(*chunk.mic_host_ns) - static_cast<I128>(*chunk.system_host_ns);
  // A microphone host time 500 ms after the system's gives 8000 samples at 16 kHz: microphone
  // sample 0 then belongs to system sample 8000.
  const auto clock = static_cast<std::int64_t>(host_delta * rate / 1'000'000'000);
  const std::int64_t by_clock = sys_extra - mic_extra + clock;
  const std::int64_t by_length = len_sys - len_mic;

  // The difference in length, which lines up the ends of the files, is preferred. The clock
  // replaces it only when the two estimates are over 100 ms apart and the lengths differ by more
  // than 30 s. With 60 s of microphone and 100 s of system audio at 16 kHz, 640000 by length gives
  // way to 8000 by clock.
  std::int64_t candidate = by_length;
  if (std::abs(by_length - by_clock) > rate / 10 && std::abs(len_mic - len_sys) > 30 * rate) {
    candidate = std::abs(by_clock) <= 30 * rate ? by_clock : 0;
  }
  // An offset above 120 s, or one that leaves the shorter file no overlap, is given up for 0.
  if (std::abs(candidate) <= 120 * rate && std::abs(candidate) < std::min(len_mic, len_sys)) return candidate;
  return 0;
}

// Gives nothing when either file cannot be read, when the rates differ or when the rate is 0,
// since indexes of the two tracks could not be compared then.
std::optional<EchoChunkAudio> load_echo_chunk(const std::filesystem::path& session_dir, const EchoChunk& chunk) {
  auto mic = read_wav_mono_f32(sealfile::path_join(session_dir, chunk.mic_wav.string()));
  if (!mic) return std::nullopt;
  auto system = read_wav_mono_f32(sealfile::path_join(session_dir, chunk.system_wav.string()));
  if (!system || system->sample_rate != mic->sample_rate || mic->sample_rate == 0) return std::nullopt;
  EchoChunkAudio audio;
  audio.sample_rate = mic->sample_rate;
  // The offset needs both sample counts, so it is computed before the samples are moved out.
  audio.system_offset = echo_system_offset(chunk, mic->samples.size(), system->samples.size(), audio.sample_rate);
  audio.mic = std::move(mic->samples);
  audio.system = std::move(system->samples);
  return audio;
}

namespace {

struct WindowCount {
  std::uint64_t hits = 0;
  std::uint64_t windows = 0;
};

// Up to windows_per_chunk windows of 6 s where both tracks are audible;
// a hit is a clear correlation peak 20–500 ms away.
WindowCount count_bleed_windows(const std::filesystem::path& session_dir, const EchoChunk& chunk,
                                unsigned windows_per_chunk) {
  WindowCount count;
  const auto audio = load_echo_chunk(session_dir, chunk);
  if (!audio) return count;
  const std::size_t rate = audio->sample_rate;
  const std::size_t window = 6 * rate;
  const std::size_t max_lag = 3 * rate;
  const std::size_t span = std::min(audio->mic.size(), audio->system.size());
  // The hop is never shorter than a window, so windows do not overlap: 60 s at 5 windows gives a
  // hop of 12 s, and at 20 windows a hop of 6 s and 10 windows.
  const std::size_t hop = std::max<std::size_t>(span / std::max(windows_per_chunk, 1u), window);
  for (std::size_t v = 0; v + window <= span; v += hop) {
    const auto s = static_cast<std::size_t>(
        clamp_index(static_cast<std::int64_t>(v) + audio->system_offset, audio->system.size()));
    if (s + window > audio->system.size()) continue;
    const std::span<const float> mic_window(audio->mic.data() + v, window);
    const std::span<const float> sys_window(audio->system.data() + s, window);
    if (rms(mic_window) < MIN_WINDOW_RMS || rms(sys_window) < MIN_WINDOW_RMS) continue;
    // Counted before correlating, so an audible window without a clear peak lowers the coverage.
    ++count.windows;
    const auto result = audio_engine::cross_correlate(sys_window, mic_window, max_lag, false, 0.0f);
    if (!result || result->score < COVERAGE_MIN_SCORE) continue;
    // Only the distance counts here, not which track leads: a lag of 1600 samples at 16 kHz is 100
    // ms and a hit, one of 160 is 10 ms and none.
    const float lag_ms = std::abs(static_cast<float>(result->lag) / static_cast<float>(rate)) * 1000.0f;
    if (lag_ms >= COVERAGE_MIN_LAG_MS && lag_ms <= COVERAGE_MAX_LAG_MS) ++count.hits;
  }
  return count;
}

}  // namespace

EchoJudge::EchoJudge(std::filesystem::path session_dir, std::vector<EchoChunk> chunks)
    : m_session_dir(std::move(session_dir)), m_chunks(std::move(chunks)) {}

// Loads a chunk on first use. A failed load is stored too, so its files are not tried again for
// every pair. Entries are keyed by chunk_index, which must therefore be unique among the chunks,
// and no lock guards the cache, so a judge serves one thread at a time.
const std::optional<EchoChunkAudio>& EchoJudge::chunk_audio(std::size_t position) {
  const EchoChunk& chunk = m_chunks[position];
  auto it = m_cache.find(chunk.chunk_index);
  if (it == m_cache.end()) it = m_cache.emplace(chunk.chunk_index, load_echo_chunk(m_session_dir, chunk)).first;
  return it->second;
}

std::optional<EchoMeasure> EchoJudge::measure(const PromoteLine& mic_line, const PromoteLine& system_line) {
  const std::uint32_t t0 = std::min(mic_line.start_ms, system_line.start_ms);
  const std::uint32_t last_end = std::max(mic_line.end_ms, system_line.end_ms);
  // The span runs from the earlier start to the later end, at most 20 s: lines at 10000–13000 and
  // 9500–12500 give 3500 ms from 9500.
  const std::uint64_t span_ms = std::min<std::uint32_t>(last_end >= t0 ? last_end - t0 : 0, JUDGE_SPAN_MS);

  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < m_chunks.size(); ++i) {
    // The last chunk that starts at or before t0 wins, which needs the chunks in order of their
    // offsets. Speech before the first chunk cannot be measured.
    if (m_chunks[i].offset_ms <= t0) position = i;
  }
  if (!position) return std::nullopt;
  const auto& audio = chunk_audio(*position);
  if (!audio) return std::nullopt;

  const std::uint64_t rate = audio->sample_rate;
  // The subtraction cannot go below zero, because the chosen chunk starts no later than t0. With a
  // chunk offset of 5000, t0 at 9500 and 16 kHz, m0 is 72000.
  const auto m0 = static_cast<std::int64_t>((t0 - m_chunks[*position].offset_ms) * rate / 1000);
  const auto m1 = m0 + static_cast<std::int64_t>(rate * span_ms / 1000);
  // Windows that reach past a file are shortened to what it holds; if nothing is left on either
  // side, there is no measure.
  const std::int64_t mic_from = clamp_index(m0, audio->mic.size());
  const std::int64_t mic_to = clamp_index(m1, audio->mic.size());
  const std::int64_t sys_from = clamp_index(m0 + audio->system_offset, audio->system.size());
  const std::int64_t sys_to = clamp_index(m1 + audio->system_offset, audio->system.size());
  if (mic_from >= mic_to || sys_from >= sys_to) return std::nullopt;

  const std::span<const float> mic_window(audio->mic.data() + mic_from, static_cast<std::size_t>(mic_to - mic_from));
  const std::span<const float> sys_window(audio->system.data() + sys_from, static_cast<std::size_t>(sys_to - sys_from));
  // The system window comes first, as in the coverage count; judge reads the sign of the lag, so
  // swapping the two would turn its verdicts round.
  const auto result = audio_engine::cross_correlate(sys_window, mic_window, 3 * rate, false, 0.0f);
  if (!result) return std::nullopt;
  return EchoMeasure{static_cast<float>(result->lag) / static_cast<float>(rate) * 1000.0f, result->score};
}

EchoVerdict EchoJudge::judge(const PromoteLine& mic_line, const PromoteLine& system_line) {
  const auto measured = measure(mic_line, system_line);
  // No measure and a weak peak both leave the pair undecided, as does a lag within 20 ms either
  // way: 80 ms gives Yes, −80 ms gives No, and exactly 20 ms gives neither.
  if (!measured || measured->score < JUDGE_MIN_SCORE) return EchoVerdict::Undecided;
  if (measured->lag_ms > JUDGE_LAG_MS) return EchoVerdict::Yes;
  if (measured->lag_ms < -JUDGE_LAG_MS) return EchoVerdict::No;
  return EchoVerdict::Undecided;
}

EchoJudge new_echo_judge(std::filesystem::path session_dir, std::vector<EchoChunk> chunks) {
  return EchoJudge(std::move(session_dir), std::move(chunks));
}

EchoVerdict judge_echo_pair(EchoJudge& judge, const PromoteLine& mic_line, const PromoteLine& system_line) {
  return judge.judge(mic_line, system_line);
}

EchoCoverage decide_echo_direction(const std::filesystem::path& session_dir, std::span<const EchoChunk> chunks,
                                   unsigned windows_per_chunk) {
  // Chunks are measured side by side on the finalize pool; the sums do not
  // depend on the order.
  std::vector<WindowCount> counts(chunks.size());
  build_finalize_pool().for_each_index(chunks.size(), [&](std::size_t i) {
    counts[i] = count_bleed_windows(session_dir, chunks[i], windows_per_chunk);
  });
  std::uint64_t hits = 0;
  std::uint64_t windows = 0;
  for (const WindowCount& count : counts) {
    hits += count.hits;
    windows += count.windows;
  }
  EchoCoverage result;
  result.windows = static_cast<float>(windows);
  // No audible window gives a coverage of 0, the same as no hit at all; the window count in the
  // result tells the two apart.
  result.coverage = windows == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(windows);
  return result;
}

// Sweeps the intervals by start and reports holes longer than min_gap_ms; one of exactly that
// length is not reported. With 0–1000, 3000–4000 and 3500–5000 in a total of 9000 and a minimum of
// 1500, the gaps are 1000–3000 and 5000–9000.
std::vector<Gap> find_coverage_gaps(std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals,
                                    std::uint32_t total_ms, std::uint32_t min_gap_ms) {
  std::vector<Gap> gaps;
  if (total_ms == 0) return gaps;
  std::erase_if(intervals, [](const auto& i) { return i.first >= i.second; });
  std::sort(intervals.begin(), intervals.end());
  std::uint32_t covered = 0;
  for (const auto& [start, end] : intervals) {
    // A plain sum could wrap near the clock's end and report a gap that is not there.
    if (detail::saturating_add_ms(covered, min_gap_ms) < start) gaps.push_back(Gap{covered, start});
    // An interval nested in an earlier one ends sooner, so the covered end must not move back.
    covered = std::max(covered, end);
  }
  const std::uint32_t tail = total_ms > covered ? total_ms - covered : 0;
  if (min_gap_ms < tail) gaps.push_back(Gap{covered, total_ms});
  return gaps;
}

}  // namespace tavik::transcript
