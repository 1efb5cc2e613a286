#pragma once
// A temporary profile for the store tests, in one of two forms: sealed (its
// sessions folder is a registered root and a content key is held, so every
// session file is sealed) or plain (nothing registered, so the same files
// are written as they are). Helpers write manifests and chunk audio the way
// the recorder does.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/sealed_lines.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::session_store::testing {

namespace fs = std::filesystem;

class StoreProfile {
 public:
  explicit StoreProfile(bool sealed) {
    if (sealed) {
      m_sealed = std::make_unique<sealfile::testing::SealedProfile>();
    } else {
      sealfile::reset_key_store_for_tests();
      syncsafe::syncsafe_clear_roots_for_tests();
      m_plain = std::make_unique<tavik::testing::TempDir>();
      fs::create_directories(sessions());
    }
  }

  bool sealed() const { return m_sealed != nullptr; }
  fs::path root() const { return m_sealed ? m_sealed->path() : m_plain->path(); }
  fs::path sessions() const { return root() / "sessions"; }
  fs::path session(std::string_view id = "tavik-100") const { return sessions() / id; }

 private:
  std::unique_ptr<sealfile::testing::SealedProfile> m_sealed;
  std::unique_ptr<tavik::testing::TempDir> m_plain;
};

// Runs a test once sealed and once plain.
class SealedOrPlain : public ::testing::TestWithParam<bool> {
 protected:
  StoreProfile m_profile{GetParam()};
  fs::path m_folder = m_profile.session();
};

inline std::string name_of(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sealed" : "Plain"; }

inline std::string read_stored(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_stored(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool stored_sealed(const fs::path& path) {
  const std::string bytes = read_stored(path);
  return sealfile::classify_sealed_file(std::string_view(bytes).substr(0, 4)) != sealfile::FileKind::Plain;
}

inline recording::ChunkManifest chunk_entry(std::uint32_t index, std::int64_t started) {
  recording::ChunkManifest chunk;
  chunk.index = index;
  chunk.started_at_unix_seconds = started;
  chunk.mic_wav_relative = chunk_file_relative(index, MIC_WAV);
  chunk.system_wav_relative = chunk_file_relative(index, SYSTEM_WAV);
  return chunk;
}

inline recording::SessionManifest new_manifest(std::string id = "tavik-100") {
  recording::SessionManifest manifest;
  manifest.session_id = std::move(id);
  manifest.created_at_unix_seconds = 100;
  manifest.sample_rate = 16000;
  manifest.meeting_id = "m-1";
  return manifest;
}

// A 16 kHz mono 16-bit track of `frames` samples (sealed in a sealed
// profile), finished like a closed chunk, or left unfinished like a crash.
inline void write_track(const fs::path& path, std::uint32_t frames, bool finish = true) {
  fs::create_directories(path.parent_path());
  auto writer = create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(writer) << writer.error().to_string();
  std::vector<std::uint8_t> bytes(std::size_t{frames} * 2, 0x11);
  ASSERT_TRUE(writer->write(bytes));
  if (finish) {
    ASSERT_TRUE(std::move(*writer).finish());
  } else {
    std::move(*writer).close_unfinished();
  }
}

}  // namespace tavik::session_store::testing
