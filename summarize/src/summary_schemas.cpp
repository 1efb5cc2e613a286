/*
 * Builds the JSON schemas sent with summary requests, one for each output shape, out of small
 * helpers that return a new value per call. The property names are a contract with the reply
 * readers, so a rename here has to be matched there. Length limits are stated only for owner and
 * due; lead text and list sizes are left to clipping and validation.
 */
#include "tavik/summarize/summary_requests.h"

namespace tavik::summarize {
namespace {

using json::Array;
using json::Object;
using json::Value;

Value typed(std::string_view type) { return Object{{"type", type}}; }

Value string_list() { return Object{{"type", "array"}, {"items", typed("string")}}; }

Value list_of(Value items) { return Object{{"type", "array"}, {"items", std::move(items)}}; }

// Null is a valid answer beside a string, and maxLength applies only to the string.
Value nullable_string(std::uint64_t max_length) {
  return Object{{"type", Array{"string", "null"}}, {"maxLength", max_length}};
}

// The schema calls an item's task `text`; the reply reader also takes the
// other names models use for it.
Value action_item_schema() {
  // Only the text is required, so owner and due may be left out as well as null.
  return Object{{"type", "object"},
                {"properties",
                 Object{{"text", typed("string")}, {"owner", nullable_string(100)}, {"due", nullable_string(60)}}},
                {"required", Array{"text"}}};
}

Value section_schema() {
  return Object{
      {"type", "object"},
      {"properties", Object{{"heading", typed("string")}, {"bullets", typed("boolean")}, {"content", string_list()}}},
      {"required", Array{"heading", "bullets", "content"}}};
}

}  // namespace

// All five properties are required, so a list with no entries is sent empty, not left out.
json::Value classic_summary_schema() {
  return Object{{"type", "object"},
                {"properties", Object{{"tldr", typed("string")},
                                      {"action_items", list_of(action_item_schema())},
                                      {"decisions", string_list()},
                                      {"open_questions", string_list()},
                                      {"key_topics", string_list()}}},
                {"required", Array{"tldr", "action_items", "decisions", "open_questions", "key_topics"}}};
}

json::Value summary_output_schema() {
  return Object{{"type", "object"},
                {"properties", Object{{"exec_summary", typed("string")},
                                      {"sections", list_of(section_schema())},
                                      {"action_items", list_of(action_item_schema())}}},
                {"required", Array{"exec_summary", "sections", "action_items"}}};
}

// Must split the same way as the shape choice in summarize_session, or replies would go to the
// wrong reader.
json::Value summary_schema(OutputShape output) {
  return output == OutputShape::Sectioned ? summary_output_schema() : classic_summary_schema();
}

}  // namespace tavik::summarize
