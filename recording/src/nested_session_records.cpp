/*
 * Maps the small records nested in recording documents to JSON and reads single pieces of those
 * documents. Each json_enum and json_record overload is picked by its tag type and returns a table
 * held in a function-local static, so the table is built once, on first use, and later callers
 * share the same constant object. The read functions take a reader that the caller owns and hand
 * back either the whole value or the error.
 */
#include "tavik/recording/nested_session_records.h"

namespace tavik::recording {

const json::UnitEnum<LevelSource>& json_enum(json::Tag<LevelSource>) {
  // These strings are the stored spelling: renaming an enumerator in C++ leaves saved documents
  // readable, changing a string here does not.
  static const json::UnitEnum<LevelSource> names{{"meeting", LevelSource::Meeting},
                                                 {"calibration", LevelSource::Calibration}};
  return names;
}

const json::Record<LevelSample>& json_record(json::Tag<LevelSample>) {
  using S = LevelSample;
  // Time, source and speech level have no default, so a sample must carry them. session_id and
  // residue_dbfs may be absent and are left out when they hold nothing; voice_processed may be
  // absent too but is still written.
  static const json::Record<S> record("LevelSample",
                                      {
                                          json::field<&S::at_unix>("at_unix"),
                                          json::field<&S::session_id>("session_id").defaulted().omit_none(),
                                          json::field<&S::source>("source"),
                                          json::field<&S::speech_dbfs>("speech_dbfs"),
                                          json::field<&S::residue_dbfs>("residue_dbfs").defaulted().omit_none(),
                                          json::field<&S::voice_processed>("voice_processed").defaulted(),
                                      });
  return record;
}

const json::Record<DeviceLevels>& json_record(json::Tag<DeviceLevels>) {
  static const json::Record<DeviceLevels> record(
      "DeviceLevels", {
                          json::field<&DeviceLevels::history>("history").defaulted(),
                          json::field<&DeviceLevels::override_dbfs>("override_dbfs").defaulted().omit_none(),
                      });
  return record;
}

const json::Record<NoteRun>& json_record(json::Tag<NoteRun>) {
  // In the array form the stamp must be there, null when it has none.
  static const json::Record<NoteRun> record("Run", {
                                                       json::field<&NoteRun::text>("text").defaulted(),
                                                       json::field<&NoteRun::stamp_ms>("stamp_ms"),
                                                   });
  return record;
}

const json::Record<NoteAnnotation>& json_record(json::Tag<NoteAnnotation>) {
  static const json::Record<NoteAnnotation> record("Annotation",
                                                   {
                                                       json::field<&NoteAnnotation::at_ms>("at_ms"),
                                                       json::field<&NoteAnnotation::speaker>("speaker"),
                                                       json::field<&NoteAnnotation::text>("text").defaulted(),
                                                   });
  return record;
}

// Maps the one flag that read_probe_chunks needs from a chunk; a chunk without the key takes the
// default instead of failing the read.
const json::Record<ProbeChunk>& json_record(json::Tag<ProbeChunk>) {
  static const json::Record<ProbeChunk> record(
      "ProbeChunk", {json::field<&ProbeChunk::mic_voice_processed>("mic_voice_processed").defaulted()});
  return record;
}

json::Result<std::vector<LevelSample>> read_level_history(json::Reader& reader) {
  return json::read_from<std::vector<LevelSample>>(reader);
}

json::Result<std::map<std::string, DeviceLevels>> read_device_levels_map(json::Reader& reader) {
  return json::read_from<std::map<std::string, DeviceLevels>>(reader);
}

json::Result<LevelSource> read_level_source(json::Reader& reader) { return json::read_from<LevelSource>(reader); }

json::Result<LiveTrack> read_track(json::Reader& reader) { return json::read_from<LiveTrack>(reader); }

json::Result<LiveLineKind> read_line_kind(json::Reader& reader) { return json::read_from<LiveLineKind>(reader); }

json::Result<std::vector<LiveWord>> read_live_words(json::Reader& reader) {
  return json::read_from<std::vector<LiveWord>>(reader);
}

json::Result<std::vector<NoteRun>> read_note_runs(json::Reader& reader) {
  return json::read_from<std::vector<NoteRun>>(reader);
}

json::Result<std::vector<NoteAnnotation>> read_annotations(json::Reader& reader) {
  return json::read_from<std::vector<NoteAnnotation>>(reader);
}

json::Result<std::vector<bool>> read_probe_chunks(json::Reader& reader) {
  // TRY returns the error at once, so a malformed array never yields a shortened list of flags.
  const std::vector<ProbeChunk> chunks = TRY(json::read_from<std::vector<ProbeChunk>>(reader));
  // The result has one flag per chunk in array order, so index i belongs to chunk i: chunks with
  // true, false, true give {true, false, true}.
  std::vector<bool> flags;
  flags.reserve(chunks.size());
  for (const ProbeChunk& chunk : chunks) flags.push_back(chunk.mic_voice_processed);
  return flags;
}

}  // namespace tavik::recording
