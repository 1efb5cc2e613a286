// The member tables of the session manifest and its chunks.

#include "tavik/recording/manifest_record.h"

#include "manifest_codecs.h"

namespace tavik::recording {
namespace {

// A manifest written without a meeting id gets one made from its session
// id; the session id is read before the defaults are filled whenever the
// key is present, which the end-of-object pass requires.
void derive_meeting_id(SessionManifest& manifest) { manifest.meeting_id = meeting_id_for_session(manifest.session_id); }

}  // namespace

// The strings are the spellings stored in manifest.json, so an enumerator may be renamed but its
// string may not. Unknown has a spelling of its own and is also the fallback for names outside
// this table, which keeps one unfamiliar mode from making the whole manifest unreadable.
const json::UnitEnum<AecMode>& json_enum(json::Tag<AecMode>) {
  static const json::UnitEnum<AecMode> names = json::UnitEnum<AecMode>{
      {"disabled", AecMode::Disabled},
      {"always", AecMode::Always},
      {"capture", AecMode::Capture},
      {"unknown", AecMode::Unknown}}.with_fallback(AecMode::Unknown);
  return names;
}

// Ties the members of a chunk to their keys in the file; a new member needs a line here to be read
// and written under its own key. The four audio paths go through the session path codecs, so a
// path that leaves the session folder is refused while the manifest is read. The length goes
// through DurationCodec: a stored 29.2 becomes 30 seconds. The sample counts stay optional because
// the timeline code treats a missing count differently from a count of 0.
const json::Record<ChunkManifest>& json_record(json::Tag<ChunkManifest>) {
  using C = ChunkManifest;
  // Built on the first call and then shared; C++ makes the initialisation of a local static happen
  // once even when several threads arrive together, and the returned reference stays valid after
  // the call.
  static const json::Record<C> record(
      "ChunkManifest",
      {
          json::field<&C::index>("index"),
          json::field<&C::started_at_unix_seconds>("started_at_unix_seconds"),
          json::field<&C::ended_at_unix_seconds>("ended_at_unix_seconds"),
          json::field<&C::duration_seconds>("duration_seconds").with<DurationCodec>(),
          json::field<&C::mic_wav_relative>("mic_wav_relative").with<SessionPathCodec>(),
          json::field<&C::system_wav_relative>("system_wav_relative").with<SessionPathCodec>().defaulted(),
          json::field<&C::mic_aec_wav_relative>("mic_aec_wav_relative").with<OptionalSessionPathCodec>(),
          json::field<&C::mic_dn_wav_relative>("mic_dn_wav_relative").with<OptionalSessionPathCodec>(),
          json::field<&C::mic_host_ns>("mic_host_ns"),
          json::field<&C::system_host_ns>("system_host_ns"),
          json::field<&C::mic_samples>("mic_samples"),
          json::field<&C::system_samples>("system_samples"),
          json::field<&C::mic_voice_processed>("mic_voice_processed").defaulted(),
          json::field<&C::mic_zero_samples>("mic_zero_samples"),
          json::field<&C::mic_longest_zero_run>("mic_longest_zero_run"),
          json::field<&C::audio_samples>("audio_samples"),
          json::extra<&C::extra>(),
      });
  return record;
}

// The table alone does not order the chunks: parse_session_manifest and encode_manifest add that
// step, so code that reads or writes this record directly handles the list as it comes. Some keys
// are spelled again elsewhere and must change together with these: the probe repeats
// mic_source_description, single_local_speaker and chunks, and the member writers repeat calendar,
// speaker_map, recording_segments, cluster_sides, cluster_sample_spans and diarize_count.
const json::Record<SessionManifest>& json_record(json::Tag<SessionManifest>) {
  using M = SessionManifest;
  // The omit marks are part of the written form. An update compares the encoded text with the
  // file's text, so adding or removing a mark can make the next update rewrite a manifest whose
  // members did not change. A meeting id filled in by derive_meeting_id depends on the session id
  // alone, so reading the same manifest twice without a stored id gives the same id both times.
  static const json::Record<M> record(
      "SessionManifest",
      {
          json::field<&M::schema_version>("schema_version"),
          json::field<&M::session_id>("session_id"),
          json::field<&M::created_at_unix_seconds>("created_at_unix_seconds"),
          json::field<&M::sample_rate>("sample_rate"),
          json::field<&M::channels>("channels"),
          json::field<&M::mic_source_id>("mic_source_id").defaulted(),
          json::field<&M::mic_source_node_name>("mic_source_node_name").defaulted(),
          json::field<&M::mic_source_description>("mic_source_description").defaulted(),
          json::field<&M::system_source_id>("system_source_id").defaulted(),
          json::field<&M::system_source_node_name>("system_source_node_name").defaulted(),
          json::field<&M::system_source_description>("system_source_description").defaulted(),
          json::field<&M::aec_mode>("aec_mode").defaulted(),
          json::field<&M::chunks>("chunks"),
          json::field<&M::finalized_at_unix_seconds>("finalized_at_unix_seconds"),
          json::field<&M::title>("title"),
          json::field<&M::meeting_id>("meeting_id").on_absent(derive_meeting_id),
          json::field<&M::tag_ids>("tag_ids").defaulted(),
          json::field<&M::notes_md_relative>("notes_md_relative").with<OptionalSessionPathCodec>(),
          json::field<&M::attendees>("attendees").defaulted(),
          json::field<&M::calendar>("calendar"),
          json::field<&M::recording_segments>("recording_segments").defaulted(),
          json::field<&M::language>("language"),
          json::field<&M::interrupted>("interrupted").defaulted(),
          json::field<&M::denoise_applied>("denoise_applied"),
          json::field<&M::speaker_map>("speaker_map").defaulted(),
          json::field<&M::diarization_unavailable>("diarization_unavailable").defaulted(),
          json::field<&M::single_local_speaker>("single_local_speaker").defaulted(),
          json::field<&M::expected_speakers>("expected_speakers").omit_none(),
          json::field<&M::sent_integration_ids>("sent_integration_ids").defaulted().omit_empty(),
          json::field<&M::cluster_sides>("cluster_sides").defaulted(),
          json::field<&M::mixed_clusters>("mixed_clusters").defaulted(),
          json::field<&M::cluster_sample_spans>("cluster_sample_spans").defaulted().omit_empty(),
          json::field<&M::sample_spans_on_audio_timeline>("sample_spans_on_audio_timeline").defaulted().omit_false(),
          json::field<&M::speaker_separation>("speaker_separation"),
          json::field<&M::diarize_count>("diarize_count").omit_none(),
          json::field<&M::diarization_id>("diarization_id").omit_none(),
          json::field<&M::dismissed_suggested_tag_ids>("dismissed_suggested_tag_ids").defaulted(),
          json::field<&M::recording_kind>("recording_kind").omit_none(),
          json::field<&M::origin_device>("origin_device").omit_none(),
          json::extra<&M::extra>(),
      });
  return record;
}

}  // namespace tavik::recording
