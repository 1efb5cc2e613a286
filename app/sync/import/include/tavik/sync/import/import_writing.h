#pragma once
// The last stage of a phone session's import: its files put into the
// library folder, then the import recorded in the inbox and the staged
// session removed. A new session is built in a hidden staging folder
// ".<library id>.importing" that takes the library folder's place only
// once complete. An existing folder gets every new file written beside
// its target first (the chunks' WAVs wait in the staging folder, written
// as they were decoded: imported_chunk_files.h); they replace the old ones
// only when all are written, the manifest last, so a failure leaves the
// folder as it was.
//
// Thread contract: the import worker's thread, under the session folder
// lock (the caller holds it); blocking file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/import/import_transcript.h"
#include "tavik/sync/import/staged_inputs.h"

namespace tavik::sync {

// The rate every imported chunk is written at, and read back at.
inline constexpr std::uint32_t IMPORT_SAMPLE_RATE = 16000;

// What a file the import writes is called until it takes its place.
inline constexpr std::string_view IMPORT_PENDING_SUFFIX = ".importing";

class ImportedChunkFiles;

struct ImportedSessionFiles {
  // The chunks' WAVs as written; none when the folder holds the audio.
  const ImportedChunkFiles* chunks = nullptr;
  ImportDecisions decisions;
  std::string manifest;
};

// ".<library id>.importing" in the sessions folder.
std::filesystem::path staging_folder_of(const std::filesystem::path& sessions_folder, std::string_view library_id);

// Writes the files into the library folder (through the staging folder
// when there is none yet). Io on any failure, and when the library folder
// came or went since the chunks were written for it.
std::expected<void, ImportError> write_imported_session(const std::filesystem::path& sessions_folder,
                                                        std::string_view library_id,
                                                        const ImportedSessionFiles& files);

// Under the import record lock: the digest map as the import record of
// (device, library id), the refusal removed, the claim and staged files
// removed. Io at the first failure.
std::expected<void, ImportError> finish_inbox_session(const StagedSessionView& view, std::string_view library_id,
                                                      const DigestMap& digests);

}  // namespace tavik::sync
