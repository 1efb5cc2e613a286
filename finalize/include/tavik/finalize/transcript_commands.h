#pragma once
// The bodies of the session transcript commands, which re-run one of the
// finalize pipeline's transcript passes on demand for one session:
//
//   transcribe   transcribe_command(app, request)   -> segment count
//   dedup        dedup_command(app, session_id)      -> {dropped, kept}
//   polish       polish_command(app, request)        -> PolishStats
//
// transcribe and dedup run as background jobs (one heavy pass at a time in
// the process, on a lowered worker); polish runs on the calling thread and
// its own request pool. dedup and polish tell the library "updated" after
// a success; transcribe tells nothing (dedup rebuilds what the page shows).
// Each holds the session's finalize slot for its pass
// (claim_session_for_pass), and answers STILL_PROCESSING while another road
// has the session. A pass that ends by an exception answers "os thread panicked" (Provider
// for transcribe, Transcript for dedup) or "polish task failed: …".
//
// Thread contract: every body blocks for its whole pass; call them from a
// blocking task of the shell's pool, never from the UI thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_app.h"
#include "tavik/finalize/finalize_error.h"
#include "tavik/finalize/polish.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/json/json.h"

namespace tavik::finalize {

struct DedupRequest {
  std::string session_id;
};

// The commands' "req" records: the object form (unknown keys skipped, a
// repeated key refused) or the array form ("struct TranscribeRequest with 3
// elements", "struct DedupRequest with 1 element", "struct PolishRequest
// with 3 elements"). A polish provider must be one of the seven provider
// ids.
json::Result<TranscribeRequest> read_transcribe_request(const json::Value& value);
json::Result<DedupRequest> read_dedup_request(const json::Value& value);
json::Result<PolishRequest> read_polish_request(const json::Value& value);

FinalizeResult<std::size_t> transcribe_command(const FinalizeApp& app, const TranscribeRequest& request);
FinalizeResult<DedupCounts> dedup_command(const FinalizeApp& app, std::string_view session_id);
FinalizeResult<PolishStats> polish_command(const FinalizeApp& app, const PolishRequest& request);

// The answers as the page reads them, keys in this order:
// {"dropped","kept"} and {"batches","segments_polished","segments_unchanged","failed_batches"}.
std::string dedup_counts_json(const DedupCounts& counts);
std::string polish_stats_json(const PolishStats& stats);

}  // namespace tavik::finalize
