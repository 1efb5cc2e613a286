/*
 * Ties the chapter list and the analysis result to their JSON forms. Each json_record overload
 * describes one struct as pairs of member and key, and the typed reads and writes below rest on
 * that description, so both directions share one set of keys. Whole documents go through the
 * serialize and parse pairs, while a single chapter or a bare list works on a reader or writer the
 * caller already holds.
 */
#include "tavik/summarize/chapters.h"

namespace tavik::summarize {

// `summary` may be left off the end of the array form.
const json::Record<Chapter>& json_record(json::Tag<Chapter>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes racing first calls wait for one construction.
  static const json::Record<Chapter> record("Chapter", {
                                                           json::field<&Chapter::title>("title"),
                                                           json::field<&Chapter::start_hms>("start_hms"),
                                                           json::field<&Chapter::summary>("summary").defaulted(),
                                                       });
  return record;
}

const json::Record<SessionChapters>& json_record(json::Tag<SessionChapters>) {
  static const json::Record<SessionChapters> record(
      "SessionChapters", {
                             json::field<&SessionChapters::schema_version>("schema_version"),
                             json::field<&SessionChapters::session_id>("session_id"),
                             json::field<&SessionChapters::model>("model"),
                             json::field<&SessionChapters::generated_at_unix_seconds>("generated_at_unix_seconds"),
                             json::field<&SessionChapters::chapters>("chapters"),
                         });
  return record;
}

const json::Record<AnalysisResult>& json_record(json::Tag<AnalysisResult>) {
  static const json::Record<AnalysisResult> record(
      "AnalysisResult", {
                            json::field<&AnalysisResult::prompt_id>("prompt_id"),
                            json::field<&AnalysisResult::prompt_name>("prompt_name"),
                            json::field<&AnalysisResult::markdown>("markdown"),
                            json::field<&AnalysisResult::generated_at_unix_seconds>("generated_at_unix_seconds"),
                            json::field<&AnalysisResult::model>("model").defaulted().omit_none(),
                        });
  return record;
}

json::Result<std::string> serialize_session_chapters(const SessionChapters& chapters) {
  return json::write(chapters, json::Style::Pretty);
}

json::Result<SessionChapters> parse_session_chapters(std::string_view bytes) {
  return json::read<SessionChapters>(bytes);
}

json::Result<std::string> serialize_analysis_result(const AnalysisResult& result) {
  return json::write(result, json::Style::Pretty);
}

json::Result<AnalysisResult> parse_analysis_result(std::string_view bytes) { return json::read<AnalysisResult>(bytes); }

// Reads from the reader's present position and leaves the reader with the caller;
// parse_chapters_reply calls it once per element, after next_element has found one.
json::Result<Chapter> deserialize_chapter(json::Reader& reader) { return json::read_from<Chapter>(reader); }

// Writes one key and its value with nothing around them, so the caller must have an object open
// and close it afterwards.
void serialize_chapters_view(json::Writer& writer, const std::vector<Chapter>& chapters) {
  writer.key("chapters");
  json::write_to(writer, chapters);
}

}  // namespace tavik::summarize
