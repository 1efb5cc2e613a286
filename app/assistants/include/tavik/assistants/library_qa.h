#pragma once
// Library Q&A: a question about the whole meeting library answered from the
// eight excerpts closest to it. The question and the excerpts travel to the
// chat provider inside fences the model is told to treat as data; the
// answer streams to the page piece by piece and comes back with the
// excerpts as its citations.
//
//   auto answer = assistants::qa_ask(env, request, [&](std::string_view piece) { channel.send(piece); });
//
// Thread contract: qa_ask blocks its caller for the search and the whole
// answer (never the UI thread); `on_token` runs on the calling thread, in
// order. The rest is pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/chat_stream.h"
#include "tavik/assistants/library_search.h"
#include "tavik/json/record.h"
#include "tavik/json/value.h"

namespace tavik::assistants {

inline constexpr std::string_view NO_INDEX_ANSWER = "No transcripts indexed yet. Record + transcribe a meeting first.";
inline constexpr std::size_t QA_HITS = 8;
inline constexpr std::uint32_t QA_MAX_TOKENS = 4096;

struct QaAskRequest {
  std::string query;
  std::optional<ProviderKind> provider;  // none: this machine's active provider
};
const json::Record<QaAskRequest>& json_record(json::Tag<QaAskRequest>);
// The command's `req`: `query` required, `provider` absent, null or a
// provider id; other keys ignored. The error is the detail of an argument
// error.
std::expected<QaAskRequest, std::string> read_qa_ask_request(const json::Value& value);

struct QaAnswer {
  std::string query;  // trimmed
  std::string answer;
  std::vector<LibraryHit> citations;  // the search hits, best first
  std::uint32_t indexed_sessions = 0;
  std::uint32_t total_chunks = 0;
};
const json::Record<QaAnswer>& json_record(json::Tag<QaAnswer>);
std::string serialize_qa_answer(const QaAnswer& answer);

// The fixed instructions the model answers under.
std::string_view qa_system_prompt();

// "&" "<" ">" and the double quote as entities; the apostrophe stays.
std::string escape_html(std::string_view text);

// The session's creation day in the user's own time zone ("Jul 3, 2026"),
// empty when there is none or it cannot be represented.
std::string citation_date(std::optional<std::int64_t> unix_seconds);
// hh:mm:ss, hours not wrapped at 24; empty when there is no start.
std::string citation_timestamp(std::optional<std::uint32_t> start_ms);

// The user message: the question fence, then one excerpt fence per hit.
std::string build_qa_context(std::string_view question, const std::vector<LibraryHit>& hits);

// Errors: Config "query is empty"; VaultLocked; the provider resolution's,
// the search's and the chat call's errors unchanged.
AppResult<QaAnswer> qa_ask(const AiEnv& env, const QaAskRequest& request, const TokenSink& on_token);

}  // namespace tavik::assistants
