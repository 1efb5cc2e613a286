/*
 * Builds what the finalize tests run on: a generated Whisper model, spoken audio, and temporary
 * profiles with session folders in them. The model and the speech come from external programs and
 * are cached, the model on disk across processes and the speech in memory per process. TestProfile
 * hides whether its files are plain or sealed, and make_session writes the audio first and the
 * manifest that describes it last. Whatever cannot be made throws, so a test stops at its setup
 * rather than at a puzzling result.
 */
#include "session_fixture.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tavik/base/base64.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::finalize::test {
namespace {

using tavik::testing::shell_quoted;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

// The tests run on two CPUs, as CI does. Whisper's decoding threads spin
// while they wait for each other, so on a shared machine busy with other
// builds a decode on many threads takes ten times as long as on one.
const tavik::testing::PinnedCpus g_on_two_cpus(2);

}  // namespace

const std::filesystem::path& generated_whisper_model() {
  // Runs once per process, even with several threads. If it throws, the variable stays unset and
  // the next call tries again.
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_TEST_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) {
      // Written beside and renamed, so parallel test processes never see a
      // half-written model.
      const auto partial = target.string() + ".part." + std::to_string(::getpid());
      run("python3 " + shell_quoted(TAVIK_WHISPER_MODEL_GENERATOR) + " " + shell_quoted(partial));
      // Two processes may both generate the model; the process id keeps their partial files apart,
      // and each rename puts a complete file in place.
      std::filesystem::rename(partial, target);
    }
    return target;
  }();
  return path;
}

const std::vector<std::int16_t>& speech(const std::string& text) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::int16_t>> made;
  static tavik::testing::TempDir scratch;
  std::lock_guard lock(mutex);
  // Entries of a std::map do not move when others are added, so the returned reference stays valid
  // after the lock is gone. An entry left empty by a failure is made anew on the next call.
  auto& samples = made[text];
  if (samples.empty()) {
    // The new entry is already counted, so the first text gets speech-1.wav.
    const auto spoken = scratch / fmt::format("speech-{}.wav", made.size());
    const auto resampled = scratch / fmt::format("speech-{}-16k.wav", made.size());
    run(fmt::format("espeak-ng -w {} {}", shell_quoted(spoken), shell_quoted(text)));
    // The rest of the fixture counts on 16 kHz, mono and 16 bits, whatever rate espeak-ng wrote.
    run(fmt::format("sox {} -r 16000 -c 1 -b 16 {}", shell_quoted(spoken), shell_quoted(resampled)));
    auto audio = transcript::read_wav_tolerant(resampled);
    if (!audio || audio->samples.empty()) throw std::runtime_error("no speech from espeak-ng");
    samples = std::move(audio->samples);
  }
  return samples;
}

// 16 samples make a millisecond, so 250 ms gives 4000. Widening to size_t first keeps the product
// from wrapping at 32 bits.
std::vector<std::int16_t> silence(std::uint32_t ms) { return std::vector<std::int16_t>(std::size_t{16} * ms, 0); }

