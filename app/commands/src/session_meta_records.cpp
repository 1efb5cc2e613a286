#include "tavik/commands/session_meta_records.h"

namespace tavik::commands {

namespace {

// The tag maps are read through deserialize_membership so that the file
// reader and the callers that read one map on its own share one rule.
struct MembershipsCodec {
  static json::Status read(json::Reader& reader, Memberships& out) {
    out = TRY(deserialize_membership(reader));
    return {};
  }
  static json::Status read_value(const json::Value& value, Memberships& out, json::ValueMode mode) {
    return json::Codec<Memberships>::read_value(value, out, mode);
  }
  static void write(json::Writer& writer, const Memberships& value) { json::Codec<Memberships>::write(writer, value); }
};

}  // namespace

const json::Record<StampedValue>& json_record(json::Tag<StampedValue>) {
  static const json::Record<StampedValue> record(
      "StampedValue", {
                          json::field<&StampedValue::value>("value"),
                          json::field<&StampedValue::updated_at_unix_seconds>("updated_at_unix_seconds"),
                          json::extra<&StampedValue::extra>(),
                      });
  return record;
}

const json::Record<Membership>& json_record(json::Tag<Membership>) {
  static const json::Record<Membership> record(
      "Membership", {
                        json::field<&Membership::on>("on"),
                        json::field<&Membership::updated_at_unix_seconds>("updated_at_unix_seconds"),
                        json::extra<&Membership::extra>(),
                    });
  return record;
}

const json::Record<SpeakerName>& json_record(json::Tag<SpeakerName>) {
  static const json::Record<SpeakerName> record(
      "SpeakerName", {
                         json::field<&SpeakerName::display_name>("display_name"),
                         json::field<&SpeakerName::contact_id>("contact_id"),
                         json::field<&SpeakerName::updated_at_unix_seconds>("updated_at_unix_seconds"),
                         json::extra<&SpeakerName::extra>(),
                     });
  return record;
}

const json::Record<SessionMeta>& json_record(json::Tag<SessionMeta>) {
  static const json::Record<SessionMeta> record(
      "SessionMeta", {
                         json::field<&SessionMeta::schema_version>("schema_version").defaulted(),
                         json::field<&SessionMeta::title>("title"),
                         json::field<&SessionMeta::tag_ids>("tag_ids").defaulted().with<MembershipsCodec>(),
                         json::field<&SessionMeta::dismissed_suggested_tag_ids>("dismissed_suggested_tag_ids")
                             .defaulted()
                             .with<MembershipsCodec>(),
                         json::field<&SessionMeta::speaker_maps>("speaker_maps").defaulted(),
                         json::extra<&SessionMeta::extra>(),
                     });
  return record;
}

json::Result<SessionMeta> parse_session_meta(std::string_view bytes) { return json::read<SessionMeta>(bytes); }

json::Result<Memberships> deserialize_membership(json::Reader& reader) {
  Memberships memberships;
  TRY(json::Codec<Memberships>::read(reader, memberships));
  return memberships;
}

}  // namespace tavik::commands
