/*
 * Merges both sides' metas of one session field by field, so the title may come from the phone
 * while a tag entry comes from the desktop.
 */
#include "tavik/sync/merge/session_meta_merge.h"

#include <algorithm>

namespace tavik::sync {

recording::SessionMeta merge_session_meta(const recording::SessionMeta& local, const recording::SessionMeta& phone) {
  recording::SessionMeta merged;
  merged.schema_version = std::max(local.schema_version, phone.schema_version);
  if (local.title && phone.title) {
    merged.title = merged_stamped_value(*local.title, *phone.title);
  } else {
    // A title on one side only is taken as it is; with none on either, the title stays unset.
    merged.title = local.title ? local.title : phone.title;
  }
  merged.tag_ids = merge_stamped_map(local.tag_ids, phone.tag_ids);
  merged.dismissed_suggested_tag_ids =
      merge_stamped_map(local.dismissed_suggested_tag_ids, phone.dismissed_suggested_tag_ids);
  // A diarization run that only one side names keeps its whole inner map,
  // an empty one included.
  merged.speaker_maps = local.speaker_maps;
  for (const auto& [diarization_id, speakers] : phone.speaker_maps) {
    // For a run only the phone names, this creates an empty inner map to merge into.
    auto& inner = merged.speaker_maps[diarization_id];
    inner = merge_stamped_map(inner, speakers);
  }
  merged.extra = union_extra_fields(local.extra, phone.extra);
  return merged;
}

}  // namespace tavik::sync
