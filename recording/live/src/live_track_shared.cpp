#include "tavik/live_pipeline/live_track_shared.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace tavik::live_pipeline {
namespace {

// Levels at or above this count as speech for the energy gate.
constexpr float SPEECH_LEVEL = 0.0125F;
// Fewer overlapping speech entries than this gate a caption.
constexpr std::size_t MIN_SPEECH_ENTRIES = 3;
// The pool keeps finals that started at most this long before the newest.
constexpr std::uint32_t ECHO_POOL_SPAN_MS = 40000;
// Below this (-80 dBFS) a track carries nothing that loud speakers make
// heard: digital silence, dither.
constexpr float SOUND_FLOOR = 1.0e-4F;
// A track sounds where it comes within 20 dB of its own speech level.
constexpr float SPEECH_LEVEL_SHARE = 0.1F;
// The track's speech level: this share of its audible entries lies below.
constexpr std::size_t SPEECH_LEVEL_PERCENTILE = 95;

}  // namespace

void LevelHistory::record_level(std::uint64_t at_ms, float level) {
  const std::uint64_t bucket = at_ms / LEVEL_FRAME_MS * LEVEL_FRAME_MS;
  std::lock_guard lock(m_mutex);
  if (!m_entries.empty() && m_entries.back().at_ms == bucket) {
    LevelEntry& newest = m_entries.back();
    if (std::isnan(newest.level) || level > newest.level) newest.level = level;
    return;
  }
  m_entries.push_back({bucket, level});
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

bool LevelHistory::is_quiet_for_its_speech(std::uint64_t start_ms, std::uint64_t end_ms) const {
  std::lock_guard lock(m_mutex);
  if (m_entries.empty() || m_entries.front().at_ms > start_ms) return false;
  std::vector<float> audible;
  for (const LevelEntry& entry : m_entries) {
    if (entry.level >= SOUND_FLOOR) audible.push_back(entry.level);
  }
  if (audible.empty()) return true;
  // A high share rather than the loudest entry: one click or chime must
  // not make the track's speech count as silence for minutes.
  const auto at = audible.begin() + static_cast<std::ptrdiff_t>((audible.size() - 1) * SPEECH_LEVEL_PERCENTILE / 100);
  std::nth_element(audible.begin(), at, audible.end());
  // Never stricter than the energy gate: what sounded by its measure still
  // sounds.
  const float threshold = std::clamp(*at * SPEECH_LEVEL_SHARE, SOUND_FLOOR, SPEECH_LEVEL);
  std::size_t sounding = 0;
  for (const LevelEntry& entry : m_entries) {
    if (entry.at_ms <= end_ms && entry.at_ms + LEVEL_FRAME_MS > start_ms && entry.level >= threshold) ++sounding;
  }
  return sounding < MIN_SPEECH_ENTRIES;
}

std::size_t LevelHistory::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

std::vector<LevelEntry> LevelHistory::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {m_entries.begin(), m_entries.end()};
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

bool EchoPool::system_silent_around(std::uint32_t start_ms, std::uint32_t end_ms) const {
  if (!m_system_levels) return false;
  const std::uint64_t from = start_ms > ECHO_SOUND_MARGIN_MS ? start_ms - ECHO_SOUND_MARGIN_MS : 0;
  return m_system_levels->is_quiet_for_its_speech(from, std::uint64_t{end_ms} + ECHO_SOUND_MARGIN_MS);
}

std::chrono::steady_clock::time_point live_now(const LiveClockFn& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace tavik::live_pipeline
