#pragma once
// The last stage of a phone session's import: its files put into the
// library folder, then the import recorded in the inbox and the staged
// session removed. A new session is built in a hidden staging folder
// ".<library id>.importing" that takes the library folder's place only
// once complete. An existing folder gets every new file written beside
// its target first; they replace the old ones only when all are written,
// the manifest last, so a failure leaves the folder as it was.
//
// Thread contract: the import worker's thread, under the session folder
// lock (the caller holds it); blocking file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/sync/import/import_transcript.h"
#include "tavik/sync/import/staged_inputs.h"

namespace tavik::sync {

// The rate every imported chunk is written at, and read back at.
inline constexpr std::uint32_t IMPORT_SAMPLE_RATE = 16000;

struct DecodedChunk {
  std::string wav_name;  // relative to the session folder
  std::vector<std::int16_t> samples;  // 16 kHz mono
};

struct ImportedSessionFiles {
  std::vector<DecodedChunk> chunks;  // none when the folder holds the audio
  ImportDecisions decisions;
  std::string manifest;
};

// ".<library id>.importing" in the sessions folder.
std::filesystem::path staging_folder_of(const std::filesystem::path& sessions_folder, std::string_view library_id);

// Writes the files into the library folder (through the staging folder
// when there is none yet). Io on any failure.
std::expected<void, ImportError> write_imported_session(const std::filesystem::path& sessions_folder,
                                                        std::string_view library_id,
                                                        const ImportedSessionFiles& files);

// Under the import record lock: the digest map as the import record of
// (device, library id), the refusal removed, the claim and staged files
// removed. Io at the first failure.
std::expected<void, ImportError> finish_inbox_session(const StagedSessionView& view, std::string_view library_id,
                                                      const DigestMap& digests);

}  // namespace tavik::sync
