#pragma once
// The WAVs of a phone session's chunks, written out one at a time as each
// is decoded, so an import holds one chunk's audio whatever the meeting's
// length. They wait in the import's staging folder ".<library id>.importing"
// under pending names ("<name>.importing"), each sealed for the place it
// takes in the end: its own name in the staging folder when the session is
// new (the staging folder becomes the library folder), the library folder's
// name when the import writes into an existing folder. Nothing reaches the
// library folder before write_imported_session moves them in with the rest;
// dropped before that (a later chunk that does not decode, a refusal, a
// tombstone), the staging folder goes with everything written into it.
//
// Thread contract: the import worker's thread. The chunks are written
// before the session folder lock is taken; only the staging folder, the
// import's own, is written then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sealfile/key_store.h"

namespace tavik::sync {

class ImportedChunkFiles {
 public:
  // A chunk's WAV as written: its name in the session folder and where it
  // waits.
  struct Written {
    std::string wav_name;
    std::filesystem::path pending;
  };

  ImportedChunkFiles(std::filesystem::path sessions_folder, std::string_view library_id);
  ImportedChunkFiles(const ImportedChunkFiles&) = delete;
  ImportedChunkFiles& operator=(const ImportedChunkFiles&) = delete;
  // Removes the staging folder with everything in it, unless it became the
  // library folder.
  ~ImportedChunkFiles();

  // Clears what an import cut short left in the staging folder and makes
  // it anew; false when that fails.
  bool prepare();
  // Writes the chunk's WAV (16 kHz mono) under its pending name, flushed;
  // false when that fails (nothing of it stays).
  bool add(const std::string& wav_name, std::span<const std::int16_t> samples);

  // Whether the chunks are sealed for a library folder that stood when the
  // import began; the writing stage fails when the folder has since come
  // or gone.
  bool in_place() const { return m_in_place; }
  const std::vector<Written>& written() const { return m_written; }
  const std::filesystem::path& staging() const { return m_staging; }

 private:
  std::filesystem::path m_library;
  std::filesystem::path m_staging;
  bool m_in_place = false;
  // The key of the folder the chunks are sealed for stays while they wait.
  std::optional<sealfile::SessionKeyPin> m_pin;
  std::vector<Written> m_written;
};

}  // namespace tavik::sync
