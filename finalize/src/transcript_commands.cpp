/*
 * Turns transcribe, dedup and polish requests into calls on the finalize passes, and the counts of
 * dedup and polish into JSON. The three commands share one pattern: claim the session, refuse with
 * a still-processing error if the claim is not granted, run the pass, and turn an exception from
 * it into a FinalizeError. Dedup and polish give up the claim before they announce the change;
 * transcribe announces nothing itself.
 */
#include "tavik/finalize/transcript_commands.h"

#include <exception>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/providers_http/provider_kind.h"

namespace tavik::finalize {
namespace {

// Stands in for whatever a transcribe or dedup pass throws; the exception's own message is dropped
// there, while polish keeps it.
constexpr const char* PANICKED = "os thread panicked";

FinalizeError still_processing() { return FinalizeError::config(std::string(STILL_PROCESSING)); }

// The polish request as the page sends it: the provider by its id, so a
// misspelt one is refused with the list of the seven.
struct PolishRequestRecord {
  std::string session_id;
  std::optional<providers_http::ProviderKind> provider;
  std::optional<std::string> model;
};

const json::Record<PolishRequestRecord>& json_record(json::Tag<PolishRequestRecord>) {
  using R = PolishRequestRecord;
  // Built on the first call and shared afterwards. Initialization of a function-local static is
  // thread-safe, so concurrent requests may ask for it.
  static const json::Record<R> record("PolishRequest", {
                                                           json::field<&R::session_id>("session_id"),
                                                           json::field<&R::provider>("provider"),
                                                           json::field<&R::model>("model"),
                                                       });
  return record;
}

}  // namespace

const json::Record<TranscribeRequest>& json_record(json::Tag<TranscribeRequest>) {
  using R = TranscribeRequest;
  // Only resume is marked as defaulted, so a request may leave it out.
  static const json::Record<R> record("TranscribeRequest", {
                                                               json::field<&R::session_id>("session_id"),
                                                               json::field<&R::model>("model"),
                                                               json::field<&R::resume>("resume").defaulted(),
                                                           });
  return record;
}

const json::Record<DedupRequest>& json_record(json::Tag<DedupRequest>) {
  using R = DedupRequest;
  static const json::Record<R> record("DedupRequest", {json::field<&R::session_id>("session_id")});
  return record;
}

json::Result<TranscribeRequest> read_transcribe_request(const json::Value& value) {
  return json::from_value<TranscribeRequest>(value);
}

json::Result<DedupRequest> read_dedup_request(const json::Value& value) { return json::from_value<DedupRequest>(value); }

// The provider goes from text to a ProviderKind and back to text through provider_kind_name, so
// the request carries a known name. An absent provider stays empty.
json::Result<PolishRequest> read_polish_request(const json::Value& value) {
  auto record = json::from_value<PolishRequestRecord>(value);
  if (!record) return std::unexpected(std::move(record).error());
  PolishRequest request{.session_id = std::move(record->session_id), .model = std::move(record->model), .provider = {}};
  if (record->provider) request.provider = std::string(providers_http::provider_kind_name(*record->provider));
  return request;
}

FinalizeResult<std::size_t> transcribe_command(const FinalizeApp& app, const TranscribeRequest& request) {
  const auto held = claim_session_for_pass(request.session_id);
  if (!held) return std::unexpected(still_processing());
  try {
    // The lambda borrows app and request by reference. That works because run_background_job hands
    // back the job's own result and so returns only after the job has ended; the claim in held
    // lasts just as long.
    return run_background_job([&] { return transcribe_chunks(app.context, request); });
  } catch (...) {
    return std::unexpected(FinalizeError::provider(PANICKED));
  }
}

FinalizeResult<DedupCounts> dedup_command(const FinalizeApp& app, std::string_view session_id) {
  // Lives outside the inner block because the result must outlast the claim. A default-constructed
  // result counts as success, but each way out of the block either assigns counts or returns, so
  // the default is never announced.
  FinalizeResult<DedupCounts> counts;
  {
    const auto held = claim_session_for_pass(session_id);
    if (!held) return std::unexpected(still_processing());
    try {
      counts = dedup_session(app.context, session_id);
    } catch (...) {
      return std::unexpected(FinalizeError::transcript(PANICKED));
    }
  }
  // Told once the session is free again: the page reads it afresh.
  if (counts) app.library_changed("updated", session_id);
  return counts;
}

FinalizeResult<PolishStats> polish_command(const FinalizeApp& app, const PolishRequest& request) {
  FinalizeResult<PolishStats> stats;
  {
    const auto held = claim_session_for_pass(request.session_id);
    if (!held) return std::unexpected(still_processing());
    try {
      // Runs on the calling thread, with the claim held until the block ends. An exception becomes
      // a provider error that carries its what() text, or a fixed text when it is not a
      // std::exception.
      stats = polish_transcript(app.context, request);
    } catch (const std::exception& e) {
      return std::unexpected(FinalizeError::provider(std::string("polish task failed: ") + e.what()));
    } catch (...) {
      return std::unexpected(FinalizeError::provider("polish task failed: unknown failure"));
    }
  }
  // Reached after the claim is released; a failed polish is returned without an announcement.
  if (stats) app.library_changed("updated", request.session_id);
  return stats;
}

// Keys appear in the order they are written here: 3 dropped and 97 kept give
// {"dropped":3,"kept":97}.
std::string dedup_counts_json(const DedupCounts& counts) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("dropped");
  writer.u64(counts.dropped);
  writer.key("kept");
  writer.u64(counts.kept);
  writer.end_object();
  return writer.take_text();
}

std::string polish_stats_json(const PolishStats& stats) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  // The list fixes both key names and their order. An initializer list has a single element type,
  // so the four counters must share one integer type or this does not compile.
  for (const auto& [key, value] : {std::pair{"batches", stats.batches},
                                   std::pair{"segments_polished", stats.segments_polished},
                                   std::pair{"segments_unchanged", stats.segments_unchanged},
                                   std::pair{"failed_batches", stats.failed_batches}}) {
    writer.key(key);
    writer.u64(value);
  }
  writer.end_object();
  return writer.take_text();
}

}  // namespace tavik::finalize
