#include "tavik/sync/voices_file_reader.h"

namespace tavik::sync {

const json::Record<Voice>& json_record(json::Tag<Voice>) {
  static const json::Record<Voice> record(
      "Voice", {
                   json::field<&Voice::id>("id"),
                   json::field<&Voice::display_name>("display_name"),
                   json::field<&Voice::contact_id>("contact_id").omit_none(),
                   json::field<&Voice::created_at_unix_seconds>("created_at_unix_seconds"),
                   json::field<&Voice::updated_at_unix_seconds>("updated_at_unix_seconds").omit_none(),
                   json::field<&Voice::samples>("samples").defaulted(),
                   json::extra<&Voice::extra>(),
               });
  return record;
}

const json::Record<VoicesFile>& json_record(json::Tag<VoicesFile>) {
  static const json::Record<VoicesFile> record("VoicesFile", {
                                                                 json::field<&VoicesFile::schema_version>("schema_version"),
                                                                 json::field<&VoicesFile::voices>("voices").defaulted(),
                                                                 json::field<&VoicesFile::removed>("removed").defaulted(),
                                                                 json::field<&VoicesFile::deleted>("deleted").defaulted(),
                                                                 json::extra<&VoicesFile::extra>(),
                                                             });
  return record;
}

json::Result<VoicesFile> read_voices_file(std::string_view bytes) { return json::read<VoicesFile>(bytes); }

}  // namespace tavik::sync
