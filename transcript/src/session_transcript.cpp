/*
 * Defines the JSON form of the transcript types and the functions that read and write them. Each
 * type has a table, built on first use and then shared by reference, which ties member names in
 * the document to fields of the struct. The json library picks the table by its tag type, so the
 * nested types, from session through chunk, track and segment down to word, are handled through
 * their own tables. The strings in these tables are the stored format: renaming one changes what
 * can be read back.
 */
#include "tavik/transcript/session_transcript.h"

#include "tavik/transcript/session_relative_path.h"

namespace tavik::transcript {

// The spellings are matched with the enum values here, so renaming an enumerator in the code
// leaves stored documents unaffected.
const json::UnitEnum<TrackKind>& json_enum(json::Tag<TrackKind>) {
  static const json::UnitEnum<TrackKind> names{
      {"mic_aec", TrackKind::MicAec}, {"mic", TrackKind::Mic}, {"system", TrackKind::System}};
  return names;
}

// None of the three members has a default, so a word without times is not given made-up ones.
const json::Record<Word>& json_record(json::Tag<Word>) {
  static const json::Record<Word> record("Word", {
                                                     json::field<&Word::text>("text"),
                                                     json::field<&Word::start_ms>("start_ms"),
                                                     json::field<&Word::end_ms>("end_ms"),
                                                 });
  return record;
}

// `confidence` must be given in the array form (as null when none); the
// members after it may be left off the end.
const json::Record<Segment>& json_record(json::Tag<Segment>) {
  // The last three members have defaults for documents that lack them. On writing, words is left
  // out when empty and split_group when none, while speaker_id has no such rule. In the array form
  // the order here is the position, so a new member belongs at the end.
  static const json::Record<Segment> record(
      "Segment", {
                     json::field<&Segment::start_ms>("start_ms"),
                     json::field<&Segment::end_ms>("end_ms"),
                     json::field<&Segment::text>("text"),
                     json::field<&Segment::confidence>("confidence"),
                     json::field<&Segment::speaker_id>("speaker_id").defaulted(),
                     json::field<&Segment::words>("words").defaulted().omit_empty(),
                     json::field<&Segment::split_group>("split_group").defaulted().omit_none(),
                 });
  return record;
}

const json::Record<TrackTranscript>& json_record(json::Tag<TrackTranscript>) {
  // The path goes through SessionRelativePathCodec, so a document whose track names an absolute
  // path or one with a ".." component fails to parse.
  static const json::Record<TrackTranscript> record(
      "TrackTranscript",
      {
          json::field<&TrackTranscript::track>("track"),
          json::field<&TrackTranscript::source_wav_relative>("source_wav_relative").with<SessionRelativePathCodec>(),
          json::field<&TrackTranscript::segments>("segments"),
      });
  return record;
}

const json::Record<ChunkTranscript>& json_record(json::Tag<ChunkTranscript>) {
  // Also used on its own by serialize_chunk_transcript, so a change here affects both single
  // chunks and whole sessions.
  static const json::Record<ChunkTranscript> record("ChunkTranscript",
                                                    {
                                                        json::field<&ChunkTranscript::chunk_index>("chunk_index"),
                                                        json::field<&ChunkTranscript::tracks>("tracks"),
                                                    });
  return record;
}

const json::Record<SessionTranscript>& json_record(json::Tag<SessionTranscript>) {
  // The first six members carry no default. The last two do, and they are left out when false or
  // none, so a final, unedited transcript shows neither of them.
  static const json::Record<SessionTranscript> record(
      "SessionTranscript",
      {
          json::field<&SessionTranscript::schema_version>("schema_version"),
          json::field<&SessionTranscript::session_id>("session_id"),
          json::field<&SessionTranscript::provider>("provider"),
          json::field<&SessionTranscript::model>("model"),
          json::field<&SessionTranscript::transcribed_at_unix_seconds>("transcribed_at_unix_seconds"),
          json::field<&SessionTranscript::chunks>("chunks"),
          json::field<&SessionTranscript::provisional>("provisional").defaulted().omit_false(),
          json::field<&SessionTranscript::edited_at_unix_seconds>("edited_at_unix_seconds").defaulted().omit_none(),
      });
  return record;
}

json::Result<std::string> serialize_session_transcript(const SessionTranscript& transcript) {
  return json::write(transcript, json::Style::Pretty);
}

json::Result<SessionTranscript> parse_session_transcript(std::string_view bytes) {
  return json::read<SessionTranscript>(bytes);
}

// Written in the compact style, unlike the whole session, which is pretty-printed.
json::Result<std::string> serialize_chunk_transcript(const ChunkTranscript& chunk) {
  return json::write(chunk, json::Style::Compact);
}

json::Result<ChunkTranscript> parse_chunk_transcript(std::string_view bytes) {
  return json::read<ChunkTranscript>(bytes);
}

// Reads an array of chunks despite the singular name. Like the functions below, it works on the
// caller's reader instead of on bytes, so it can be used inside a larger document.
json::Result<std::vector<ChunkTranscript>> deserialize_chunk_transcript(json::Reader& reader) {
  return json::read_from<std::vector<ChunkTranscript>>(reader);
}
json::Result<std::vector<TrackTranscript>> deserialize_track_transcript(json::Reader& reader) {
  return json::read_from<std::vector<TrackTranscript>>(reader);
}
// The exception among these reader functions: it reads a single value, not an array.
json::Result<TrackKind> deserialize_track_kind(json::Reader& reader) { return json::read_from<TrackKind>(reader); }
json::Result<std::vector<Segment>> deserialize_segment(json::Reader& reader) {
  return json::read_from<std::vector<Segment>>(reader);
}
json::Result<std::vector<Word>> deserialize_word(json::Reader& reader) {
  return json::read_from<std::vector<Word>>(reader);
}

}  // namespace tavik::transcript
