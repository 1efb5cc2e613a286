// What the page is told of the queue: the rows after each change, the
// notices of downloads that ended, and the progress of the active one.

#include <cmath>
#include <limits>
#include <tuple>

#include "tavik/providers_http/download_queue.h"

namespace tavik::providers_http {

namespace {

// Changes of these keys are what the page is told about at once while a
// download runs: the phase, the whole percent, the attempt, the wait for
// the network, a file fetched again.
std::tuple<int, std::int32_t, bool, bool> phase_key(const DownloadPhase& phase) {
  switch (phase.state) {
    case DownloadPhase::State::Queued: return {0, 0, false, false};
    case DownloadPhase::State::Downloading: {
      const bool waiting = phase.waiting_for_network;
      const bool again = phase.fetching_again;
      const double scaled = static_cast<double>(phase.pct) * 100.0;
      if (std::isnan(scaled)) return {1, 0, waiting, again};
      const double rounded = std::round(scaled);
      if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return {1, std::numeric_limits<std::int32_t>::max(), waiting, again};
      if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return {1, std::numeric_limits<std::int32_t>::min(), waiting, again};
      return {1, static_cast<std::int32_t>(rounded), waiting, again};
    }
    case DownloadPhase::State::Failed: return {3, 0, false, false};
    case DownloadPhase::State::Retrying: return {4, static_cast<std::int32_t>(phase.attempt), false, false};
  }
  return {0, 0, false, false};
}

std::string_view outcome_name(DownloadOutcome outcome) {
  switch (outcome) {
    case DownloadOutcome::Installed: return "installed";
    case DownloadOutcome::Cancelled: return "cancelled";
    case DownloadOutcome::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

void DownloadQueue::emit_changed() {
  std::lock_guard emitting(m_emit_mutex);
  const std::string rows = serialize_download_rows(snapshot());
  std::function<void(std::string_view, std::string)> emit;
  std::vector<Finished> finished;
  {
    std::lock_guard lock(m_mutex);
    emit = m_hooks.emit;
  }
  if (emit && rows != m_last_rows) {
    emit("download-queue:changed", rows);
    m_last_rows = rows;
  }
  {
    std::lock_guard lock(m_mutex);
    finished.swap(m_finished);
  }
  if (!emit) return;
  for (const Finished& notice : finished) {
    json::Writer writer;
    writer.begin_object();
    writer.key("id");
    writer.string(notice.id);
    serialize_download_kind(writer, notice.kind);
    writer.key("outcome");
    writer.string(outcome_name(notice.outcome));
    writer.end_object();
    emit("download:finished", writer.take_text());
  }
}

void DownloadQueue::report_progress(std::string_view id, const DownloadPhase& phase) {
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (!m_active || m_active->first != id) return;
    const auto now = Clock::now();
    const bool moved = phase.received_bytes != m_active->second.received_bytes &&
                       now - m_progress_announced_at >= m_progress_interval;
    changed = moved || phase_key(m_active->second) != phase_key(phase);
    if (changed) m_progress_announced_at = now;
    m_active->second = phase;
  }
  if (changed) emit_changed();
}

}  // namespace tavik::providers_http
