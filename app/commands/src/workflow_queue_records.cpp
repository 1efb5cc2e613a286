/*
 * Reads and writes the workflow queue as one JSON document, not line by line. parse_queue_file and
 * serialize_queue_file are the two directions for the whole file, while deserialize_queued_run
 * reads a single run from its own text.
 */
#include "tavik/commands/workflow_queue_records.h"

namespace tavik::commands {

// No field is marked as defaulted. A run in the file that cannot be read fails the whole parse,
// where the history reader would skip just that line.
const json::Record<QueuedRun>& json_record(json::Tag<QueuedRun>) {
  static const json::Record<QueuedRun> record(
      "QueuedRun", {
                       json::field<&QueuedRun::run_id>("run_id"),
                       json::field<&QueuedRun::workflow_id>("workflow_id"),
                       json::field<&QueuedRun::workflow_name>("workflow_name"),
                       json::field<&QueuedRun::session_id>("session_id"),
                       json::field<&QueuedRun::session_title>("session_title"),
                       json::field<&QueuedRun::tag_ids>("tag_ids"),
                       json::field<&QueuedRun::trigger>("trigger"),
                       json::field<&QueuedRun::actions>("actions"),
                       json::field<&QueuedRun::attempts>("attempts"),
                       json::field<&QueuedRun::created_at_unix_seconds>("created_at_unix_seconds"),
                   });
  return record;
}

// Both members are defaulted, so `{}` is a valid file.
const json::Record<QueueFile>& json_record(json::Tag<QueueFile>) {
  static const json::Record<QueueFile> record("QueueFile",
                                              {
                                                  json::field<&QueueFile::schema_version>("schema_version").defaulted(),
                                                  json::field<&QueueFile::runs>("runs").defaulted(),
                                              });
  return record;
}

json::Result<QueuedRun> deserialize_queued_run(std::string_view text) { return json::read<QueuedRun>(text); }

json::Result<QueueFile> parse_queue_file(std::string_view text) { return json::read<QueueFile>(text); }

// Line breaks do no harm here, since the reader takes the text as a whole.
json::Result<std::string> serialize_queue_file(const QueueFile& file) { return json::write(file, json::Style::Pretty); }

}  // namespace tavik::commands
