/*
 * Maps the manifest's JSON members onto ManifestView and parses through that mapping. The record
 * is built once, on first use, and shared by later reads.
 */
#include "manifest_view.h"

namespace tavik::library {

const json::Record<ManifestView>& json_record(json::Tag<ManifestView>) {
  using M = ManifestView;
  // The members marked as defaulted may be absent from a manifest: tag_ids and chunks are then
  // empty and interrupted is false, as ManifestView initialises them.
  static const json::Record<M> record =
      json::Record<M>("SessionManifest",
                      {
                          json::field<&M::session_id>("session_id"),
                          json::field<&M::created_at_unix_seconds>("created_at_unix_seconds"),
                          json::field<&M::finalized_at_unix_seconds>("finalized_at_unix_seconds"),
                          json::field<&M::title>("title"),
                          json::field<&M::tag_ids>("tag_ids").defaulted(),
                          json::field<&M::chunks>("chunks").defaulted(),
                          json::field<&M::calendar>("calendar"),
                          json::field<&M::interrupted>("interrupted").defaulted(),
                          json::field<&M::recording_kind>("recording_kind"),
                      })
          .object_only();
  return record;
}

json::Result<ManifestView> parse_manifest_view(std::string_view bytes) { return json::read<ManifestView>(bytes); }

}  // namespace tavik::library
