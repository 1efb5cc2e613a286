/*
 * Checks how a session's chunks become one transcript document: which tracks reach the engine, in
 * what order and on which threads, and what is reused after a failure. The tests pass the manifest
 * as text to transcribe_session with a scripted engine that records the sample count of its calls
 * and returns it as the segment text, so a length identifies a track. A finished chunk leaves a
 * transcript.json checkpoint in its folder, which a later pass may take up. The path rules for
 * files named in a manifest are tested on their own.
 */
#include "tavik/finalize/chunk_transcription.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "file_helpers.h"
#include "scripted_engine.h"
#include "session_fixture.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::finalize {
namespace {

using test::ScriptedEngine;

// A tone loud enough to pass the silence test, `ms` long.
std::vector<std::int16_t> sound(std::uint32_t ms) {
  // 16 samples per millisecond, that is 16 kHz.
  std::vector<std::int16_t> samples(std::size_t{16} * ms);
  // A sawtooth from -6000 to 6400 that repeats every 32 samples.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 32) * 400 - 6000);
  return samples;
}

// Gives the readable text for sealed and plain sessions alike, so a test can alter a path in it
// and pass the result on without touching the file.
std::string manifest_text(const std::filesystem::path& folder) { return test::plaintext(folder / "manifest.json"); }

class ChunkTranscription : public ::testing::TestWithParam<bool> {
 protected:
  test::TestProfile m_profile{GetParam()};
};

// Chunk k's microphone lasts 1000 + 100k ms, its system track 1050 + 100k ms.
std::vector<test::ChunkAudio> chunks(std::size_t count) {
  // In samples, chunk 1 has 17600 and 18400, chunk 2 has 19200 and 20000, chunk 3 has 20800 and
  // 21600, chunk 4 has 22400 and 23200. No two tracks share a length, which lets the tests tell
  // them apart.
  std::vector<test::ChunkAudio> out;
  for (std::uint32_t k = 1; k <= count; ++k) out.push_back({sound(1000 + 100 * k), sound(1050 + 100 * k)});
  return out;
}

TEST_P(ChunkTranscription, OneAtATimeInItemOrderAndAFailureKeepsTheChunksBeforeIt) {
  const auto folder = m_profile.make_session("s1", chunks(2));
  // Takes one call at a time and fails on the third, which is chunk 2's microphone.
  auto failing = std::make_shared<ScriptedEngine>(1, 3);
  const auto caller = std::this_thread::get_id();

  // The flag before the progress callback allows finished chunks to be taken from checkpoints. It
  // governs reading only: checkpoints are written with false as well.
  auto failed = transcribe_session(failing, folder, manifest_text(folder), std::nullopt, true, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "scripted failure");
  EXPECT_EQ(failing->lengths(), (std::vector<std::size_t>{17600, 18400, 19200}));
  // With an engine that takes one call at a time, the work stays on the calling thread.
  for (const auto id : failing->threads()) EXPECT_EQ(id, caller);
  // A checkpoint covers a whole chunk, so chunk 1 has one and chunk 2, which failed on its first
  // track, has none.
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/transcript.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0002/transcript.json"));
  EXPECT_EQ(test::is_sealed(folder / "chunks/0001/transcript.json"), GetParam());

  // The next pass takes chunk 1 from its checkpoint and transcribes chunk 2 only.
  auto engine = std::make_shared<ScriptedEngine>(1);
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto document = transcribe_session(engine, folder, manifest_text(folder), std::nullopt, true,
                                     [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(document) << document.error().to_string();
  EXPECT_EQ(engine->lengths(), (std::vector<std::size_t>{19200, 20000}));
  // Progress counts chunks, not tracks, and the chunk taken from its checkpoint is counted too.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(document->session_id, "s1");
  EXPECT_EQ(document->provider, "scripted");
  EXPECT_EQ(document->model, "script-1");
  ASSERT_EQ(document->chunks.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& chunk = document->chunks[k];
    EXPECT_EQ(chunk.chunk_index, k + 1);
    ASSERT_EQ(chunk.tracks.size(), 2u);
    EXPECT_EQ(chunk.tracks[0].track, transcript::TrackKind::Mic);
    EXPECT_EQ(chunk.tracks[0].source_wav_relative, fmt::format("chunks/{:04}/mic.wav", k + 1));
    EXPECT_EQ(chunk.tracks[1].track, transcript::TrackKind::System);
    // Chunk 1's text was produced by the failed pass's engine, so finding it here shows that the
    // checkpoint's content was carried over.
    EXPECT_EQ(chunk.tracks[0].segments.at(0).text, std::to_string(17600 + 1600 * k) + " samples");
    EXPECT_EQ(chunk.tracks[1].segments.at(0).text, std::to_string(18400 + 1600 * k) + " samples");
  }

  remove_chunk_checkpoints(folder);
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0001/transcript.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0002/transcript.json"));
}

TEST_P(ChunkTranscription, AnEngineThatTakesSeveralCallsGetsLoweredWorkersAndTheResultKeepsManifestOrder) {
  const auto folder = m_profile.make_session("s2", chunks(3));
  auto engine = std::make_shared<ScriptedEngine>(3);
  const auto caller = std::this_thread::get_id();
  std::vector<std::thread::id> progress_threads;
  auto document =
      transcribe_session(engine, folder, manifest_text(folder), std::nullopt, false,
                         [&](std::size_t, std::size_t) { progress_threads.push_back(std::this_thread::get_id()); });
  ASSERT_TRUE(document);
  // Three chunks of two tracks.
  EXPECT_EQ(engine->calls(), 6u);
  for (const auto id : engine->threads()) EXPECT_NE(id, caller);
  // Progress is reported once per chunk and on the calling thread, although the workers do the
  // transcribing, so a callback need not be prepared for calls from several threads.
  EXPECT_EQ(progress_threads, std::vector<std::thread::id>(3, caller));
  ASSERT_EQ(document->chunks.size(), 3u);
  // Workers may finish in any order; the document must still follow the manifest.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(document->chunks[k].chunk_index, k + 1);
    EXPECT_EQ(document->chunks[k].tracks[1].segments.at(0).text, std::to_string(18400 + 1600 * k) + " samples");
  }
}

TEST_P(ChunkTranscription, MissingSilentAndUnreadableTracksAreKeptWithoutSegments) {
  const auto folder = m_profile.make_session("s3", {{sound(1000), test::silence(1000)}, {sound(1200), sound(1300)}},
                                             [](recording::SessionManifest& m) {
                                               m.chunks[0].mic_aec_wav_relative = "chunks/0001/mic_aec.wav";
                                               m.chunks[1].mic_aec_wav_relative = "chunks/0002/mic_aec.wav";
                                             });
  // Chunk 1's echo-cancelled file is missing: its raw microphone is used.
  // Chunk 2 has one (a distinct length), and its system file is garbage.
  ASSERT_TRUE(transcript::write_wav_file(folder / "chunks/0002/mic_aec.wav", sound(900), 16000));
  test::write_text(folder / "chunks/0002/system.wav", "not a wav file at all");
  auto engine = std::make_shared<ScriptedEngine>(1);
  auto document = transcribe_session(engine, folder, manifest_text(folder), std::nullopt, false, {});
  ASSERT_TRUE(document);
  // Two calls for four tracks: 16000 is chunk 1's raw microphone (1000 ms), 14400 chunk 2's
  // echo-cancelled file (900 ms). Chunk 2's raw microphone would have been 19200. The silent and
  // the garbage track never reach the engine, yet both stay in the document without segments.
  EXPECT_EQ(engine->lengths(), (std::vector<std::size_t>{16000, 14400}));
  const auto& first = document->chunks.at(0);
  EXPECT_EQ(first.tracks[0].track, transcript::TrackKind::Mic);
  EXPECT_TRUE(first.tracks[1].segments.empty());
  const auto& second = document->chunks.at(1);
  EXPECT_EQ(second.tracks[0].track, transcript::TrackKind::MicAec);
  EXPECT_EQ(second.tracks[0].source_wav_relative, "chunks/0002/mic_aec.wav");
  EXPECT_TRUE(second.tracks[1].segments.empty());
}

TEST_P(ChunkTranscription, ATrackAtAnotherRateFailsThePass) {
  const auto folder = m_profile.make_session("s4", chunks(1));
  // The file is readable, only its rate is wrong. Unlike a garbage file, which is passed over,
  // this ends the whole pass, and the message names the rate and the file.
  ASSERT_TRUE(transcript::write_wav_file(folder / "chunks/0001/system.wav", sound(1000), 44100));
  auto document =
      transcribe_session(std::make_shared<ScriptedEngine>(1), folder, manifest_text(folder), std::nullopt, false, {});
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().to_string(), "on-device transcription expects 16 kHz audio; got 44100 Hz (" +
                                              (folder / "chunks/0001/system.wav").string() + ")");
}

TEST_P(ChunkTranscription, AManifestNamingAFileOutsideTheSessionIsRefused) {
  const auto folder = m_profile.make_session("s5", chunks(1));
  // Real audio lies outside the session, long enough to be transcribed, so a refusal cannot be put
  // down to a missing or silent file.
  ASSERT_TRUE(transcript::write_wav_file(m_profile.dir() / "x.wav", sound(2000), 16000));
  std::string text = manifest_text(folder);
  const auto at = text.find("chunks/0001/system.wav");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string_view("chunks/0001/system.wav").size(), "../../x.wav");
  auto engine = std::make_shared<ScriptedEngine>(1);
  auto document = transcribe_session(engine, folder, text, std::nullopt, false, {});
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().to_string().starts_with("response decode error: ")) << document.error().to_string();
  // The paths are checked before any track is transcribed; the microphone's path is still good,
  // and even that one is not sent.
  EXPECT_EQ(engine->calls(), 0u);
}

