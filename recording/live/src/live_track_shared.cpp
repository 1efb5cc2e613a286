#include "tavik/live_pipeline/live_track_shared.h"

#include <algorithm>
#include <cstdlib>

namespace tavik::live_pipeline {
namespace {

// Levels at or above this count as speech for the energy gate.
constexpr float SPEECH_LEVEL = 0.0125F;
// Fewer overlapping speech entries than this gate a caption.
constexpr std::size_t MIN_SPEECH_ENTRIES = 3;
// The pool keeps finals that started at most this long before the newest.
constexpr std::uint32_t ECHO_POOL_SPAN_MS = 40000;

}  // namespace

void LevelHistory::record_level(std::uint64_t at_ms, float level) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back({at_ms, level});
  while (m_entries.size() > LEVEL_HISTORY_LIMIT) m_entries.pop_front();
}

bool LevelHistory::is_energy_gated(std::uint64_t start_ms, std::uint64_t end_ms) const {
  std::lock_guard lock(m_mutex);
  if (m_entries.empty() || m_entries.front().at_ms > start_ms) return false;
  std::size_t speech = 0;
  for (const LevelEntry& entry : m_entries) {
    if (entry.at_ms <= end_ms && entry.at_ms + LEVEL_FRAME_MS > start_ms && entry.level >= SPEECH_LEVEL) ++speech;
  }
  return speech < MIN_SPEECH_ENTRIES;
}

std::size_t LevelHistory::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

std::vector<LevelEntry> LevelHistory::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {m_entries.begin(), m_entries.end()};
}

void LevelMeter::feed(std::span<const std::int16_t> samples, LevelHistory& history) {
  const std::uint64_t per_entry = std::max<std::uint64_t>(m_rate * LEVEL_FRAME_MS / 1000, 1);
  for (const std::int16_t sample : samples) {
    m_peak = std::max(m_peak, std::min<std::int32_t>(std::abs(static_cast<std::int32_t>(sample)), 32767));
    if (++m_in_entry < per_entry) continue;
    history.record_level(m_samples_done * 1000 / m_rate, static_cast<float>(m_peak) / 32768.0F);
    m_samples_done += m_in_entry;
    m_in_entry = 0;
    m_peak = 0;
  }
}

void EchoPool::add(std::uint32_t start_ms, std::string text) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back({start_ms, std::move(text)});
  while (!m_entries.empty()) {
    const std::uint32_t oldest = m_entries.front().start_ms;
    if (start_ms <= oldest || start_ms - oldest <= ECHO_POOL_SPAN_MS) break;
    m_entries.pop_front();
  }
}

std::vector<EchoEntry> EchoPool::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {m_entries.begin(), m_entries.end()};
}

std::chrono::steady_clock::time_point live_now(const LiveClockFn& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace tavik::live_pipeline
