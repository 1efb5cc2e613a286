#pragma once
// File system questions that must not throw: an entry that cannot be
// inspected counts as absent.

#include <filesystem>

#include "tavik/recording/manifest_record.h"

namespace tavik::finalize {

// A regular file, links followed.
inline bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A directory, links followed.
inline bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace tavik::finalize

namespace tavik::finalize {

// A regular file itself: a link, a folder or an entry that cannot be
// inspected does not count.
inline bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// Some chunk of the manifest has its microphone or system WAV on disk as
// a plain file.
inline bool has_chunk_audio(const std::filesystem::path& folder, const recording::SessionManifest& manifest) {
  for (const auto& chunk : manifest.chunks) {
    if (is_plain_file(folder / chunk.mic_wav_relative) || is_plain_file(folder / chunk.system_wav_relative)) {
      return true;
    }
  }
  return false;
}

}  // namespace tavik::finalize
