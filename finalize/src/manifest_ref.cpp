/*
 * Reads the part of a session manifest that names the session and its chunks' audio files. The two
 * `json_record` functions map JSON members to struct fields, and `read_manifest_ref` parses
 * through them, then checks the one kind of path that the field table leaves unchecked.
 */
#include "tavik/finalize/manifest_ref.h"

#include "tavik/transcript/session_relative_path.h"

namespace tavik::finalize {

const json::Record<ChunkRef>& json_record(json::Tag<ChunkRef>) {
  using C = ChunkRef;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const json::Record<C> record(
      "ChunkRef", {
                      json::field<&C::index>("index"),
                      json::field<&C::mic_wav_relative>("mic_wav_relative").with<transcript::SessionRelativePathCodec>(),
                      json::field<&C::system_wav_relative>("system_wav_relative")
                          .with<transcript::SessionRelativePathCodec>()
                          .defaulted(),
                      json::field<&C::mic_aec_wav_relative>("mic_aec_wav_relative"),
                  });
  return record;
}

const json::Record<ManifestRef>& json_record(json::Tag<ManifestRef>) {
  using M = ManifestRef;
  static const json::Record<M> record("ManifestRef", {
                                                         json::field<&M::session_id>("session_id"),
                                                         json::field<&M::chunks>("chunks"),
                                                     });
  return record;
}

// Either the whole manifest is returned or an error: the first chunk with a bad echo-cancelled
// path rejects it, even when the other chunks are good.
json::Result<ManifestRef> read_manifest_ref(std::string_view text) {
  auto manifest = json::read<ManifestRef>(text);
  if (!manifest) return manifest;
  // The echo-cancelled file's path is optional, so it is checked here
  // rather than by the member's reader.
  for (const ChunkRef& chunk : manifest->chunks) {
    // An absent path passes; only one that is present must be session-relative.
    if (chunk.mic_aec_wav_relative && !transcript::is_session_relative_path(chunk.mic_aec_wav_relative->native())) {
      return std::unexpected(json::Error(json::invalid_value_message(
          json::found_string(chunk.mic_aec_wav_relative->native()), transcript::SESSION_RELATIVE_PATH_EXPECTED)));
    }
  }
  return manifest;
}

}  // namespace tavik::finalize
