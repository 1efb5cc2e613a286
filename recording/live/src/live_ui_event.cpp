/*
 * Defines how live UI events map to JSON: each alternative of the LiveUiEvent variant has a field
 * record, and a tagged table joins them under a "type" member. Records and table are
 * function-local statics, built on first use and returned by reference. The tag strings stand both
 * in the name array and in the table, and the two have to agree.
 */
#include "tavik/live_pipeline/live_ui_event.h"

namespace tavik::live_pipeline {

// Indexes the array with the active alternative, so NAMES has to follow the declaration order of
// the variant: index 1 gives "final". An alternative added without a name here would read past the
// end of the array. The returned view points at a string literal and outlives the event.
std::string_view live_ui_event_type(const LiveUiEvent& event) {
  static constexpr std::string_view NAMES[] = {"interim",         "final",      "error",
                                               "engine_switched", "mic_silent", "mic_level"};
  return NAMES[event.index()];
}

namespace ui_events {
namespace {

// The caption members of Interim and Final, in their written order.
template <class C>
json::Record<C> caption_record(std::string_view variant) {
  // The member pointers go through C, so one list serves both caption types as long as each keeps
  // these five member names.
  return json::Record<C>::variant("LiveUiEvent", variant,
                                  {
                                      json::field<&C::start_ms>("start_ms"),
                                      json::field<&C::end_ms>("end_ms"),
                                      json::field<&C::confidence>("confidence"),
                                      json::field<&C::text>("text"),
                                      json::field<&C::track>("track"),
                                  });
}

}  // namespace

const json::Record<Interim>& json_record(json::Tag<Interim>) {
  static const json::Record<Interim> record = caption_record<Interim>("Interim");
  return record;
}

const json::Record<Final>& json_record(json::Tag<Final>) {
  static const json::Record<Final> record = caption_record<Final>("Final");
  return record;
}

const json::Record<Error>& json_record(json::Tag<Error>) {
  static const json::Record<Error> record = json::Record<Error>::variant(
      "LiveUiEvent", "Error", {json::field<&Error::message>("message"), json::field<&Error::track>("track")});
  return record;
}

const json::Record<EngineSwitched>& json_record(json::Tag<EngineSwitched>) {
  static const json::Record<EngineSwitched> record = json::Record<EngineSwitched>::variant(
      "LiveUiEvent", "EngineSwitched",
      {json::field<&EngineSwitched::model>("model"), json::field<&EngineSwitched::track>("track")});
  return record;
}

const json::Record<MicSilent>& json_record(json::Tag<MicSilent>) {
  static const json::Record<MicSilent> record =
      json::Record<MicSilent>::variant("LiveUiEvent", "MicSilent", {json::field<&MicSilent::elapsed_ms>("elapsed_ms")});
  return record;
}

const json::Record<MicLevel>& json_record(json::Tag<MicLevel>) {
  static const json::Record<MicLevel> record =
      json::Record<MicLevel>::variant("LiveUiEvent", "MicLevel", {json::field<&MicLevel::peak>("peak")});
  return record;
}

// The tag is separate from the variant name in the record: EngineSwitched is tagged
// "engine_switched".
const json::TaggedEnum<LiveUiEvent>& json_tagged(json::Tag<LiveUiEvent>) {
  static const json::TaggedEnum<LiveUiEvent> table(
      "LiveUiEvent", "type",
      {json::tagged<Interim>("interim"), json::tagged<Final>("final"), json::tagged<Error>("error"),
       json::tagged<EngineSwitched>("engine_switched"), json::tagged<MicSilent>("mic_silent"),
       json::tagged<MicLevel>("mic_level")});
  return table;
}

}  // namespace ui_events
}  // namespace tavik::live_pipeline
