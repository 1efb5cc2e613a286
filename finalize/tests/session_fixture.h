#pragma once
// Fixtures of the finalize tests: a temporary profile (plain, or sealed
// with an unlocked content key), session folders built in it with real
// chunk WAVs and a real manifest, espeak-ng speech at 16 kHz, and the
// generated Whisper model (random weights; made once per test run).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik/finalize/finalize_context.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::finalize::test {

// The tiny generated Whisper model.
const std::filesystem::path& generated_whisper_model();

// `text` spoken by espeak-ng, 16 kHz mono; made once per text and process.
const std::vector<std::int16_t>& speech(const std::string& text);
std::vector<std::int16_t> silence(std::uint32_t ms);
// `a`, then `b` after `gap_ms` of silence.
std::vector<std::int16_t> joined(const std::vector<std::int16_t>& a, std::uint32_t gap_ms,
                                 const std::vector<std::int16_t>& b);

struct ChunkAudio {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;
};

using ManifestTweak = std::function<void(recording::SessionManifest&)>;

class TestProfile {
 public:
  explicit TestProfile(bool sealed);
  ~TestProfile();
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  const std::filesystem::path& dir() const;
  std::filesystem::path sessions() const { return dir() / "sessions"; }
  std::filesystem::path models() const { return dir() / "models"; }
  bool sealed() const { return m_sealed; }
  // The sealed profile's content private key in base64; empty when plain.
  std::string content_key_base64() const;

  // A context over this profile; settings as given.
  FinalizeContext context(FinalizeSettings settings = {}) const;

  // Puts the generated model into the models folder under `file_name`.
  void install_model(const std::string& file_name = "ggml-base.en.bin") const;

  // A session folder with one chunk folder per entry (chunks/0001 ...),
  // mic.wav and system.wav written (sealed in a sealed profile), and its
  // manifest; returns the folder.
  std::filesystem::path make_session(const std::string& id, const std::vector<ChunkAudio>& chunks,
                                     const ManifestTweak& tweak = {}) const;

  // Writes a manifest into an existing session folder.
  void write_manifest(const std::filesystem::path& folder, const recording::SessionManifest& manifest) const;

 private:
  struct Storage;
  bool m_sealed;
  std::unique_ptr<Storage> m_storage;
};

// The session manifest make_session writes, for tests that change it.
recording::SessionManifest read_manifest(const std::filesystem::path& folder);

}  // namespace tavik::finalize::test
