// The read_live_names answer as JSON text.

#include <variant>

#include "tavik/json/writer.h"
#include "tavik/live_names/live_slots.h"

namespace tavik::live_names {

namespace {

void write_slots(json::Writer& w, const std::vector<LiveSlot>& slots) {
  w.begin_array();
  for (const auto& slot : slots) {
    w.begin_object();
    w.key("slot");
    w.u64(slot.slot);
    w.key("turns");
    w.begin_array();
    for (const auto& turn : slot.turns) {
      w.begin_object();
      w.key("start_s");
      w.f64(turn.start_s);
      w.key("end_s");
      w.f64(turn.end_s);
      w.end_object();
    }
    w.end_array();
    w.key("name");
    w.begin_object();
    if (const auto* voice = std::get_if<VoiceName>(&slot.name)) {
      w.key("voice_id");
      w.string(voice->voice_id);
      w.key("display_name");
      w.string(voice->display_name);
    } else {
      w.key("ordinal");
      w.u64(std::get<OrdinalName>(slot.name).ordinal);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
}

}  // namespace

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
  if (!names) return "null";
  json::Writer w;
  w.begin_object();
  w.key("system");
  write_slots(w, names->system);
  w.key("mic");
  write_slots(w, names->mic);
  w.key("single_local_speaker");
  w.boolean(names->single_local_speaker);
  w.key("lines");
  w.begin_array();
  for (const auto& line : names->lines) write_live_line(w, line.track, line.start_ms, line.end_ms, line.text);
  w.end_array();
  w.end_object();
  return w.take_text();
}

}  // namespace tavik::live_names
