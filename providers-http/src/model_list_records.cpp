/*
 * Reads two shapes of model-list reply into structs by way of JSON record descriptions. Each
 * description is a function-local static, so it is built once, on first use, even when threads
 * race for it, and the references handed out stay valid afterwards.
 */
#include "tavik/providers_http/model_list_records.h"

namespace tavik::providers_http {

const json::Record<ModelEntry>& json_record(json::Tag<ModelEntry>) {
  static const json::Record<ModelEntry> record("ModelEntry", {json::field<&ModelEntry::id>("id")});
  return record;
}

const json::Record<ModelList>& json_record(json::Tag<ModelList>) {
  static const json::Record<ModelList> record("ModelList", {json::field<&ModelList::data>("data").defaulted()});
  return record;
}

const json::Record<LmStudioEntry>& json_record(json::Tag<LmStudioEntry>) {
  // An entry may lack its loaded length and still be read; probe_lm_studio_context then answers
  // that the length is unknown.
  static const json::Record<LmStudioEntry> record(
      "Entry", {
                   json::field<&LmStudioEntry::id>("id"),
                   json::field<&LmStudioEntry::loaded_context_length>("loaded_context_length").defaulted(),
               });
  return record;
}

const json::Record<LmStudioList>& json_record(json::Tag<LmStudioList>) {
  static const json::Record<LmStudioList> record("List", {json::field<&LmStudioList::data>("data").defaulted()});
  return record;
}

json::Result<ModelList> read_model_list(std::string_view bytes) { return json::read<ModelList>(bytes); }

json::Result<LmStudioList> read_lm_studio_list(std::string_view text) { return json::read<LmStudioList>(text); }

}  // namespace tavik::providers_http
