#pragma once
// The intake of a staged phone session's audio chunks, one file at a time
// in the order the import names them: the inbox's own sealing opened, then
// the phone's, the digest of the staged bytes (as the phone uploaded them,
// before its sealing was opened) noted, and the audio decoded. The
// first failure ends the intake and stays in failure(). Every decrypted
// buffer is overwritten with zeros before its memory is released; the
// decoder works on its own copy.
//
//   StagedChunkIntake intake(root, device, session, names, opening);
//   while (auto chunk = intake.next()) use(chunk->name, chunk->audio);
//   if (intake.failure()) return std::unexpected(*intake.failure());
//
// Thread contract: one thread at a time (the import worker's); blocking
// file I/O and decoding.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_import/import_types.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/import/phone_sealed_files.h"

namespace tavik::sync {

struct StagedChunk {
  std::string name;
  audio_import::ImportedAudio audio;
};

class StagedChunkIntake {
 public:
  StagedChunkIntake(std::filesystem::path inbox_root, std::string device_id, std::string session,
                    std::vector<std::string> chunk_names, IdentityX25519Secret opening);

  // The next chunk, or none at the end or after a failure. Failures:
  // Missing (the staged file cannot be read or opened), Sealed or
  // Unsupported (the phone's sealing), Undecodable (a wav or m4a file, any
  // letter case, that does not decode) or Unsupported (any other file that
  // does not decode).
  std::optional<StagedChunk> next();

  const std::optional<ImportError>& failure() const { return m_failure; }
  // The content digest of each chunk's staged bytes (before the phone's
  // sealing is opened), in order.
  const std::vector<std::string>& chunk_digests() const { return m_digests; }

 private:
  std::filesystem::path m_root;
  std::string m_device_id;
  std::string m_session;
  std::vector<std::string> m_names;
  std::size_t m_next = 0;
  IdentityX25519Secret m_opening;
  std::vector<std::string> m_digests;
  std::optional<ImportError> m_failure;
};

}  // namespace tavik::sync
