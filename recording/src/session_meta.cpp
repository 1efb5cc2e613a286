/*
 * Defines the JSON shape of a session's metadata and the functions that read it, either whole from
 * bytes or one map at a time from a reader already in use. SessionMeta is the outer record, and
 * its smaller records carry the time of their last update beside their value. Each record also
 * binds an extra member that has no key of its own, next to the named fields.
 */
#include "tavik/recording/session_meta.h"

namespace tavik::recording {

const json::Record<MetaCell>& json_record(json::Tag<MetaCell>) {
  static const json::Record<MetaCell> record(
      "Cell", {
                  json::field<&MetaCell::value>("value"),
                  json::field<&MetaCell::updated_at_unix_seconds>("updated_at_unix_seconds"),
                  json::extra<&MetaCell::extra>(),
              });
  return record;
}

const json::Record<MetaMembership>& json_record(json::Tag<MetaMembership>) {
  // The state is stored as a flag instead of being implied by the entry's presence, so an entry
  // can say that something was switched off, and when.
  static const json::Record<MetaMembership> record(
      "Membership", {
                        json::field<&MetaMembership::on>("on"),
                        json::field<&MetaMembership::updated_at_unix_seconds>("updated_at_unix_seconds"),
                        json::extra<&MetaMembership::extra>(),
                    });
  return record;
}

const json::Record<MetaSpeaker>& json_record(json::Tag<MetaSpeaker>) {
  // A speaker without a contact leaves contact_id out on writing instead of storing null.
  static const json::Record<MetaSpeaker> record(
      "Speaker", {
                     json::field<&MetaSpeaker::display_name>("display_name"),
                     json::field<&MetaSpeaker::contact_id>("contact_id").omit_none(),
                     json::field<&MetaSpeaker::updated_at_unix_seconds>("updated_at_unix_seconds"),
                     json::extra<&MetaSpeaker::extra>(),
                 });
  return record;
}

const json::Record<SessionMeta>& json_record(json::Tag<SessionMeta>) {
  using M = SessionMeta;
  static const json::Record<M> record(
      "SessionMeta", {
                         json::field<&M::schema_version>("schema_version").defaulted(),
                         json::field<&M::title>("title").omit_none(),
                         json::field<&M::tag_ids>("tag_ids").defaulted(),
                         json::field<&M::dismissed_suggested_tag_ids>("dismissed_suggested_tag_ids").defaulted(),
                         json::field<&M::speaker_maps>("speaker_maps").defaulted(),
                         json::extra<&M::extra>(),
                     });
  return record;
}

json::Result<SessionMeta> deserialize_session_meta(std::string_view bytes) { return json::read<SessionMeta>(bytes); }

json::Result<MetaMemberships> read_membership_map(json::Reader& reader) {
  MetaMemberships out;
  // Fills a local map and returns early on an error, so a half-read map never reaches the caller.
  // read_speaker_maps works the same way.
  TRY(json::Codec<MetaMemberships>::read(reader, out));
  return out;
}

json::Result<MetaSpeakerMaps> read_speaker_maps(json::Reader& reader) {
  MetaSpeakerMaps out;
  TRY(json::Codec<MetaSpeakerMaps>::read(reader, out));
  return out;
}

}  // namespace tavik::recording
