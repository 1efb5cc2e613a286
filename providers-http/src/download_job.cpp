/*
 * Turns a job's signals and one progress reporter into the callbacks a download calls. The three
 * callbacks share one Reported record, so a notice of silence or of a restart repeats the byte
 * counts last reported. Each changes the record under its mutex and reports a copy after releasing
 * it, so the reporter may take locks of its own.
 */
#include "tavik/providers_http/download_job.h"

#include <algorithm>
#include <mutex>

namespace tavik::providers_http {

namespace {

// The last report of a job, which a notice of silence repeats with the
// waiting mark.
struct Reported {
  std::mutex mutex;
  DownloadPhase phase = DownloadPhase::downloading(0);
  // While a file is fetched again: the bytes in place when it started over.
  std::uint64_t fell_from = 0;
};

}  // namespace

DownloadOptions job_download_options(const JobSignals& signals, const ProgressReporter& report) {
  DownloadOptions options;
  options.cancel = signals.cancel;
  options.reconnect = signals.reconnect;
  if (!report) return options;
  auto reported = std::make_shared<Reported>();
  options.progress = [report, reported](std::uint64_t done, std::optional<std::uint64_t> total) {
    DownloadPhase phase = DownloadPhase::downloading(0);
    // 50 of 200 bytes gives 0.25; an absent or zero total leaves 0, and more bytes than announced
    // stay at 1.
    if (total && *total != 0) phase.pct = std::min(1.0f, static_cast<float>(static_cast<double>(done) / *total));
    phase.received_bytes = done;
    phase.total_bytes = total;
    {
      std::lock_guard lock(reported->mutex);
      // After falling from 500 bytes, a report of 100 keeps the mark and one of 500 drops it.
      phase.fetching_again = reported->phase.fetching_again && done < reported->fell_from;
      reported->phase = phase;
    }
    report(phase);
  };
  options.fetching_again = [report, reported] {
    DownloadPhase phase;
    {
      std::lock_guard lock(reported->mutex);
      // A second restart before catching up keeps the first, higher count.
      if (!reported->phase.fetching_again) reported->fell_from = reported->phase.received_bytes;
      reported->phase.fetching_again = true;
      reported->phase.waiting_for_network = false;
      phase = reported->phase;
    }
    report(phase);
  };
  options.silence = [report, reported](std::chrono::milliseconds silent) {
    if (silent < WAITING_FOR_NETWORK_AFTER) return;
    DownloadPhase phase;
    {
      std::lock_guard lock(reported->mutex);
      if (reported->phase.waiting_for_network) return;
      reported->phase.waiting_for_network = true;
      phase = reported->phase;
    }
    report(phase);
  };
  return options;
}

}  // namespace tavik::providers_http
