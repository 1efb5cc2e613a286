#pragma once
// The view of a session's manifest.json that chunk transcription reads: the
// session id and, per chunk, its index and the relative paths of its
// microphone, system and echo-cancelled microphone files. Every other
// member of the manifest is skipped, so a field the transcription never
// uses cannot stop it.
//
// Reading rules are the JSON layer's records: unknown members skipped, a
// repeated member refused, integers only where an index is, the array form
// ("struct ManifestRef with 2 elements", "struct ChunkRef with 4
// elements"), nothing after the document. A path that is absolute or steps
// up (a ".." piece) is refused as "a path inside the session folder".
//
// Pure; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::finalize {

struct ChunkRef {
  std::uint32_t index = 0;
  std::filesystem::path mic_wav_relative;
  std::filesystem::path system_wav_relative;  // empty when absent
  std::optional<std::filesystem::path> mic_aec_wav_relative;
};

struct ManifestRef {
  std::string session_id;
  std::vector<ChunkRef> chunks;
};

const json::Record<ChunkRef>& json_record(json::Tag<ChunkRef>);
const json::Record<ManifestRef>& json_record(json::Tag<ManifestRef>);

// The view of the manifest's plaintext, or the reader's error.
json::Result<ManifestRef> read_manifest_ref(std::string_view text);

}  // namespace tavik::finalize
