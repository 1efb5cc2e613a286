// The read_live_names answer as JSON text.

#include <variant>

#include "tavik/json/writer.h"
#include "tavik/live_names/live_slots.h"

namespace tavik::live_names {

// Builds the JSON text for a set of live names, from the outer object down to single turn spans.
// live_names_json opens the object and calls the helpers, which all append to the same writer.
// Helpers that take a key write it themselves, so they must be called inside an open object, while
// write_live_line writes a bare object that fits in an array.
void serialize_turn_spans(json::Writer& writer, std::string_view key, const std::vector<TurnSpan>& spans) {
  writer.key(key);
  writer.begin_array();
  for (const TurnSpan& span : spans) {
    writer.begin_object();
    // A time that is not finite is written as null (the writer's rule).
    writer.key("start_s");
    writer.f64(span.start_s);
    writer.key("end_s");
    writer.f64(span.end_s);
    writer.end_object();
  }
  writer.end_array();
}

// Writes its own "name" key and so needs an open object. An ordinal of 2 comes out as
// "name":{"ordinal":2}.
void serialize_live_slot_name(json::Writer& writer, const LiveSlotName& name) {
  // The two name shapes carry no tag: a voice, or an ordinal alone.
  writer.key("name");
  writer.begin_object();
  // Readers tell the two shapes apart by the keys present, so renaming a key here changes the
  // format.
  if (const auto* voice = std::get_if<VoiceName>(&name)) {
    writer.key("voice_id");
    writer.string(voice->voice_id);
    writer.key("display_name");
    writer.string(voice->display_name);
  } else {
    writer.key("ordinal");
    writer.u64(std::get<OrdinalName>(name).ordinal);
  }
  writer.end_object();
}

void serialize_live_speaker_slots(json::Writer& writer, std::string_view key, const std::vector<LiveSlot>& slots) {
  writer.key(key);
  writer.begin_array();
  for (const LiveSlot& slot : slots) {
    writer.begin_object();
    writer.key("slot");
    writer.u64(slot.slot);
    serialize_turn_spans(writer, "turns", slot.turns);
    serialize_live_slot_name(writer, slot.name);
    writer.end_object();
  }
  writer.end_array();
}

void write_live_line(json::Writer& writer, LiveTrack track, std::uint64_t start_ms, std::uint64_t end_ms,
                     std::string_view text) {
  writer.begin_object();
  writer.key("track");
  writer.string(live_track_name(track));
  writer.key("start_ms");
  writer.u64(start_ms);
  writer.key("end_ms");
  writer.u64(end_ms);
  writer.key("text");
  writer.string(text);
  writer.end_object();
}

std::string live_names_json(const std::optional<LiveNames>& names) {
  // The literal null marks missing names and differs from an object whose arrays are empty.
  if (!names) return "null";
  json::Writer w;
  w.begin_object();
  serialize_live_speaker_slots(w, "system", names->system);
  serialize_live_speaker_slots(w, "mic", names->mic);
  w.key("single_local_speaker");
  w.boolean(names->single_local_speaker);
  w.key("lines");
  w.begin_array();
  for (const auto& line : names->lines) write_live_line(w, line.track, line.start_ms, line.end_ms, line.text);
  w.end_array();
  w.end_object();
  // The text is taken only after the outer object has been closed, so it is a complete document.
  return w.take_text();
}

}  // namespace tavik::live_names
