// The per-chunk passes over real session folders: which chunks each pass
// takes, what it records in the manifest and by which chunk, sealed
// chunks, failures, and a pass killed half-way.

#include "tavik/denoise/chunk_passes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "echo_fixture.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::denoise {
namespace {

using recording::AecMode;
using recording::ChunkManifest;

// Takes the half-open range from from_s to to_s, in seconds: slice(x, 2, 4) starts at sample 2 *
// RATE and holds 2 * RATE samples. Nothing checks the bounds, so x must last at least to_s
// seconds.
std::vector<std::int16_t> slice(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  return {x.begin() + static_cast<std::ptrdiff_t>(from_s * testing::RATE),
          x.begin() + static_cast<std::ptrdiff_t>(to_s * testing::RATE)};
}

// A session folder with a manifest on disk and its chunk files.
class SessionFixture {
 public:
  // The mode defaults to Always, so a test gets a session that echo cancellation applies to unless
  // it asks for another. A failure is reported with EXPECT because a constructor cannot return
  // early the way ASSERT does.
  explicit SessionFixture(std::filesystem::path folder, AecMode mode = AecMode::Always) : m_folder(std::move(folder)) {
    recording::SessionManifest manifest;
    manifest.session_id = "s";
    manifest.sample_rate = testing::RATE;
    manifest.aec_mode = mode;
    auto created = session_store::create_session_dir(m_folder, manifest);
    EXPECT_TRUE(created) << created.error().to_string();
  }

  const std::filesystem::path& folder() const { return m_folder; }

  // Adds a closed chunk with the given tracks (no system file when empty).
  ChunkManifest add_chunk(std::uint32_t index, const std::vector<std::int16_t>& mic,
                          const std::vector<std::int16_t>& system, bool ended = true) {
    ChunkManifest chunk;
    chunk.index = index;
    chunk.started_at_unix_seconds = 1000 + index;
    // Without an end time the chunk counts as still being recorded, and both passes are expected
    // to leave it out.
    if (ended) chunk.ended_at_unix_seconds = 1300 + index;
    chunk.mic_wav_relative = session_store::chunk_file_relative(index, session_store::MIC_WAV);
    // The audio goes to disk before the manifest gains the entry, so the manifest never lists a
    // chunk whose files are still to come.
    write(chunk.mic_wav_relative, mic);
    if (!system.empty()) {
      chunk.system_wav_relative = session_store::chunk_file_relative(index, session_store::SYSTEM_WAV);
      write(chunk.system_wav_relative, system);
    }
    // The new entry goes to the end of the list, so chunks added as 1, 2, 3 sit at positions 0, 1,
    // 2. The returned copy does not follow later changes to the manifest.
    update([&](recording::SessionManifest& m) { m.chunks.push_back(chunk); });
    return chunk;
  }

  // Also serves to plant a track the manifest does not know yet. A failed ASSERT leaves only this
  // helper; the calling test carries on with the failure recorded.
  void write(const std::filesystem::path& relative, const std::vector<std::int16_t>& samples) {
    std::filesystem::create_directories((m_folder / relative).parent_path());
    auto written = transcript::write_wav_file(m_folder / relative, samples, testing::RATE);
    ASSERT_TRUE(written) << written.error().to_string();
  }

  // Edits the manifest on disk through the session store, so the passes, which get only the folder
  // path, see the change when they read it.
  void update(const std::function<void(recording::SessionManifest&)>& change) {
    auto updated = session_store::update_manifest_at(m_folder, change);
    ASSERT_TRUE(updated) << updated.error().to_string();
  }

  recording::SessionManifest manifest() const {
    auto read = session_store::read_manifest(m_folder);
    EXPECT_TRUE(read) << read.error().to_string();
    // An unreadable manifest fails the test through the EXPECT above and gives an empty one here,
    // so callers can go on without checking.
    return read ? read->manifest : recording::SessionManifest{};
  }

