#include "tavik/mcp/mcp_tools.h"

#include <cstdlib>

#include "tavik/json/json.h"

namespace tavik::mcp {

namespace {

struct SchemaText {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // JSON text
};

// The texts a client's model reads to choose a tool: worded for it, kept
// exactly as clients have seen them.
constexpr SchemaText READ_TOOLS[] = {
      {"list_sessions",
       "List recorded meeting sessions, newest first. Start here to get the session_id that the other tools need.\nReturns a JSON array of objects: {session_id (string \u2014 pass to get_transcript/get_summary), title (string|null), created_at_unix_seconds, finalized_at_unix_seconds (null if still processing), duration_seconds, tag_ids (string[] \u2014 resolve names via list_tags), has_transcript, has_summary, has_dedup, interrupted (true if recovered from a crash)}.",
       "{\"type\":\"object\",\"properties\":{\"limit\":{\"type\":\"integer\",\"description\":\"Max sessions to return (default 25).\"}}}"},
      {"list_tags",
       "List the meeting tags the user has defined, most-used first. Use this to resolve the tag_ids returned by list_sessions into names, or to pick valid tag_ids for import_session.\nReturns a JSON array: {id (string \u2014 the tag_id used elsewhere), name, color_hex, use_count}.",
       "{\"type\":\"object\",\"properties\":{}}"},
      {"get_transcript",
       "Full finalized transcript of one session, returned as a single markdown string. Speaker-labelled, one turn per line as '**Speaker:** text'. Use a session_id from list_sessions. Errors if the session has no transcript (still processing, or wrong id).",
       "{\"type\":\"object\",\"properties\":{\"session_id\":{\"type\":\"string\",\"description\":\"From list_sessions.\"}},\"required\":[\"session_id\"]}"},
      {"get_summary",
       "The session's AI summary as a single markdown string (sections: ## TL;DR, ## Action items, ## Decisions). Use a session_id from list_sessions. Errors if no summary has been generated for it (check has_summary first).",
       "{\"type\":\"object\",\"properties\":{\"session_id\":{\"type\":\"string\",\"description\":\"From list_sessions.\"}},\"required\":[\"session_id\"]}"},
      {"search_meetings",
       "Semantic search across ALL meeting transcripts at once \u2014 no LLM synthesis; you read the excerpts and reason yourself.\nReturns JSON: {citations: [{session_id (pass to get_transcript for full context), session_title (string|null), chunk_index, start_ms (offset into the meeting, may be null), excerpt (the matched text), score (cosine, higher = closer)}], indexed_sessions, total_chunks}. Citations are sorted best-first.",
       "{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\",\"description\":\"Natural-language search query.\"},\"top_k\":{\"type\":\"integer\",\"description\":\"Excerpts to return (default 8, max 25).\"}},\"required\":[\"query\"]}"},
};

constexpr SchemaText IMPORT_TOOL =
      {"import_session",
       "Create a new meeting session from text (no audio). Supply any of transcript / summary / notes as markdown; the session joins the library and the searchable corpus. Always creates a NEW session \u2014 never overwrites or deletes an existing one. At least one of transcript_md / summary_md / notes_md must be non-empty.\nMatch Tavik's native format so it renders cleanly: transcript lines as '**Speaker:** text', summary with '## TL;DR', '## Action items' (markdown list), '## Decisions'. Plain prose also works.\nReturns a confirmation string containing the new session_id.",
       "{\"type\":\"object\",\"properties\":{\"title\":{\"type\":\"string\",\"description\":\"Meeting title shown in the library.\"},\"occurred_at\":{\"type\":\"integer\",\"description\":\"Unix seconds the meeting happened (sets its library sort position). Default: now.\"},\"transcript_md\":{\"type\":\"string\",\"description\":\"Transcript markdown, e.g. '**Alice:** Let's ship Friday.\\\\n\\\\n**Bob:** Agreed.'\"},\"summary_md\":{\"type\":\"string\",\"description\":\"Summary markdown, e.g. '## TL;DR\\\\nShipping Friday.\\\\n\\\\n## Action items\\\\n- Bob: cut release'\"},\"notes_md\":{\"type\":\"string\",\"description\":\"Freeform notes markdown.\"},\"tag_ids\":{\"type\":\"array\",\"items\":{\"type\":\"string\"},\"description\":\"Existing tag ids to attach (optional).\"}}}"};

ToolDescriptor descriptor_of(const SchemaText& text) {
  auto schema = json::parse(text.input_schema);
  // The schemas are constants of this file: one that does not read is a
  // programmer error caught by the first test.
  if (!schema) std::abort();
  return {std::string(text.name), std::string(text.description), std::move(*schema)};
}

}  // namespace

std::vector<ToolDescriptor> mcp_read_tool_schemas() {
  std::vector<ToolDescriptor> tools;
  for (const SchemaText& text : READ_TOOLS) tools.push_back(descriptor_of(text));
  return tools;
}

ToolDescriptor mcp_import_tool_schema() { return descriptor_of(IMPORT_TOOL); }

}  // namespace tavik::mcp
