#pragma once
// Transcript polish: the deduplicated transcript of a session goes, chunk
// by chunk, to the configured chat model, which returns a cleaned text for
// each segment; the cleaned texts (profanity masked) replace the old ones
// in transcript.dedup.json, transcript.md is rendered again, and
// transcript.json and the polished document are stamped as edited. When
// transcript.dedup.json was replaced while the model worked (a dedup, an
// edit), nothing is written and the answer is TRANSCRIPT_CHANGED_TEXT.
// Runs only on request; a later
// dedup rebuilds transcript.dedup.json from transcript.json and so drops
// the polished texts again.
//
// The chat model comes from the context's polish backend, which the
// summarisation subsystem provides; without one (or without a configured
// provider) polish reports that it skipped and touches no file.
//
// Thread contract: blocking (the polish command's blocking task). Remote
// models get a pool of min(half the CPUs, 5) lowered threads for this run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize {

// The answer when transcript.dedup.json was replaced while its polish ran;
// nothing is written then.
inline constexpr std::string_view TRANSCRIPT_CHANGED_TEXT =
    "the transcript changed while it was being polished; run polish again";

struct PolishRequest {
  std::string session_id;
  std::optional<std::string> model;     // not used by polish
  std::optional<std::string> provider;  // none: the effective provider
};

struct PolishStats {
  std::uint32_t batches = 0;
  std::uint32_t segments_polished = 0;
  std::uint32_t segments_unchanged = 0;
  std::uint32_t failed_batches = 0;
  bool operator==(const PolishStats&) const = default;
};

// One chunk's lines as the model gets them: ("Me" for the microphone
// tracks, "Them" for the system track, the text), and where each came from.
struct PolishBatch {
  std::size_t position = 0;  // the chunk's place in the transcript's chunk list
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<std::pair<std::size_t, std::size_t>> positions;  // (track, segment) in the chunk
};

std::vector<PolishBatch> collect_polish_batches(const transcript::SessionTranscript& document);

// Polish threads for a machine with `half_cpus` as its finalize budget.
unsigned polish_pool_threads(unsigned half_cpus);

FinalizeResult<PolishStats> polish_transcript(const FinalizeContext& context, const PolishRequest& request);

// Sets transcript.json's edited_at_unix_seconds under the session-folder
// lock. A missing transcript.json is success without a write.
FinalizeResult<void> stamp_transcript_edited(const std::filesystem::path& session_dir, std::int64_t unix_seconds);

}  // namespace tavik::finalize
