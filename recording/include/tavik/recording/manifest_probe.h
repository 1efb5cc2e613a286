#pragma once
// Partial reads of manifest.json for callers that need only a few facts:
// the capture facts of the manifest probe, and the chunk rows (index and
// length) of the library's meeting list and the webhook payload.
//
// Thread contract: any thread; probe_manifest reads a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::recording {

// Whether the microphone was voice-processed over all chunks.
enum class VoiceProcessing : std::uint8_t { AllOff = 0, AllOn = 1, MixedOrUnknown = 2 };

struct CaptureFacts {
  std::optional<std::string> mic_description;
  bool single_local_speaker = true;
  VoiceProcessing voice_processing = VoiceProcessing::MixedOrUnknown;
  bool operator==(const CaptureFacts&) const = default;
};

// The capture facts of the folder's manifest.json, plain or sealed. Never
// fails: a missing, unreadable or malformed file gives no description,
// single local speaker and MixedOrUnknown.
CaptureFacts probe_manifest(const std::filesystem::path& folder);

// The same facts from the file's text, or the read error.
json::Result<CaptureFacts> read_capture_facts(std::string_view text);

// One chunk as the meeting list and the webhook payload know it.
struct ChunkRow {
  std::optional<std::uint64_t> duration_seconds;  // whole seconds, rounded up
  std::optional<std::uint32_t> index;
  bool operator==(const ChunkRow&) const = default;
};

const json::Record<ChunkRow>& json_record(json::Tag<ChunkRow>);

// Reads the value of "chunks" as chunk rows; other chunk members are
// skipped. A record member of type std::vector<ChunkRow> is read by it.
json::Result<std::vector<ChunkRow>> deserialize_chunk_row(json::Reader& reader);

// The recorded length of the rows in whole seconds: their durations added
// (a row without one counts 0), a row whose index an earlier row had left
// out, the sum held within the unsigned 64-bit range.
std::uint64_t chunk_rows_seconds(const std::vector<ChunkRow>& rows);

}  // namespace tavik::recording
