/*
 * Describes one line of a live transcript as JSON: tables give the names of the track, the line
 * kind, the word and the line itself, and thin functions use them to write a line or convert
 * parsed values. The line's table draws on the other three for its nested members, so a change to
 * one of those changes the format of whole lines as well.
 */
#include "tavik/recording/live_transcript_line.h"

namespace tavik::recording {

const json::UnitEnum<LiveTrack>& json_enum(json::Tag<LiveTrack>) {
  static const json::UnitEnum<LiveTrack> names{{"mic", LiveTrack::Mic}, {"system", LiveTrack::System}};
  return names;
}

const json::UnitEnum<LiveLineKind>& json_enum(json::Tag<LiveLineKind>) {
  static const json::UnitEnum<LiveLineKind> names{{"final", LiveLineKind::Final}, {"interim", LiveLineKind::Interim}};
  return names;
}

const json::Record<LiveWord>& json_record(json::Tag<LiveWord>) {
  // The table carries the name "Word", not the C++ type name.
  static const json::Record<LiveWord> record("Word", {
                                                         json::field<&LiveWord::text>("text"),
                                                         json::field<&LiveWord::start_ms>("start_ms"),
                                                         json::field<&LiveWord::end_ms>("end_ms"),
                                                     });
  return record;
}

const json::Record<LiveTranscriptLine>& json_record(json::Tag<LiveTranscriptLine>) {
  using L = LiveTranscriptLine;
  // The members marked as defaulted may be missing from the input; the others, such as "track" and
  // "text", carry no such mark. An empty word list is left out on writing, so it has to be
  // defaulted too, or a line written without words could not be read back.
  static const json::Record<L> record(
      "LiveTranscriptLine",
      {
          json::field<&L::track>("track").with<json::ViaValue<LiveTrack>>(),
          json::field<&L::start_ms>("start_ms"),
          json::field<&L::end_ms>("end_ms"),
          json::field<&L::text>("text"),
          json::field<&L::final>("final"),
          json::field<&L::received_at_unix>("received_at_unix"),
          json::field<&L::received_at_ms>("received_at_ms").defaulted(),
          json::field<&L::engine>("engine").defaulted(),
          json::field<&L::model>("model").defaulted(),
          json::field<&L::kind>("kind").defaulted().with<json::ViaValue<LiveLineKind>>(),
          json::field<&L::words>("words").defaulted().omit_empty().with<json::ViaValue<std::vector<LiveWord>>>(),
      });
  return record;
}

json::Result<std::string> serialize_live_transcript_line(const LiveTranscriptLine& line) {
  // Compact style adds no line breaks between members, so a record takes up a single line of text.
  // A failure to write is returned to the caller.
  return json::write(line, json::Style::Compact);
}

json::Result<LiveTrack> value_read_live_track(const json::Value& value) { return json::from_value<LiveTrack>(value); }

json::Result<std::vector<LiveWord>> value_read_word_list(const json::Value& value) {
  return json::from_value<std::vector<LiveWord>>(value);
}

json::Result<LiveLineKind> value_read_live_kind(const json::Value& value) {
  return json::from_value<LiveLineKind>(value);
}

}  // namespace tavik::recording