// A checkpoint resumes only the chunk it was made from: one copied into
// another chunk's folder, or one naming other files, is transcribed again.
TEST_P(ChunkTranscription, ResumeTakesOnlyCheckpointsOfTheSameChunkAndFiles) {
  const auto folder = m_profile.make_session("s7", chunks(4));
  // This pass is there for the checkpoints it leaves in the four chunk folders.
  ASSERT_TRUE(transcribe_session(std::make_shared<ScriptedEngine>(1), folder, manifest_text(folder), std::nullopt,
                                 false, {}));
  const auto checkpoint = [&](int k) { return folder / fmt::format("chunks/{:04}/transcript.json", k); };
  // Chunk 2 now holds a checkpoint that speaks of chunk 1 and its files.
  std::filesystem::copy_file(checkpoint(1), checkpoint(2), std::filesystem::copy_options::overwrite_existing);
  auto other_files = sealfile::read_session_file_text(checkpoint(3));
  ASSERT_TRUE(other_files);
  const auto at = other_files->find("chunks/0003/mic.wav");
  ASSERT_NE(at, std::string::npos);
  // The chunk number stays right here; only the microphone file's name differs from the
  // manifest's.
  other_files->replace(at, std::string_view("chunks/0003/mic.wav").size(), "chunks/0003/old.wav");
  ASSERT_TRUE(sealfile::write_session_file(checkpoint(3), *other_files));
  // A sealed checkpoint no key opens.
  {
    std::ofstream out(checkpoint(4), std::ios::binary | std::ios::trunc);
    out << "TSS1" << std::string(200, '\x5a');
  }

  auto engine = std::make_shared<ScriptedEngine>(1);
  auto document = transcribe_session(engine, folder, manifest_text(folder), std::nullopt, true, {});
  ASSERT_TRUE(document) << document.error().to_string();
  // Chunk 1 is the only one resumed. A checkpoint that does not fit or cannot be opened costs a
  // new transcription and does not fail the pass.
  EXPECT_EQ(engine->lengths(), (std::vector<std::size_t>{19200, 20000, 20800, 21600, 22400, 23200}))
      << "chunks 2, 3 and 4 again";
  ASSERT_EQ(document->chunks.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(document->chunks[k].chunk_index, k + 1);
    EXPECT_EQ(document->chunks[k].tracks[0].source_wav_relative, fmt::format("chunks/{:04}/mic.wav", k + 1));
  }
}

