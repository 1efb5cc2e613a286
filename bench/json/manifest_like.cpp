/*
 * Ties the manifest structs to the JSON layer through one table per type, and builds a filled
 * manifest whose pretty text reaches a requested size. The tables are overloads told apart by
 * their json::Tag argument, and the manifest's table leans on the others for its chunks,
 * attendees, speakers, spans and enum. Each table is a function-local static: it is built on the
 * first call, with initialisation guarded by the language, and later calls return the same object.
 * make_manifest depends on these tables too, since it writes the manifest through them to learn
 * how large the text has become.
 */
#include "manifest_like.h"

namespace tavik::bench {

using json::extra;
using json::field;

// Aec::Unknown appears twice, as a value with its own name and as the fallback. A new enumerator
// needs its name added here.
const json::UnitEnum<Aec>& json_enum(json::Tag<Aec>) {
  static const json::UnitEnum<Aec> names =
      json::UnitEnum<Aec>{{"disabled", Aec::Disabled}, {"always", Aec::Always}, {"capture", Aec::Capture}, {"unknown", Aec::Unknown}}
          .with_fallback(Aec::Unknown);
  return names;
}

// Unlike the table for Aec, this one sets no fallback, so the two listed names are all it covers.
const json::UnitEnum<Role>& json_enum(json::Tag<Role>) {
  static const json::UnitEnum<Role> names{{"self", Role::Self}, {"other", Role::Other}};
  return names;
}

// The key string and the member pointer are given separately: renaming a member in C++ leaves the
// JSON key as it is, while changing the string changes the format. The record's own name,
// "ChunkManifest", likewise differs from the C++ type's.
const json::Record<Chunk>& json_record(json::Tag<Chunk>) {
  static const json::Record<Chunk> record(
      "ChunkManifest", {
                           field<&Chunk::index>("index"),
                           field<&Chunk::started_at_unix_seconds>("started_at_unix_seconds"),
                           field<&Chunk::ended_at_unix_seconds>("ended_at_unix_seconds"),
                           field<&Chunk::duration_seconds>("duration_seconds"),
                           field<&Chunk::mic_wav_relative>("mic_wav_relative"),
                           field<&Chunk::system_wav_relative>("system_wav_relative").defaulted(),
                           field<&Chunk::mic_aec_wav_relative>("mic_aec_wav_relative"),
                           field<&Chunk::mic_dn_wav_relative>("mic_dn_wav_relative"),
                           field<&Chunk::mic_host_ns>("mic_host_ns"),
                           field<&Chunk::system_host_ns>("system_host_ns"),
                           field<&Chunk::mic_samples>("mic_samples"),
                           field<&Chunk::system_samples>("system_samples"),
                           field<&Chunk::mic_voice_processed>("mic_voice_processed").defaulted(),
                           field<&Chunk::mic_zero_samples>("mic_zero_samples"),
                           field<&Chunk::mic_longest_zero_run>("mic_longest_zero_run"),
                           field<&Chunk::audio_samples>("audio_samples"),
                           extra<&Chunk::extra>(),
                       });
  return record;
}

// Has no extra entry, unlike the tables for chunks, speakers and the manifest. The role goes
// through the Role name table above.
const json::Record<Attendee>& json_record(json::Tag<Attendee>) {
  static const json::Record<Attendee> record(
      "Attendee", {field<&Attendee::display_name>("display_name"), field<&Attendee::role>("role")});
  return record;
}

// The extra entry stands before contact_id here, whereas the chunk and manifest tables have it
// last. Keep that place when adding fields.
const json::Record<Speaker>& json_record(json::Tag<Speaker>) {
  static const json::Record<Speaker> record("SpeakerLabel", {
                                                                field<&Speaker::cluster_id>("cluster_id"),
                                                                field<&Speaker::display_name>("display_name"),
                                                                field<&Speaker::email>("email"),
                                                                field<&Speaker::voiceprint_id>("voiceprint_id"),
                                                                field<&Speaker::match_confidence>("match_confidence"),
                                                                extra<&Speaker::extra>(),
                                                                field<&Speaker::contact_id>("contact_id"),
                                                            });
  return record;
}

const json::Record<Spans>& json_record(json::Tag<Spans>) {
  static const json::Record<Spans> record(
      "ClusterSampleSpans", {field<&Spans::cluster_id>("cluster_id"), field<&Spans::windows>("windows")});
  return record;
}

// The markers are set per field and can be combined: sent_integration_ids carries both defaulted
// and omit_empty, while expected_speakers carries omit_none alone. A new member of Manifest takes
// no part in the JSON until it has an entry here.
const json::Record<Manifest>& json_record(json::Tag<Manifest>) {
  static const json::Record<Manifest> record(
      "SessionManifest",
      {
          field<&Manifest::schema_version>("schema_version"),
          field<&Manifest::session_id>("session_id"),
          field<&Manifest::created_at_unix_seconds>("created_at_unix_seconds"),
          field<&Manifest::sample_rate>("sample_rate"),
          field<&Manifest::channels>("channels"),
          field<&Manifest::mic_source_id>("mic_source_id").defaulted(),
          field<&Manifest::mic_source_node_name>("mic_source_node_name").defaulted(),
          field<&Manifest::mic_source_description>("mic_source_description").defaulted(),
          field<&Manifest::system_source_id>("system_source_id").defaulted(),
          field<&Manifest::system_source_node_name>("system_source_node_name").defaulted(),
          field<&Manifest::system_source_description>("system_source_description").defaulted(),
          field<&Manifest::aec_mode>("aec_mode").defaulted(),
          field<&Manifest::chunks>("chunks"),
          field<&Manifest::finalized_at_unix_seconds>("finalized_at_unix_seconds"),
          field<&Manifest::title>("title"),
          field<&Manifest::meeting_id>("meeting_id").defaulted(),
          field<&Manifest::tag_ids>("tag_ids").defaulted(),
          field<&Manifest::notes_md_relative>("notes_md_relative"),
          field<&Manifest::attendees>("attendees").defaulted(),
          field<&Manifest::language>("language"),
          field<&Manifest::interrupted>("interrupted").defaulted(),
          field<&Manifest::denoise_applied>("denoise_applied"),
          field<&Manifest::speaker_map>("speaker_map").defaulted(),
          field<&Manifest::diarization_unavailable>("diarization_unavailable").defaulted(),
          field<&Manifest::single_local_speaker>("single_local_speaker").defaulted(),
          field<&Manifest::expected_speakers>("expected_speakers").omit_none(),
          field<&Manifest::sent_integration_ids>("sent_integration_ids").defaulted().omit_empty(),
          field<&Manifest::mixed_clusters>("mixed_clusters").defaulted(),
          field<&Manifest::cluster_sample_spans>("cluster_sample_spans").defaulted().omit_empty(),
          field<&Manifest::sample_spans_on_audio_timeline>("sample_spans_on_audio_timeline").defaulted().omit_false(),
          field<&Manifest::speaker_separation>("speaker_separation"),
          field<&Manifest::diarization_id>("diarization_id").omit_none(),
          field<&Manifest::dismissed_suggested_tag_ids>("dismissed_suggested_tag_ids").defaulted(),
          field<&Manifest::recording_kind>("recording_kind").omit_none(),
          field<&Manifest::origin_device>("origin_device").omit_none(),
          extra<&Manifest::extra>(),
      });
  return record;
}

// The size is a lower bound, not a target met exactly. A fixed head and twelve speakers come
// first, then chunks are added until the text is long enough; even a request for 0 bytes yields 16
// chunks. The same argument gives the same manifest.
Manifest make_manifest(std::size_t bytes) {
  Manifest manifest;
  manifest.schema_version = 4;
  manifest.session_id = "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
  manifest.created_at_unix_seconds = 1718000000;
  manifest.sample_rate = 16000;
  manifest.channels = 1;
  manifest.mic_source_id = 3;
  manifest.mic_source_node_name = "alsa_input.usb-Blue_Yeti-00.analog-stereo";
  manifest.mic_source_description = "Yeti Stereo Microphone Analog Stereo";
  manifest.system_source_id = 7;
  manifest.system_source_node_name = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
  manifest.system_source_description = "Monitor of Built-in Audio Analog Stereo";
  manifest.aec_mode = Aec::Capture;
  // Puts a three-byte UTF-8 character and quotation marks, which JSON must escape, into one
  // string. The space after \x94 also ends the hex escape.
  manifest.title = "Quarterly planning \xE2\x80\x94 \"roadmap\" review";
  manifest.meeting_id = "8d6c1a0e-2f3b-4c5d-8e9f-0a1b2c3d4e5f";
  manifest.tag_ids = {"tag-planning", "tag-q3"};
  // The escape \xB6 ends at the "r" because that is not a hex digit; a letter from a to f there
  // would be taken into the escape.
  manifest.attendees = {{"Ana Souza", Role::Self}, {"Bj\xC3\xB6rn Lind", Role::Other}};
  manifest.language = "en";
  manifest.denoise_applied = true;
  manifest.speaker_separation = 0.731f;
  manifest.mixed_clusters = {2, 5};
  // The key matches no field in the manifest's table, so it travels through the extra entry, here
  // with a nested object holding a number and a boolean.
  manifest.extra["future_member"] = json::Value(json::Object{{"level", json::Value(3)}, {"on", json::Value(true)}});
  for (std::uint32_t i = 0; i < 12; ++i) {
    Speaker speaker;
    speaker.cluster_id = i;
    speaker.display_name = "Speaker " + std::to_string(i + 1);
    // Speakers 0, 3, 6 and 9 get an address and the other eight do not, so both cases of the field
    // occur.
    if (i % 3 == 0) speaker.email = "person" + std::to_string(i) + "@example.org";
    // Rises from 0.5 for speaker 0 to 0.775 for speaker 11, giving fractions of varying length to
    // write.
    speaker.match_confidence = 0.5f + static_cast<float>(i) / 40.0f;
    speaker.extra["hue"] = json::Value(static_cast<std::uint64_t>(i * 30));
    manifest.speaker_map.push_back(std::move(speaker));
    Spans spans;
    spans.cluster_id = i;
    // Six windows of length 40 with gaps of 10: for cluster 2, the second runs from 2050 to 2090.
    // A cluster's last window ends at 290 past its own thousand, so clusters do not overlap.
    for (std::uint32_t w = 0; w < 6; ++w) spans.windows.emplace_back(i * 1000 + w * 50, i * 1000 + w * 50 + 40);
    manifest.cluster_sample_spans.push_back(std::move(spans));
  }
  // The loop has no condition of its own; the size check at the bottom ends it. Indexes start at
  // 1.
  for (std::uint32_t i = 1;; ++i) {
    Chunk chunk;
    chunk.index = i;
    chunk.started_at_unix_seconds = 1718000000 + static_cast<std::int64_t>(i) * 300;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + 300;
    chunk.duration_seconds = 300;
    chunk.mic_wav_relative = "chunks/chunk_" + std::to_string(i) + "_mic.wav";
    chunk.system_wav_relative = "chunks/chunk_" + std::to_string(i) + "_system.wav";
    chunk.mic_aec_wav_relative = "chunks/chunk_" + std::to_string(i) + "_mic_aec.wav";
    // Adding the index gives each chunk its own long number; the system value stays 54 above the
    // microphone's.
    chunk.mic_host_ns = 123456789012345ull + i;
    chunk.system_host_ns = 123456789012399ull + i;
    chunk.mic_samples = 4800000;
    chunk.system_samples = 4799680;
    chunk.mic_voice_processed = true;
    chunk.mic_zero_samples = 1200 + i;
    chunk.mic_longest_zero_run = 320;
    chunk.audio_samples = 4800000;
    manifest.chunks.push_back(std::move(chunk));
    // Measuring means writing the whole manifest, so it is done once per 16 chunks; the modulo
    // test comes first so that the other rounds skip the write. The chunk count is therefore a
    // multiple of 16: if the size is first reached at chunk 20, the loop ends at 32. The size is
    // that of the pretty style, and another style of the same manifest may be shorter than
    // requested.
    if (manifest.chunks.size() % 16 == 0 && json::write(manifest, json::Style::Pretty)->size() >= bytes) break;
  }
  return manifest;
}

}  // namespace tavik::bench
