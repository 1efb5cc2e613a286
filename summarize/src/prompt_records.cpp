/*
 * Describes how prompts and their output shape look in JSON, with one table per type. The read and
 * write functions below hand those types to the generic json calls, so a change to the format
 * belongs in the tables.
 */
#include "tavik/summarize/prompt_records.h"

namespace tavik::summarize {

const json::UnitEnum<PromptOutput>& json_enum(json::Tag<PromptOutput>) {
  // The spellings come from output_shape_name, so the JSON names cannot drift from what that
  // function returns.
  static const json::UnitEnum<PromptOutput> names{{output_shape_name(OutputShape::Classic), OutputShape::Classic},
                                                  {output_shape_name(OutputShape::Sectioned), OutputShape::Sectioned}};
  return names;
}

const json::Record<Prompt>& json_record(json::Tag<Prompt>) {
  // A prompt without "directive_md" or "builtin" still reads, with default values; "id", "name"
  // and "output" have no such fallback.
  static const json::Record<Prompt> record("Prompt", {
                                                         json::field<&Prompt::id>("id"),
                                                         json::field<&Prompt::name>("name"),
                                                         json::field<&Prompt::output>("output"),
                                                         json::field<&Prompt::directive_md>("directive_md").defaulted(),
                                                         json::field<&Prompt::builtin>("builtin").defaulted(),
                                                     });
  return record;
}

json::Result<Prompt> deserialize_prompt(json::Reader& reader) { return json::read_from<Prompt>(reader); }

json::Result<PromptOutput> deserialize_prompt_output(json::Reader& reader) {
  return json::read_from<PromptOutput>(reader);
}

json::Result<std::vector<Prompt>> deserialize_prompt_list(json::Reader& reader) {
  return json::read_from<std::vector<Prompt>>(reader);
}

void serialize_prompt_view(json::Writer& writer, const Prompt& prompt) { json::write_to(writer, prompt); }

}  // namespace tavik::summarize