  // The raw bytes rather than the parsed manifest: comparing them before and after a pass catches
  // a change to any field, not just those a test looks at.
  std::string manifest_bytes() const {
    std::ifstream in(m_folder / "manifest.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Rereads the manifest from disk on each call and returns a pointer into m_last, so the next
  // call invalidates the previous pointer. Gives null for an index the manifest does not hold; a
  // caller that dereferences the result at once must know the chunk is there.
  const ChunkManifest* chunk(std::uint32_t index) const {
    m_last = manifest();
    for (const auto& c : m_last.chunks) {
      if (c.index == index) return &c;
    }
    return nullptr;
  }

 private:
  std::filesystem::path m_folder;
  // Storage behind the pointers that chunk() hands out; mutable because chunk() is const.
  mutable recording::SessionManifest m_last;
};

// A file that cannot be read fails the test and comes back as no samples, so a length check on the
// result fails as well.
std::vector<std::int16_t> read_samples(const std::filesystem::path& path) {
  auto read = transcript::read_wav_tolerant(path);
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? read->samples : std::vector<std::int16_t>{};
}

// Shared by the tests in which the order of the chunks does not matter. With two workers, chunks
// may finish in any order.
const ChunkRunner TWO_THREADS = thread_runner(2);

TEST(EchoCancelSessionChunks, CancelsChunksWithAReferenceAndRecordsThemByIndex) {
  tavik::testing::TempDir dir;
  SessionFixture session(dir / "s1");
  const auto& fx = testing::echo_fixture();
  // Twelve seconds, so that the stretch from 1 to 10 s measured below lies wholly inside the
  // chunk.
  session.add_chunk(1, slice(fx.mic, 0, 12), slice(fx.system, 0, 12));
  session.add_chunk(2, slice(fx.mic, 0, 2), std::vector<std::int16_t>(2 * testing::RATE, 0));  // silent system
  session.add_chunk(3, slice(fx.mic, 0, 2), {});                                               // mic only
  session.add_chunk(4, slice(fx.mic, 0, 2), slice(fx.system, 0, 2), false);                    // never closed
  session.add_chunk(5, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  // back() is chunk 5, the one added last. It is closed and has the same tracks as chunk 4, so the
  // voice processing flag is the one thing that rules it out.
  session.update([](recording::SessionManifest& m) { m.chunks.back().mic_voice_processed = true; });

  // Has to exist before the pass starts, since the message about the silent chunk is looked up in
  // its records afterwards.
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto ran = echo_cancel_session_chunks(session.folder(), TWO_THREADS);
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_TRUE(*ran);
  EXPECT_EQ(session.chunk(1)->mic_aec_wav_relative, std::filesystem::path("chunks/0001/mic_aec.wav"));
  // Each of these misses one condition: 2 has a silent reference, 3 has none, 4 has no end time,
  // and 5 was already cleaned. Neither a manifest entry nor a stray file may appear for them.
  for (const std::uint32_t skipped : {2u, 3u, 4u, 5u}) {
    EXPECT_FALSE(session.chunk(skipped)->mic_aec_wav_relative) << skipped;
    // Putting "000" in front gives the folder name for one-digit indexes only.
    EXPECT_FALSE(
        std::filesystem::exists(session.folder() / "chunks" / ("000" + std::to_string(skipped)) / "mic_aec.wav"))
        << skipped;
  }
  // The echo left the far-only stretch of chunk 1; its length is the microphone's.
  const auto cancelled = read_samples(session.folder() / "chunks/0001/mic_aec.wav");
  ASSERT_EQ(cancelled.size(), 12u * testing::RATE);
  const auto mic = slice(fx.mic, 0, 12);
  // 10 dB less means that at most a tenth of the microphone's power is left in this stretch.
  EXPECT_GE(testing::energy_db(mic, 1, 10) - testing::energy_db(cancelled, 1, 10), 10.0);

  bool silent_logged = false;
  for (const auto& record : log.records()) {
    // The whole text is compared, so rewording the log message in the pass breaks this test.
    silent_logged |=
        record.message == "chunk 2 system silent (peak=0) — skipping AEC, orchestrator will use raw mic.wav";
  }
  EXPECT_TRUE(silent_logged);

  // A second run finds everything done and writes nothing.
  const std::string before = session.manifest_bytes();
  // Chunks 2 to 5 still have no cancelled track at this point, but they are no more eligible than
  // before, so the manifest must stay byte for byte the same.
  ASSERT_TRUE(echo_cancel_session_chunks(session.folder(), TWO_THREADS));
  EXPECT_EQ(session.manifest_bytes(), before);
}

TEST(EchoCancelSessionChunks, LeavesASessionThatDoesNotNeedItAlone) {
  tavik::testing::TempDir dir;
  SessionFixture session(dir / "s1", AecMode::Disabled);
  const auto& fx = testing::echo_fixture();
  // With mode Always this chunk would be processed, as chunk 1 is in the test above; here the
  // session's mode alone holds the pass back.
  session.add_chunk(1, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  const std::string before = session.manifest_bytes();
  auto ran = echo_cancel_session_chunks(session.folder(), TWO_THREADS);
  ASSERT_TRUE(ran);
  // Not needing the pass is a success carrying false, not an error; a pass that did its work
  // returns true.
  EXPECT_FALSE(*ran);
  EXPECT_EQ(session.manifest_bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(session.folder() / "chunks/0001/mic_aec.wav"));
}

TEST(EchoCancelSessionChunks, RecordsResultsOnTheChunkWithTheirIndexWhenTheListChangedMeanwhile) {
  tavik::testing::TempDir dir;
  SessionFixture session(dir / "s1");
  const auto& fx = testing::echo_fixture();
  for (std::uint32_t i = 1; i <= 3; ++i) session.add_chunk(i, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  // While the pass runs, another step drops chunk 1 from the manifest.
  const ChunkRunner dropping_first = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
    // The edit happens once the pass has called its runner but before any task starts. It moves
    // chunk 2 from position 0 + 1 to 0 and chunk 3 from 2 to 1, so a pass that stored results by
    // position would give chunk 3 the file of chunk 2.
    session.update([](recording::SessionManifest& m) { m.chunks.erase(m.chunks.begin()); });
    TWO_THREADS(count, task);
  };
  ASSERT_TRUE(echo_cancel_session_chunks(session.folder(), dropping_first));
  const auto manifest = session.manifest();
  // Two entries, not three: writing the results must not bring the dropped chunk back from the
  // list the pass read at its start.
  ASSERT_EQ(manifest.chunks.size(), 2u);
  EXPECT_EQ(manifest.chunks[0].index, 2u);
  EXPECT_EQ(manifest.chunks[0].mic_aec_wav_relative, std::filesystem::path("chunks/0002/mic_aec.wav"));
  EXPECT_EQ(manifest.chunks[1].mic_aec_wav_relative, std::filesystem::path("chunks/0003/mic_aec.wav"));
}

TEST(EchoCancelSessionChunks, AChunkThatCannotBeReadFailsThePassAndRecordsNothing) {
  tavik::testing::TempDir dir;
  SessionFixture session(dir / "s1");
  const auto& fx = testing::echo_fixture();
  session.add_chunk(1, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  session.add_chunk(2, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  // Opening the stream truncates the good file, and the temporary closes at the end of the
  // statement, so the damaged content is on disk before the pass runs.
  std::ofstream(session.folder() / "chunks/0002/mic.wav") << "RIFF, but cut off";
  const std::string before = session.manifest_bytes();
  auto ran = echo_cancel_session_chunks(session.folder(), thread_runner(1));
  ASSERT_FALSE(ran);
  // rfind with position 0 tests for a prefix: the message must start with the full path of the bad
  // file, while the reason after it is left open.
  EXPECT_EQ(ran.error().to_string().rfind("wav " + (session.folder() / "chunks/0002/mic.wav").string() + ": ", 0), 0u)
      << ran.error().to_string();
  // Chunk 1 is sound, yet it may not be recorded either: one failing chunk keeps the results of
  // the whole pass out of the manifest.
  EXPECT_EQ(session.manifest_bytes(), before);
}

TEST(EchoCancelSessionChunks, ReadsAndWritesSealedChunks) {
  sealfile::testing::SealedProfile profile;
  // The session has to lie under the profile's sessions folder; in the other tests it sits in a
  // plain temporary folder.
  SessionFixture session(profile.sessions() / "s1");
  const auto& fx = testing::echo_fixture();
  session.add_chunk(1, slice(fx.mic, 0, 3), slice(fx.system, 0, 3));
  ASSERT_TRUE(echo_cancel_session_chunks(session.folder(), TWO_THREADS));
  // A plain stream shows the bytes as they lie on disk, which is the only way to see the seal's
  // mark; the check after it goes through the WAV reader and gets the audio back.
  std::ifstream in(session.folder() / "chunks/0001/mic_aec.wav", std::ios::binary);
  std::string magic(4, '\0');
  in.read(magic.data(), 4);
  EXPECT_EQ(magic, "TSS1");
  EXPECT_EQ(read_samples(session.folder() / "chunks/0001/mic_aec.wav").size(), 3u * testing::RATE);
}

// Expects denoise_applied to be set even if single chunks failed: unlike echo cancellation, this
// pass succeeds as a whole and leaves those chunks without a denoised track.
void denoise_session(SessionFixture& session) {
  auto done = denoise_session_chunks(session.folder(), TWO_THREADS);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(session.manifest().denoise_applied, true);
}

TEST(DenoiseChunks, DenoisesTheBestReadableTrackAndLeavesFailingChunksOut) {
  tavik::testing::TempDir dir;
  SessionFixture session(dir / "s1");
  const auto& fx = testing::echo_fixture();
  session.add_chunk(1, slice(fx.mic, 0, 2), slice(fx.system, 0, 2));
  session.add_chunk(2, slice(fx.mic, 2, 4), {});
  session.add_chunk(3, slice(fx.mic, 4, 6), {});
  session.add_chunk(4, slice(fx.mic, 6, 8), {}, false);
  session.add_chunk(5, slice(fx.mic, 8, 10), {});
  // Chunk 1 has a good echo-cancelled track (a quiet one, to tell it from
  // mic.wav); chunk 2 a recorded one that cannot be read; chunk 3 no
  // readable track at all; chunk 5 a recorded one that is gone, and a
  // microphone the system's voice processing already cleaned (which only
  // spares it echo cancellation).
  session.write("chunks/0001/mic_aec.wav", std::vector<std::int16_t>(2 * testing::RATE, 0));
  std::ofstream(session.folder() / "chunks/0002/mic_aec.wav") << "damaged";
  session.update([](recording::SessionManifest& m) {
    m.chunks[0].mic_aec_wav_relative = "chunks/0001/mic_aec.wav";
    m.chunks[1].mic_aec_wav_relative = "chunks/0002/mic_aec.wav";
    // Only the manifest entry is made; no such file is written for chunk 5. Positions count from
    // 0, so chunks[4] is the chunk with index 5.
    m.chunks[4].mic_aec_wav_relative = "chunks/0005/mic_aec.wav";
    m.chunks[4].mic_voice_processed = true;
  });
  std::ofstream(session.folder() / "chunks/0003/mic.wav") << "damaged";

  // Captures from Warn up, so that the count of exactly two below is not thrown off by
  // informational messages.
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  denoise_session(session);
  EXPECT_EQ(session.chunk(1)->mic_dn_wav_relative, std::filesystem::path("chunks/0001/mic_dn.wav"));
  EXPECT_EQ(session.chunk(2)->mic_dn_wav_relative, std::filesystem::path("chunks/0002/mic_dn.wav"));
  EXPECT_FALSE(session.chunk(3)->mic_dn_wav_relative);
  EXPECT_FALSE(session.chunk(4)->mic_dn_wav_relative);

  const auto from_aec = read_samples(session.folder() / "chunks/0001/mic_dn.wav");
  // Silence in gives silence out, so all zeros show that the echo-cancelled track was the input.
  EXPECT_EQ(from_aec, std::vector<std::int16_t>(2 * testing::RATE, 0));
  const auto from_mic = read_samples(session.folder() / "chunks/0002/mic_dn.wav");
  ASSERT_EQ(from_mic.size(), 2u * testing::RATE);
  EXPECT_GT(testing::energy_db(from_mic, 0, 2), 20.0);  // the voice, not silence
  // A recorded file that is simply gone falls back to mic.wav without a warning.
  EXPECT_EQ(session.chunk(5)->mic_dn_wav_relative, std::filesystem::path("chunks/0005/mic_dn.wav"));
  EXPECT_GT(testing::energy_db(read_samples(session.folder() / "chunks/0005/mic_dn.wav"), 0, 2), 20.0);

  std::vector<std::string> warnings;
  for (const auto& record : log.records()) warnings.push_back(record.message);
  ASSERT_EQ(warnings.size(), 2u);
  // Two workers may log in either order. Sorting settles it: both messages begin with "denoise
  // chunk " and first differ at the 2 and the 3.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_NE(warnings[0].find("denoise chunk 2: "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("denoising chunks/0002/mic.wav instead"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1].rfind("denoise chunk 3 failed (falling back to un-denoised): WAV: ", 0), 0u) << warnings[1];
}

// Runs `pass` in a child process and kills it once `first_output` exists.
void kill_midway(const std::function<void()>& pass, const std::filesystem::path& first_output) {
  // A separate process, because SIGKILL cannot be aimed at a single thread. The child leaves
  // through _exit, so it neither runs the remaining tests nor destroys the parent's fixtures,
  // whose folders the parent still needs.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pass();
    ::_exit(0);
  }
  // Bounds the wait if the output never shows up; the child is then killed anyway and the checks
  // that follow judge what it left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(first_output) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  // Waiting reaps the child, so nothing writes to the folder any more once this returns. The
  // status goes unchecked because a child that finished before the signal is acceptable too.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(ChunkPasses, APassKilledHalfWayLeavesEveryChunkReadableAndTheNextRunFinishesIt) {
  sealfile::testing::SealedProfile profile;
  SessionFixture session(profile.sessions() / "s1");
  const auto& fx = testing::echo_fixture();
  // Several chunks, so that work can remain when the first output appears; below ten, so that the
  // folder names built with "000" stay right.
  constexpr std::uint32_t CHUNKS = 6;
  for (std::uint32_t i = 1; i <= CHUNKS; ++i) session.add_chunk(i, slice(fx.mic, 0, 6), slice(fx.system, 0, 6));

  kill_midway([&] { (void)echo_cancel_session_chunks(session.folder(), thread_runner(1)); },
              session.folder() / "chunks/0001/mic_aec.wav");
  // Starts from whatever the first kill left behind, which may include cancelled tracks the
  // manifest does not name yet.
  kill_midway([&] { (void)denoise_session_chunks(session.folder(), thread_runner(1)); },
              session.folder() / "chunks/0001/mic_dn.wav");

  // Whatever exists reads whole; the manifest names only files that exist.
  const auto manifest = session.manifest();
  ASSERT_EQ(manifest.chunks.size(), CHUNKS);
  for (const auto& chunk : manifest.chunks) {
    for (const auto* name : {"mic.wav", "system.wav", "mic_aec.wav", "mic_dn.wav"}) {
      const auto path = session.folder() / "chunks" / ("000" + std::to_string(chunk.index)) / name;
      if (std::filesystem::exists(path)) {
        // Full length or no file at all: an output cut short by the kill must not be visible under
        // its final name.
        EXPECT_EQ(read_samples(path).size(), 6u * testing::RATE) << path;
      }
    }
    // Holds in one direction only. A finished file the manifest does not name is allowed, since
    // the kill can fall between writing the file and recording it.
    for (const auto& relative : {chunk.mic_aec_wav_relative, chunk.mic_dn_wav_relative}) {
      if (relative) {
        EXPECT_TRUE(std::filesystem::exists(session.folder() / *relative)) << *relative;
      }
    }
  }

  ASSERT_TRUE(echo_cancel_session_chunks(session.folder(), TWO_THREADS));
  denoise_session(session);
  // The loop binds to a member of the temporary manifest, which keeps the whole manifest alive
  // until the loop ends.
  for (const auto& chunk : session.manifest().chunks) {
    EXPECT_TRUE(chunk.mic_aec_wav_relative) << chunk.index;
    EXPECT_TRUE(chunk.mic_dn_wav_relative) << chunk.index;
  }
}

}  // namespace
}  // namespace tavik::denoise
