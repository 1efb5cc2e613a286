/*
 * Makes audio, transcripts, manifests and model folders for the diarization tests, and writes them
 * to temporary session folders. Sound starts as float tones, becomes 16-bit samples and reaches
 * disk through FixtureSession, as a plain WAV or as a sealed stream. Times are in milliseconds and
 * turn into samples at 16 per millisecond, a factor that has to agree with the 16000 Hz in the
 * manifests and WAV headers. Model loading is steered by the TAVIK_VOICEPRINT_DIR environment
 * variable, so it has to be set before an encoder is loaded. Failed writes and loads are thrown as
 * std::runtime_error.
 */
#include "session_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/voiceprints/clustering.h"

namespace tavik::diarization::testing {

namespace {

// Throwing also works in constructors and in helpers that return a value, where gtest's ASSERT_
// macros do not compile.
void check(const base::IoResult<void>& result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error().to_string());
}

}  // namespace

Pcm voice_track(std::uint32_t total_ms, const std::vector<VoiceTurn>& turns, float amplitude) {
  std::vector<float> track(voiceprints_testing::samples_of_ms(total_ms), 0.0f);
  for (const VoiceTurn& turn : turns) {
    // A turn must have start_ms <= end_ms, since the difference is unsigned, and must end within
    // total_ms, since the copy below checks no bounds. Where turns overlap, the later one
    // overwrites the earlier; they are not mixed.
    const auto voice = voiceprints_testing::pulsed_voice(turn.hz, turn.end_ms - turn.start_ms, amplitude);
    std::copy(voice.begin(), voice.end(), track.begin() + static_cast<long>(turn.start_ms) * 16);
  }
  return voiceprints_testing::to_pcm16(track);
}

Pcm steady_tone(double hz, std::uint32_t ms, float amplitude) {
  // One pulse as long as the whole tone, followed by a pause of 0, leaves no gap in it.
  return voiceprints_testing::to_pcm16(voiceprints_testing::pulsed_voice(hz, ms, amplitude, ms, 0));
}

Pcm silence_ms(std::uint32_t ms) { return Pcm(std::size_t{ms} * 16, 0); }

Pcm with_noise_floor(Pcm samples, std::int16_t level) {
  // The fixed seed gives the same noise in every run; the unsigned arithmetic wraps modulo 2^32 by
  // definition.
  std::uint32_t state = 0x2545F491U;
  for (std::int16_t& s : samples) {
    state = state * 1664525U + 1013904223U;
    // Maps the upper 16 bits to -level..level. With level 100 and upper bits of 1000: 1000 % 201 =
    // 196, minus 100 gives 96. Level 0 leaves the samples unchanged.
    const int noise = static_cast<int>(state >> 16) % (2 * level + 1) - level;
    // The sum is taken as int and clamped, so a sample near full scale saturates and does not wrap
    // to the opposite sign.
    s = static_cast<std::int16_t>(std::clamp(static_cast<int>(s) + noise, -32768, 32767));
  }
  return samples;
}

Bytes mono_wav(std::span<const std::int16_t> samples) { return wav_bytes({}, pcm16_bytes(samples)); }

transcript::Segment segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                            std::optional<std::uint32_t> speaker) {
  transcript::Segment out;
  out.start_ms = start_ms;
  out.end_ms = end_ms;
  out.text = std::move(text);
  out.speaker_id = speaker;
  std::istringstream words(out.text);
  std::vector<std::string> pieces;
  for (std::string word; words >> word;) pieces.push_back(word);
  // An empty text or a segment without length gets no word timings, which also keeps the division
  // below from dividing by zero.
  if (end_ms > start_ms && !pieces.empty()) {
    // Integer division drops the remainder: three words over 0 to 1000 ms get 333 ms each, and the
    // last ends at 999, not 1000. With more words than milliseconds the step is 0 and each word
    // starts and ends at start_ms.
    const std::uint32_t step = (end_ms - start_ms) / static_cast<std::uint32_t>(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto from = start_ms + step * static_cast<std::uint32_t>(i);
      out.words.push_back({pieces[i], from, from + step});
    }
  }
  return out;
}

transcript::TrackTranscript track(transcript::TrackKind kind, std::vector<transcript::Segment> segments) {
  transcript::TrackTranscript out;
  out.track = kind;
  out.segments = std::move(segments);
  return out;
}

transcript::ChunkTranscript chunk_transcript(std::uint32_t index, std::vector<transcript::TrackTranscript> tracks) {
  transcript::ChunkTranscript out;
  out.chunk_index = index;
  out.tracks = std::move(tracks);
  return out;
}

transcript::SessionTranscript session_transcript(std::vector<transcript::ChunkTranscript> chunks) {
  transcript::SessionTranscript document;
  document.session_id = "tavik-diar";
  document.provider = "whisper";
  document.chunks = std::move(chunks);
  return document;
}

std::string chunk_wav(std::uint32_t index, std::string_view file) {
  return session_store::chunk_file_relative(index, file);
}

