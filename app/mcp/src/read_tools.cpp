/*
 * Answers the MCP tool calls that read the library, and decides which tools a client is shown and
 * may run. A call enters through mcp_call_tool, which checks the vault, picks a handler by name
 * and passes it the context and the JSON arguments. The handler checks its arguments, asks the
 * library or assistants code for data and returns a ToolOutcome. A failure these functions detect
 * takes the same path as an answer, as text with is_error set. make_tool_host ties listing and
 * calling to one shared context; nothing here keeps state between calls.
 */
#include <cstdint>
#include <filesystem>
#include <string>

#include "tavik/assistants/library_search.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/tag_store.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/vault/vault_state.h"
#include "tool_calls.h"

namespace tavik::mcp {

namespace {

// Only a default: a larger limit from the client is used as given, whereas top_k is capped.
constexpr std::uint64_t DEFAULT_LIST_LIMIT = 25;
constexpr std::uint64_t DEFAULT_TOP_K = 8;
constexpr std::uint64_t MAX_TOP_K = 25;

ToolOutcome refused(std::string text) { return {.is_error = true, .text = std::move(text)}; }
ToolOutcome answered(std::string text) { return {.is_error = false, .text = std::move(text)}; }

std::string tool_error_text(const foundation::AppError& error) { return foundation::display_app_error(error); }

// The member's text when it is a string holding more than white space
// (used untrimmed), else the refusal.
std::expected<std::string, ToolOutcome> required_text_argument(const json::Value& arguments, std::string_view name) {
  const json::Value* member = arguments.find(name);
  // The order matters: the pointer is tested before it is used, and the type before the text is
  // read. A missing member, a number and a string of blanks all get the same refusal.
  if (!member || !member->is_string() || base::is_unicode_blank(member->as_string())) {
    return std::unexpected(refused("missing required argument: " + std::string(name)));
  }
  return member->as_string();
}

// A session id that can only name a folder inside the sessions folder.
std::expected<std::string, ToolOutcome> session_id_argument(const json::Value& arguments) {
  auto id = required_text_argument(arguments, "session_id");
  if (!id) return id;
  // Callers build a folder path from this id, so the check must come before any use of it.
  if (!library::is_valid_session_id(*id)) return std::unexpected(refused("invalid session_id"));
  return id;
}

// A count counts only as a non-negative whole number written without
// fraction or exponent; anything else is as if it were absent.
std::optional<std::uint64_t> count_argument(const json::Value& arguments, std::string_view name) {
  const json::Value* member = arguments.find(name);
  if (!member || member->type() != json::ValueType::UInt) return std::nullopt;
  return member->as_u64();
}

std::string pretty(json::Writer& writer) { return writer.take_text(); }

}  // namespace

ToolOutcome tool_list_sessions(const McpToolContext& context, const json::Value& arguments) {
  const std::uint64_t limit = count_argument(arguments, "limit").value_or(DEFAULT_LIST_LIMIT);
  auto rows = library::list_session_rows(*context.state);
  if (!rows) return refused(tool_error_text(rows.error()));
  std::vector<library::LibraryRow> kept;
  for (library::LibraryRow& row : *rows) {
    // The limit counts kept rows, not rows looked at: with limit 2 and rows A, B (locked), C, D,
    // the answer holds A and C. A limit of 0 keeps none.
    if (kept.size() >= limit) break;
    if (!row.locked) kept.push_back(std::move(row));
  }
  json::Writer writer(json::Style::Pretty);
  json::write_to(writer, kept);
  return answered(pretty(writer));
}

ToolOutcome tool_list_tags(const McpToolContext& context) {
  auto tags = library::list_tags_by_use(*context.state);
  if (!tags) return refused(tool_error_text(tags.error()));
  json::Writer writer(json::Style::Pretty);
  writer.begin_array();
  for (const library::Tag& tag : *tags) {
    writer.begin_object();
    writer.key("color_hex");
    writer.string(tag.color_hex);
    writer.key("id");
    writer.string(tag.id);
    writer.key("name");
    writer.string(tag.name);
    writer.key("use_count");
    writer.u64(tag.use_count);
    writer.end_object();
  }
  writer.end_array();
  return answered(pretty(writer));
}

ToolOutcome tool_get_transcript(const McpToolContext& context, const json::Value& arguments) {
  auto id = session_id_argument(arguments);
  if (!id) return id.error();
  const std::filesystem::path folder = foundation::session_dir(context.state->profile_dir(), *id);
  auto text = library::read_session_markdown(folder, library::MarkdownPick::TranscriptNonBlank);
  if (!text) {
    // One refusal covers both causes, since an empty result does not tell a wrong id from a
    // session without a usable transcript.
    return refused("no transcript for session " + *id + " (not finalized, or wrong id \u2014 use list_sessions)");
  }
  return answered(std::move(*text));
}

ToolOutcome tool_get_summary(const McpToolContext& context, const json::Value& arguments) {
  auto id = session_id_argument(arguments);
  if (!id) return id.error();
  auto summary = assistants::load_session_summary(context.state->profile_dir(), *id);
  // Two levels to unwrap: the outer one fails when loading went wrong, the inner one is empty when
  // loading worked but there is no summary.
  if (!summary) return refused(tool_error_text(summary.error()));
  if (!*summary) return refused("no summary generated for session " + *id);
  return answered(std::move((*summary)->markdown));
}

ToolOutcome tool_search_meetings(const McpToolContext& context, const json::Value& arguments) {
  auto query = required_text_argument(arguments, "query");
  if (!query) return query.error();
  // An absent or unusable top_k gives 8, 12 stays 12, 100 becomes 25, and 0 is passed on as 0. The
  // cap also keeps the cast to size_t below from losing bits.
  const std::uint64_t top_k = std::min(count_argument(arguments, "top_k").value_or(DEFAULT_TOP_K), MAX_TOP_K);
  auto result = assistants::search_library(*context.state, *query, static_cast<std::size_t>(top_k));
  if (!result) return refused(tool_error_text(result.error()));
  json::Writer writer(json::Style::Pretty);
  writer.begin_object();
  writer.key("citations");
  json::write_to(writer, result->hits);
  writer.key("indexed_sessions");
  writer.u64(result->indexed_sessions);
  writer.key("total_chunks");
  writer.u64(result->total_chunks);
  writer.end_object();
  return answered(pretty(writer));
}

std::vector<ToolDescriptor> mcp_tools_list(const McpToolContext& context) {
  std::vector<ToolDescriptor> tools = mcp_read_tool_schemas();
  // The setting is read on each listing, so the import tool appears or disappears without a new
  // host. Listing does not look at the vault; only calling does.
  if (foundation::current_machine_settings(*context.state).mcp_allow_write) tools.push_back(mcp_import_tool_schema());
  return tools;
}

ToolOutcome mcp_call_tool(const McpToolContext& context, std::string_view name, const json::Value& arguments) {
  // Comes before the name is looked at, so with a locked vault even an unknown tool name gets the
  // locked text.
  if (!vault::vault_is_unlocked(*context.vault)) return refused(std::string(VAULT_LOCKED_TEXT));
  if (name == "list_tags") return tool_list_tags(context);
  if (name == "get_summary") return tool_get_summary(context, arguments);
  if (name == "list_sessions") return tool_list_sessions(context, arguments);
  if (name == "get_transcript") return tool_get_transcript(context, arguments);
  if (name == "search_meetings") return tool_search_meetings(context, arguments);
  if (name == "import_session") {
    // Leaving the tool out of the list does not stop a client from calling it by name, perhaps
    // from a list fetched while writes were allowed, so the setting is read again here.
    if (!foundation::current_machine_settings(*context.state).mcp_allow_write) {
      return refused(std::string(WRITES_DISABLED_TEXT));
    }
    return mcp_import_session(context, arguments);
  }
  return refused("unknown tool: " + std::string(name));
}

ToolHost make_tool_host(McpToolContext context) {
  // Both functions hold the same const context, which lives until the last copy of either is gone.
  // Copying the host, as the server does for each job, therefore copies pointers and not the
  // context.
  auto shared = std::make_shared<const McpToolContext>(std::move(context));
  return {.list = [shared] { return mcp_tools_list(*shared); },
          .call = [shared](std::string_view name, const json::Value& arguments) {
            return mcp_call_tool(*shared, name, arguments);
          }};
}

}  // namespace tavik::mcp
