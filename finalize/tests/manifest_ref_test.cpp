// The manifest view chunk transcription reads: what it takes, what it
// skips, and what fails the whole document.

#include "tavik/finalize/manifest_ref.h"

#include <gtest/gtest.h>

namespace tavik::finalize {
namespace {

// Pastes the chunk text unparsed between the array brackets, so a caller can pass several
// comma-separated objects, or a value that is not an object at all. The surrounding document
// carries fields the view has no use for, which must not make it fail.
std::string manifest_with_chunk(std::string_view chunk) {
  return R"({"schema_version":3,"session_id":"s1","attendees":5,"chunks":[)" + std::string(chunk) + "]}";
}

TEST(ManifestRefView, ReadsTheFourChunkFieldsAndSkipsTheRest) {
  // The first index is 2^32 - 1, the largest a 32-bit unsigned value holds. The text in
  // `duration_seconds` shows that a skipped field is not type-checked.
  auto manifest = read_manifest_ref(manifest_with_chunk(
      R"({"index":4294967295,"duration_seconds":"odd","mic_wav_relative":"chunks/0001/mic.wav",)"
      R"("mic_aec_wav_relative":null},{"index":2,"mic_wav_relative":"m.wav","system_wav_relative":"s.wav",)"
      R"("mic_aec_wav_relative":"a.wav"})"));
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->session_id, "s1");
  ASSERT_EQ(manifest->chunks.size(), 2u);
  EXPECT_EQ(manifest->chunks[0].index, 4294967295u);
  EXPECT_EQ(manifest->chunks[0].mic_wav_relative, "chunks/0001/mic.wav");
  // The first chunk leaves this field out, which reads as an empty path, while a null
  // `mic_aec_wav_relative` reads as no value.
  EXPECT_EQ(manifest->chunks[0].system_wav_relative, "");
  EXPECT_FALSE(manifest->chunks[0].mic_aec_wav_relative);
  EXPECT_EQ(manifest->chunks[1].system_wav_relative, "s.wav");
  EXPECT_EQ(manifest->chunks[1].mic_aec_wav_relative, std::filesystem::path("a.wav"));
}

TEST(ManifestRefView, OneBadChunkFailsTheWholeDocument) {
  // Each document is paired with a fragment its error must contain. An index of 3.0 fails by type
  // although it is whole, while -1 and 4294967296, one past the 32-bit maximum, fail by value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {manifest_with_chunk(R"({"mic_wav_relative":"m.wav"})"), "missing field `index`"},
      {manifest_with_chunk(R"({"index":1})"), "missing field `mic_wav_relative`"},
      {manifest_with_chunk(R"({"index":3.0,"mic_wav_relative":"m.wav"})"), "invalid type"},
      {manifest_with_chunk(R"({"index":-1,"mic_wav_relative":"m.wav"})"), "invalid value"},
      {manifest_with_chunk(R"({"index":4294967296,"mic_wav_relative":"m.wav"})"), "invalid value"},
      {manifest_with_chunk(R"({"index":1,"mic_wav_relative":"m.wav","index":2})"), "duplicate field `index`"},
      {manifest_with_chunk(R"([1,"m.wav"])"), "struct ChunkRef with 4 elements"},
      {manifest_with_chunk(R"({"index":1,"mic_wav_relative":"../../m.wav"})"), "a path inside the session folder"},
      {manifest_with_chunk(R"({"index":1,"mic_wav_relative":"m.wav","mic_aec_wav_relative":"/etc/a.wav"})"),
       "a path inside the session folder"},
      {R"({"session_id":"s1","chunks":null})", "invalid type: null"},
      {R"({"session_id":"s1"})", "missing field `chunks`"},
      {R"({"session_id":"s1","chunks":[]} x)", "trailing characters"},
      {R"(["s1"])", "struct ManifestRef with 2 elements"},
  };
  for (const auto& [text, expected] : cases) {
    auto manifest = read_manifest_ref(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_NE(manifest.error().to_string().find(expected), std::string::npos)
        << text << " -> " << manifest.error().to_string();
  }
  // Arrays are accepted as the positional form when they are complete: session id, then chunks of
  // index, mic, system and echo-cancelled path. The two array cases above therefore fail for their
  // length alone.
  EXPECT_TRUE(read_manifest_ref(R"(["s1",[[1,"m.wav","s.wav",null]]])"));
}

}  // namespace
}  // namespace tavik::finalize