TEST_P(ChunkTranscription, AManifestWrittenWithBackslashesFindsItsFilesAndCheckpointFolder) {
  const auto folder = m_profile.make_session("s8", chunks(1));
  std::string text = manifest_text(folder);
  // The manifest is JSON, where a backslash is itself escaped: four in this source are two in the
  // text and one in the path. The replacement no longer contains the searched text, so the loop
  // ends.
  for (std::size_t at; (at = text.find("chunks/0001/")) != std::string::npos;) {
    text.replace(at, std::string_view("chunks/0001/").size(), "chunks\\\\0001\\\\");
  }
  auto engine = std::make_shared<ScriptedEngine>(1);
  auto document = transcribe_session(engine, folder, text, std::nullopt, false, {});
  ASSERT_TRUE(document) << document.error().to_string();
  EXPECT_EQ(engine->lengths(), (std::vector<std::size_t>{17600, 18400}));
  // The checkpoint must land in the real chunk folder, not in a file whose name contains
  // backslashes.
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/transcript.json"));
}

TEST(ManifestPaths, BothSeparatorsCountAndNothingLeavesTheFolder) {
  const std::filesystem::path folder = "/profile/sessions/s1";
  // A null result means refused. An empty path gives the folder itself; climbing out, absolute
  // paths and colons are refused with either separator. The last case passes its length of 9 so
  // that the string keeps its inner zero byte, at which a C file call would stop reading and open
  // mic.wav instead.
  const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases = {
      {"chunks/0001/mic.wav", folder / "chunks/0001/mic.wav"},
      {"chunks\\0001\\mic.wav", folder / "chunks/0001/mic.wav"},
      {"chunks//0001/./mic.wav", folder / "chunks/0001/mic.wav"},
      {"", folder},
      {"../../mic.wav", std::nullopt},
      {"chunks\\..\\..\\mic.wav", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\mic.wav", std::nullopt},
      {"C:\\mic.wav", std::nullopt},
      {"chunks/c:x/mic.wav", std::nullopt},
      {std::string("mic.wav\0x", 9), std::nullopt},
  };
  for (const auto& [relative, joined] : cases) EXPECT_EQ(session_file_path(folder, relative), joined) << relative;
}

// No chunks is a valid session and not an error: the engine and the progress callback are simply
// never called.
TEST_P(ChunkTranscription, AManifestWithoutChunksGivesAnEmptyDocument) {
  const auto folder = m_profile.make_session("s6", {});
  auto engine = std::make_shared<ScriptedEngine>(4);
  int progress_calls = 0;
  auto document = transcribe_session(engine, folder, manifest_text(folder), std::nullopt, true,
                                     [&](std::size_t, std::size_t) { ++progress_calls; });
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->chunks.empty());
  EXPECT_EQ(document->schema_version, 1u);
  EXPECT_EQ(progress_calls, 0);
  EXPECT_EQ(engine->calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ChunkTranscription, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
