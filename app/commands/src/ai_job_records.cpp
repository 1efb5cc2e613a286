/*
 * Maps job kinds and job entries to JSON and writes a job list as compact text, which the registry
 * sends as its event payload and the list command returns as its answer.
 */
#include "tavik/commands/ai_job_records.h"

namespace tavik::commands {

// Built on first call and kept until exit, so the returned reference stays valid.
const json::UnitEnum<AiJobKind>& json_enum(json::Tag<AiJobKind>) {
  static const json::UnitEnum<AiJobKind> names{{"summary", AiJobKind::Summary}, {"chapters", AiJobKind::Chapters}};
  return names;
}

const json::Record<AiJobEntry>& json_record(json::Tag<AiJobEntry>) {
  static const json::Record<AiJobEntry> record(
      "AiJobEntry", {
                        json::field<&AiJobEntry::session_id>("session_id"),
                        json::field<&AiJobEntry::kind>("kind"),
                        json::field<&AiJobEntry::started_at_unix_seconds>("started_at_unix_seconds"),
                    });
  return record;
}

json::Result<std::string> serialize_ai_jobs(const std::vector<AiJobEntry>& jobs) {
  return json::write(jobs, json::Style::Compact);
}

}  // namespace tavik::commands
