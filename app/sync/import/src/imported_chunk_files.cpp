/*
 * Writes an import's audio chunks, sealed for their final folder, into the staging folder where
 * write_imported_session() picks them up. prepare() must succeed before add(), and destruction
 * removes whatever staging folder is left.
 */
#include "tavik/sync/import/imported_chunk_files.h"

#include "tavik/editing/session_folder_checks.h"
#include "tavik/sync/import/import_writing.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::sync {

ImportedChunkFiles::ImportedChunkFiles(std::filesystem::path sessions_folder, std::string_view library_id)
    : m_library(sessions_folder / std::string(library_id)), m_staging(staging_folder_of(sessions_folder, library_id)) {}

ImportedChunkFiles::~ImportedChunkFiles() {
  if (!nothing_at(m_staging)) (void)syncsafe::syncsafe_remove_dir_all(m_staging);
}

bool ImportedChunkFiles::prepare() {
  // Decided once for the whole import; write_imported_session() fails if the library folder has
  // appeared or vanished since.
  m_in_place = !nothing_at(m_library);
  // Only a real folder inside the sessions folder is written into: a link
  // or file planted at the library path is never written through.
  const std::filesystem::path sessions_folder = m_library.parent_path();
  if (m_in_place && (!is_real_folder(m_library) || !editing::ensure_inside_sessions_root(sessions_folder, m_library))) {
    return false;
  }
  if (!nothing_at(m_staging) && !syncsafe::syncsafe_remove_dir_all(m_staging)) return false;
  if (!syncsafe::syncsafe_create_dir_all(m_staging)) return false;
  // Pins the folder the chunks are sealed for, for as long as the object keeps the pin.
  m_pin.emplace(sealfile::pin_session_key(m_in_place ? m_library : m_staging));
  return true;
}

bool ImportedChunkFiles::add(const std::string& wav_name, std::span<const std::int16_t> samples) {
  // The pending file always waits in staging, even when sealed for the library folder.
  const std::filesystem::path sealed_for = (m_in_place ? m_library : m_staging) / wav_name;
  std::filesystem::path pending = m_staging / wav_name;
  pending += IMPORT_PENDING_SUFFIX;
  if (!syncsafe::syncsafe_create_dir_all(pending.parent_path())) return false;
  if (!transcript::write_wav_file_as(pending, sealed_for, samples, IMPORT_SAMPLE_RATE)) return false;
  m_written.push_back({wav_name, std::move(pending)});
  return true;
}

}  // namespace tavik::sync
