#pragma once
// What the download queue and one of its jobs exchange: the phase the job
// reports as it goes, the signals the queue gives it (cancel, and break a
// waiting transfer off), why it failed, and the download options that turn
// a model's bytes into "downloading" phases.
//
//   DownloadOptions options = job_download_options(signals, report);
//   install_whisper_model(catalogue, size, models, options, transport);
//
// Thread contract: the options' callbacks run on the downloading thread;
// the signals are written by other threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik/providers_http/model_download.h"

namespace tavik::providers_http {

// A transfer that has received nothing for this long is shown as waiting
// for the network; when the network comes back it is broken off at once.
inline constexpr std::chrono::milliseconds WAITING_FOR_NETWORK_AFTER{5'000};

struct DownloadPhase {
  enum class State : std::uint8_t { Queued, Downloading, Retrying, Failed };
  State state = State::Queued;
  float pct = 0;              // Downloading: the share of the whole model in place, 0 to 1
  std::uint32_t attempt = 0;  // Retrying: the attempt that comes next
  std::string error;          // Retrying, Failed
  // Downloading: bytes of the whole model in place, and its size when known.
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  // Downloading: nothing has arrived for WAITING_FOR_NETWORK_AFTER.
  bool waiting_for_network = false;
  // Downloading: a file resumed after a break did not match its pin and is
  // fetched again from its first byte; set until the bytes in place come
  // back to where they fell from.
  bool fetching_again = false;

  static DownloadPhase downloading(float pct) {
    DownloadPhase phase;
    phase.state = State::Downloading;
    phase.pct = pct;
    return phase;
  }
  static DownloadPhase retrying(std::uint32_t attempt, std::string error) {
    DownloadPhase phase;
    phase.state = State::Retrying;
    phase.attempt = attempt;
    phase.error = std::move(error);
    return phase;
  }
  static DownloadPhase failed(std::string error) {
    DownloadPhase phase;
    phase.state = State::Failed;
    phase.error = std::move(error);
    return phase;
  }
};

using ProgressReporter = std::function<void(const DownloadPhase&)>;

// Given to each job: `cancel` stops it; `reconnect` breaks its transfer off
// so that it resumes at once from the bytes it has (the queue sets it when
// the network comes back while the transfer waits).
struct JobSignals {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> reconnect;

  static JobSignals fresh() {
    return {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  }
};

// Why a job failed; its text becomes the entry's error. `final`: another
// attempt a minute later cannot help (the host has no such file, the build
// does not fetch it, or the host was never reached); such an entry fails
// for good at once, as one with a size or digest mismatch does.
// `unreachable`: the job's last try could not reach the host. An entry
// whose host was never reached fails at once only until the network comes
// back; an entry already on its minute-apart attempts (its transfer broke
// off) keeps them, and the network's return brings the next one forward.
struct JobFailure {
  std::string text;
  bool final = false;
  bool unreachable = false;
};

// Options whose reports become "downloading" phases for `report`: the
// fraction is the bytes over the total (0 while no total is known, at most
// 1), a transfer that has heard nothing for WAITING_FOR_NETWORK_AFTER is
// reported waiting for the network until bytes arrive again, and a file
// fetched again after its resumed bytes failed the pin is reported so (at
// once, then with every report) until the bytes are back where they fell
// from.
DownloadOptions job_download_options(const JobSignals& signals, const ProgressReporter& report);

}  // namespace tavik::providers_http