recording::ChunkManifest chunk_entry(std::uint32_t index, std::uint32_t ms, bool with_aec) {
  recording::ChunkManifest chunk;
  chunk.index = index;
  chunk.mic_wav_relative = chunk_wav(index, session_store::MIC_WAV);
  chunk.system_wav_relative = chunk_wav(index, session_store::SYSTEM_WAV);
  if (with_aec) chunk.mic_aec_wav_relative = chunk_wav(index, session_store::MIC_AEC_WAV);
  // Widened before multiplying, so long chunks do not overflow 32 bits. 30000 ms become 480000
  // samples.
  chunk.audio_samples = std::uint64_t{ms} * 16;
  return chunk;
}

recording::SessionManifest manifest_of(std::vector<recording::ChunkManifest> chunks) {
  recording::SessionManifest manifest;
  manifest.session_id = "tavik-diar";
  manifest.sample_rate = 16000;
  manifest.chunks = std::move(chunks);
  return manifest;
}

FixtureSession::FixtureSession(bool sealed, const std::string& id) {
  if (sealed) {
    // The profile has to exist before its sessions root can be asked for; its presence is also
    // what sealed() reports.
    m_profile.emplace();
    m_folder = m_profile->sessions() / id;
  } else {
    // The extra "sessions" level keeps outside() within the temporary folder: two levels above the
    // session folder is the root of m_plain.
    m_folder = m_plain / "sessions" / id;
  }
  fs::create_directories(m_folder);
}

fs::path FixtureSession::outside(const std::string& name) const { return m_folder.parent_path().parent_path() / name; }

void FixtureSession::write_wav(const std::string& relative, std::span<const std::int16_t> samples) const {
  const fs::path path = m_folder / relative;
  fs::create_directories(path.parent_path());
  if (!sealed()) {
    write_file(relative, mono_wav(samples));
    return;
  }
  // A sealed session takes its audio as a stream that is given the WAV format up front, so the
  // samples are written without a WAV header.
  auto writer = session_store::create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
  if (!writer) throw std::runtime_error("create " + path.string() + ": " + writer.error().to_string());
  check(writer->write(pcm16_bytes(samples)), "write " + path.string());
  // finish() consumes the writer, and its result is checked too, so an error that shows up only at
  // the end still fails the test.
  auto finished = std::move(*writer).finish();
  if (!finished) throw std::runtime_error("finish " + path.string() + ": " + finished.error().to_string());
}

void FixtureSession::write_file(const std::string& relative, std::span<const std::uint8_t> bytes) const {
  const fs::path path = m_folder / relative;
  fs::create_directories(path.parent_path());
  check(sealfile::write_session_file(path, bytes), "write " + path.string());
}

void FixtureSession::write_manifest(const recording::SessionManifest& manifest) const {
  auto text = recording::encode_manifest(manifest);
  if (!text) throw std::runtime_error("manifest: " + text.error().to_string());
  // Creates no parent folder: the manifest lies directly in m_folder, which the constructor has
  // made.
  check(sealfile::write_session_file(m_folder / session_store::MANIFEST_FILE, *text), "write manifest");
}

void FixtureSession::write_transcript(const transcript::SessionTranscript& document, const std::string& name) const {
  auto text = transcript::serialize_session_transcript(document);
  if (!text) throw std::runtime_error("transcript: " + text.error().to_string());
  check(sealfile::write_session_file(m_folder / name, *text), "write " + name);
}

const fs::path& fixture_models() {
  // A function-local static runs the generator once per process, even with several threads. If it
  // throws, the path stays uninitialized and the next call tries again.
  static const fs::path path = [] {
    const fs::path target = TAVIK_TEST_VOICEPRINT_MODELS;
    voiceprints_testing::generate_voiceprint_models(target, "tiny");
    return target;
  }();
  return path;
}

fs::path good_model_folder() { return fixture_models() / "good"; }

fs::path encoder_variant(const std::string& name) { return fixture_models() / "encoders" / (name + ".onnx"); }

// Set in the constructor, so the variable is in place before SetUp and the test body run.
ModelsTest::ModelsTest() { use_model_folder(good_model_folder()); }

voiceprints::EmbeddingModel ModelsTest::load_encoder() {
  auto model = voiceprints::load_embedding_model(false);
  if (!model) throw std::runtime_error("encoder: " + model.error().to_string());
  return std::move(*model);
}

voiceprints::EmbeddingModel ModelsTest::load_encoder_variant(const std::string& name) {
  // The loader takes no path, so the variant is copied under the name model.onnx into a folder of
  // its own and the variable is pointed there. Both locals outlive the load; being destroyed in
  // reverse order, the environment goes before the folder.
  const tavik::testing::TempDir folder;
  fs::copy_file(encoder_variant(name), folder / "model.onnx");
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_DIR", folder.path().string());
  return load_encoder();
}

// A dot product equals the cosine only for vectors of unit length, so both embeddings must be
// normalized.
float cosine(const std::vector<float>& a, const std::vector<float>& b) { return voiceprints::dot_product(a, b); }

}  // namespace tavik::diarization::testing
