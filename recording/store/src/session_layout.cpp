/*
 * Decides where a session's chunks and transcripts lie, and guards edits of the session meta
 * record with one lock for the whole process. Chunk paths are built from a zero-padded index, and
 * the next index comes from the manifest, not from the folders on disk. The lock pairs a mutex
 * with a flag per thread, so a thread that asks for it twice is stopped with a logged error
 * instead of hanging.
 */
#include "tavik/session_store/session_layout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "tavik/base/log.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::session_store {

namespace {

std::mutex& meta_mutex() {
  static std::mutex mutex;
  return mutex;
}

thread_local bool t_meta_lock_held = false;

}  // namespace

// Four digits is a minimum width: 7 gives "0007" and 12345 stays "12345".
std::string chunk_folder_text(std::uint32_t index) { return fmt::format("{:04}", index); }

std::filesystem::path chunk_folder_name(const std::filesystem::path& session_folder, std::uint32_t index) {
  return session_folder / CHUNKS_FOLDER / chunk_folder_text(index);
}

// The deduplicated transcript wins when both exist. A path that cannot be checked counts as
// absent, since the error code overload does not throw.
std::optional<std::filesystem::path> best_transcript_path(const std::filesystem::path& session_folder) {
  const auto is_file = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  };
  if (auto dedup = session_folder / DEDUP_TRANSCRIPT_FILE; is_file(dedup)) return dedup;
  if (auto full = session_folder / TRANSCRIPT_FILE; is_file(full)) return full;
  return std::nullopt;
}

std::string chunk_file_relative(std::uint32_t index, std::string_view file_name) {
  return fmt::format("{}/{}/{}", CHUNKS_FOLDER, chunk_folder_text(index), file_name);
}

// Creates the folder but does not add the chunk to the manifest. Until the caller does so, another
// call with the same manifest gives the same index.
RecordingResult<std::pair<std::uint32_t, std::filesystem::path>> next_chunk_folder(const SessionFolder& session) {
  const auto& chunks = session.manifest.chunks;
  std::uint32_t index = 1;
  if (!chunks.empty()) {
    // The largest index is searched for because the list need not be in order, and gaps are not
    // reused: 1, 5, 2 gives 6.
    const std::uint32_t largest = std::max_element(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
                                    return a.index < b.index;
                                  })->index;
    // At the largest uint32 value the index stays there, as adding one would wrap to 0.
    index = largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
  }
  std::filesystem::path folder = chunk_folder_name(session.folder, index);
  if (auto created = syncsafe::syncsafe_create_dir_all(folder); !created) {
    return std::unexpected(RecordingError::io(folder, std::move(created).error()));
  }
  return std::pair{index, std::move(folder)};
}

SessionMetaLock lock_session_meta() {
  // Locking a std::mutex again on the thread that owns it is undefined and usually hangs, so the
  // flag is tested before the mutex is touched.
  if (t_meta_lock_held) {
    TAVIK_LOG_ERROR("recording::store", "the session meta lock was asked for again by the thread that holds it");
    std::abort();
  }
  meta_mutex().lock();
  t_meta_lock_held = true;
  return SessionMetaLock();
}

SessionMetaLock::~SessionMetaLock() {
  if (!m_held) return;
  // The flag belongs to the current thread, so the lock has to be released on the thread that took
  // it.
  t_meta_lock_held = false;
  meta_mutex().unlock();
}

// Answers for the calling thread only; false does not mean that the lock is free.
bool session_meta_lock_held() { return t_meta_lock_held; }

}  // namespace tavik::session_store
