#pragma once
// Fixtures of the diarization tests: session folders written at test time,
// plain or sealed (manifest, transcript, chunk WAVs), voices made of the
// voiceprint fixtures' pulsed tones, WAV bytes of any shape, and the
// generated voiceprint models (tests/fixtures/voiceprint_models.py).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints/voiceprint_models.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::diarization::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;
using voiceprints_testing::TONE_HZ;

// ---- voices and WAV bytes --------------------------------------------------

// One voice speaking from start_ms to end_ms.
struct VoiceTurn {
  double hz = TONE_HZ[0];
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// A track of total_ms in 16-bit samples: each turn a pulsed tone, silence
// elsewhere.
Pcm voice_track(std::uint32_t total_ms, const std::vector<VoiceTurn>& turns, float amplitude = 0.3f);
// A steady tone (no pauses) of `ms`.
Pcm steady_tone(double hz, std::uint32_t ms, float amplitude = 0.3f);
Pcm silence_ms(std::uint32_t ms);
// The samples with a faint, steady, broadband hiss added (a room's noise
// floor; deterministic), so that the voices' pauses are not digital
// silence.
Pcm with_noise_floor(Pcm samples, std::int16_t level = 100);

// WAV bytes of any shape (voiceprint_fixtures.h).
using voiceprints_testing::float_bytes;
using voiceprints_testing::pcm16_bytes;
using voiceprints_testing::wav_bytes;
using voiceprints_testing::WavShape;

// A plain 16 kHz mono 16-bit WAV file.
Bytes mono_wav(std::span<const std::int16_t> samples);

// ---- transcripts and manifests ----------------------------------------------

// A segment with one word timing per word of the text, spread evenly.
transcript::Segment segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                            std::optional<std::uint32_t> speaker = std::nullopt);
transcript::TrackTranscript track(transcript::TrackKind kind, std::vector<transcript::Segment> segments);
transcript::ChunkTranscript chunk_transcript(std::uint32_t index, std::vector<transcript::TrackTranscript> tracks);
transcript::SessionTranscript session_transcript(std::vector<transcript::ChunkTranscript> chunks);

// "chunks/0001/mic.wav" and so on.
std::string chunk_wav(std::uint32_t index, std::string_view file);
// A manifest chunk naming mic.wav and system.wav of its folder (and
// mic_aec.wav when asked), `ms` long on the audio timeline.
recording::ChunkManifest chunk_entry(std::uint32_t index, std::uint32_t ms, bool with_aec = false);
recording::SessionManifest manifest_of(std::vector<recording::ChunkManifest> chunks);

// ---- session folders ---------------------------------------------------------

// A session folder in a fresh temporary profile. Sealed: below a registered
// sessions root with an unlocked content key, so every file written is
// sealed (audio as sealed streams with their format). Only one sealed
// session may live at a time (the key store is process-wide); plain ones
// may live beside it.
class FixtureSession {
 public:
  explicit FixtureSession(bool sealed, const std::string& id = "tavik-diar");
  FixtureSession(const FixtureSession&) = delete;
  FixtureSession& operator=(const FixtureSession&) = delete;

  bool sealed() const { return m_profile.has_value(); }
  const fs::path& folder() const { return m_folder; }
  // A path beside the session folder, outside it.
  fs::path outside(const std::string& name) const;

  // 16 kHz mono 16-bit audio at folder/relative.
  void write_wav(const std::string& relative, std::span<const std::int16_t> samples) const;
  // Any bytes at folder/relative (sealed whole in a sealed session).
  void write_file(const std::string& relative, std::span<const std::uint8_t> bytes) const;
  void write_manifest(const recording::SessionManifest& manifest) const;
  void write_transcript(const transcript::SessionTranscript& document,
                        const std::string& name = "transcript.json") const;

 private:
  std::optional<sealfile::testing::SealedProfile> m_profile;
  tavik::testing::TempDir m_plain;
  fs::path m_folder;
};

// ---- models ----------------------------------------------------------------

// The generated tiny models (written once per test run by a CTest fixture,
// or here when the binary runs on its own).
const fs::path& fixture_models();
fs::path good_model_folder();
fs::path encoder_variant(const std::string& name);

// Tests that load models from the voiceprint model folder: points
// TAVIK_VOICEPRINT_DIR at the good generated models while the test runs.
class ModelsTest : public ::testing::Test {
 protected:
  ModelsTest();
  // The good embedding model, loaded as diarization loads it.
  static voiceprints::EmbeddingModel load_encoder();
  static voiceprints::EmbeddingModel load_encoder_variant(const std::string& name);
  void use_model_folder(const fs::path& folder) { m_env.set("TAVIK_VOICEPRINT_DIR", folder.string()); }

 private:
  tavik::testing::ScopedEnv m_env;
};

// The cosine of two embeddings.
float cosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace tavik::diarization::testing