std::vector<std::int16_t> joined(const std::vector<std::int16_t>& a, std::uint32_t gap_ms,
                                 const std::vector<std::int16_t>& b) {
  std::vector<std::int16_t> out = a;
  out.resize(out.size() + std::size_t{16} * gap_ms, 0);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Exactly one of the two is set, chosen by the constructor; dir() relies on m_sealed to pick it.
struct TestProfile::Storage {
  std::optional<sealfile::testing::SealedProfile> sealed;
  std::optional<tavik::testing::TempDir> plain;
};

TestProfile::TestProfile(bool sealed) : m_sealed(sealed), m_storage(std::make_unique<Storage>()) {
  if (sealed) {
    m_storage->sealed.emplace();
  } else {
    // These roots live outside this object, so they are cleared lest those of an earlier profile
    // in the process carry over.
    syncsafe::syncsafe_clear_roots_for_tests();
    m_storage->plain.emplace();
    // sessions() goes through dir(), so the plain directory has to be emplaced before this.
    std::filesystem::create_directories(sessions());
  }
  std::filesystem::create_directories(models());
}

// Defaulted here because unique_ptr needs the complete Storage to delete it, and the header only
// declares it.
TestProfile::~TestProfile() = default;

std::string TestProfile::content_key_base64() const {
  if (!m_sealed) return {};
  return base::base64_encode(m_storage->sealed->content_key().private_key.bytes());
}

const std::filesystem::path& TestProfile::dir() const {
  return m_sealed ? m_storage->sealed->path() : m_storage->plain->path();
}

FinalizeContext TestProfile::context(FinalizeSettings settings) const {
  FinalizeContext context;
  context.profile_dir = dir();
  context.session_dir_of = [sessions = sessions()](std::string_view id) { return sessions / std::string(id); };
  context.settings = [settings] { return settings; };
  return context;
}

void TestProfile::install_model(const std::string& file_name) const {
  // Throws if the name is already taken, so a name can be installed once per profile.
  std::filesystem::create_symlink(generated_whisper_model(), models() / file_name);
}

std::filesystem::path TestProfile::make_session(const std::string& id, const std::vector<ChunkAudio>& chunks,
                                                const ManifestTweak& tweak) const {
  const auto folder = sessions() / id;
  std::filesystem::create_directories(folder / "chunks");
  recording::SessionManifest manifest;
  manifest.session_id = id;
  manifest.created_at_unix_seconds = 1700000000;
  manifest.sample_rate = 16000;
  std::int64_t start = manifest.created_at_unix_seconds;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    recording::ChunkManifest chunk;
    // Chunks count from 1, so the first lands in chunks/0001.
    chunk.index = static_cast<std::uint32_t>(i + 1);
    const std::string name = fmt::format("chunks/{:04}", chunk.index);
    std::filesystem::create_directories(folder / name);
    chunk.mic_wav_relative = name + "/mic.wav";
    chunk.system_wav_relative = name + "/system.wav";
    if (!transcript::write_wav_file(folder / chunk.mic_wav_relative, chunks[i].mic, 16000) ||
        !transcript::write_wav_file(folder / chunk.system_wav_relative, chunks[i].system, 16000)) {
      throw std::runtime_error("cannot write chunk audio");
    }
    // The tracks may differ in length; the longer one sets the chunk's length.
    const std::uint64_t samples = std::max(chunks[i].mic.size(), chunks[i].system.size());
    chunk.mic_samples = chunks[i].mic.size();
    chunk.system_samples = chunks[i].system.size();
    chunk.audio_samples = samples;
    // Rounds to the nearest second: 24000 samples give 32000 / 16000 = 2, and 7999 give 0.
    chunk.duration_seconds = (samples + 8000) / 16000;
    chunk.started_at_unix_seconds = start;
    chunk.ended_at_unix_seconds = start + static_cast<std::int64_t>(*chunk.duration_seconds);
    // The next chunk starts in the second this one ended, so the chunks follow each other without
    // a gap.
    start = *chunk.ended_at_unix_seconds;
    manifest.chunks.push_back(std::move(chunk));
  }
  // Comes after the audio is written and before the manifest is, so a test can make the manifest
  // disagree with the files on disk.
  if (tweak) tweak(manifest);
  write_manifest(folder, manifest);
  return folder;
}

void TestProfile::write_manifest(const std::filesystem::path& folder,
                                 const recording::SessionManifest& manifest) const {
  const auto text = recording::encode_manifest(manifest);
  if (!text || !sealfile::write_session_file(folder / "manifest.json", *text)) {
    throw std::runtime_error("cannot write the manifest");
  }
}

recording::SessionManifest read_manifest(const std::filesystem::path& folder) {
  const auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) throw std::runtime_error("cannot read the manifest");
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) throw std::runtime_error("cannot parse the manifest");
  return std::move(*manifest);
}

}  // namespace tavik::finalize::test
