/*
 * Checks the saved search index of one session: writing chunks.json and embeddings.bin into a
 * folder, reading the pair back, and deciding whether it still fits its transcript. Three outcomes
 * are kept apart: no index is a success without a value, damaged files are a decode error, and a
 * readable but outdated pair loads and is turned down by is_current_index. The sample helpers give
 * one matching pair to store, damage or alter.
 */
#include "tavik/embeddings/session_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::embeddings {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An 8-byte header (count, dim) in the machine's byte order, then payload zero bytes. payload does
// not follow from count and dim, so that the length can contradict the header.
std::string vector_file(std::uint32_t count, std::uint32_t dim, std::size_t payload) {
  std::string bytes(8 + payload, '\0');
  std::memcpy(bytes.data(), &count, 4);
  std::memcpy(bytes.data() + 4, &dim, 4);
  return bytes;
}

SessionIndex sample_index() {
  SessionIndex index;
  index.session_id = "s1";
  index.model_id = std::string(EMBEDDING_MODEL_ID);
  index.generated_at_unix_seconds = 1700000000;
  index.transcript_hash = transcript_hash("text", "");
  index.chunks = {{"[00:00:01] **Ana** \"quoted\" straße\n", 1000}, {"no stamp", std::nullopt}};
  return index;
}

// Each row has its 1 at a different place, so swapped rows would be noticed. count must not pass
// EMBEDDING_DIM.
Vectors sample_vectors(std::size_t count) {
  Vectors vectors;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> v(EMBEDDING_DIM, 0.0f);
    v[i] = 1.0f;
    vectors.push_back(std::move(v));
  }
  return vectors;
}

TEST(SessionIndexFiles, WriteThenReadGivesTheSameIndexPlainAndSealed) {
  sealfile::testing::SealedProfile profile;
  testing::TempDir plain;
  const fs::path sealed = profile.sessions() / "s1";
  fs::create_directories(sealed);
  for (const fs::path& folder : {plain.path(), sealed}) {
    ASSERT_TRUE(write_session_index(folder, sample_index(), sample_vectors(2)).has_value());
    auto read = read_session_index(folder);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->first, sample_index());
    EXPECT_EQ((*read)->second, sample_vectors(2));
    // Two rows of 384 four-byte floats after 8 header bytes make 3080. Comparing the two truths
    // asks for that size in the plain folder and for another in the sealed one.
    EXPECT_EQ(fs::file_size(folder / "embeddings.bin") == 8 + 2 * 1536, folder == plain.path());
  }
  // The plain form is the pretty record with a null start.
  auto text = sealfile::read_session_file_text(plain / "chunks.json");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\n  \"schema_version\": 2,\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"start_ms\": null"), std::string::npos);
  // The literal is split because \x9Fe would be read as one hex escape.
  EXPECT_NE(text->find("stra\xC3\x9F" "e"), std::string::npos);
}

TEST(SessionIndexFiles, MissingOrNonRegularFilesReadAsNoIndex) {
  testing::TempDir dir;
  EXPECT_FALSE(read_session_index(dir.path())->has_value());
  ASSERT_TRUE(write_session_index(dir.path(), sample_index(), sample_vectors(2)).has_value());
  fs::remove(dir / "embeddings.bin");
  EXPECT_FALSE(read_session_index(dir.path())->has_value());
  fs::create_directory(dir / "embeddings.bin");
  EXPECT_FALSE(read_session_index(dir.path())->has_value());
}

TEST(SessionIndexFiles, BrokenFilesGiveDecodeErrors) {
  testing::TempDir dir;
  ASSERT_TRUE(write_session_index(dir.path(), sample_index(), sample_vectors(2)).has_value());
  struct Case {
    std::string bytes;
    std::string error;
  };
  // 7 bytes cannot hold the header. The second case has no rows, so its width alone is refused.
  // The third has 8 + 2992 bytes where two rows need 8 + 2 * 384 * 4 = 3080.
  const std::vector<Case> cases = {
      {std::string(7, '\0'), "decode: embeddings.bin too short"},
      {vector_file(0, 768, 0), "decode: embeddings.bin dim 768 != 384"},
      {vector_file(2, 384, 2992), "decode: embeddings.bin len 3000 != expected 3080"},
  };
  for (const Case& c : cases) {
    write_bytes(dir / "embeddings.bin", c.bytes);
    auto read = read_session_index(dir.path());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), c.error);
  }
  // No rows is a valid file, though chunks.json still lists two chunks: reading does not compare
  // the counts. It also leaves embeddings.bin readable, so the errors below come from chunks.json.
  write_bytes(dir / "embeddings.bin", vector_file(0, 384, 0));
  auto empty = read_session_index(dir.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)->second.empty());

  // In turn: no transcript_hash, a negative start, and 2^32, one past the largest 32-bit start.
  const std::vector<std::string> bad_chunks = {
      R"({"schema_version": 2, "session_id": "s", "model_id": "m", "generated_at_unix_seconds": 0, "chunks": []})",
      R"({"schema_version": 2, "session_id": "s", "model_id": "m", "generated_at_unix_seconds": 0,
          "transcript_hash": "h", "chunks": [{"text": "a", "start_ms": -1}]})",
      R"({"schema_version": 2, "session_id": "s", "model_id": "m", "generated_at_unix_seconds": 0,
          "transcript_hash": "h", "chunks": [{"text": "a", "start_ms": 4294967296}]})",
  };
  for (const std::string& text : bad_chunks) {
    write_bytes(dir / "chunks.json", text);
    auto read = read_session_index(dir.path());
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), EmbedErrorKind::Decode);
    EXPECT_TRUE(read.error().to_string().starts_with("decode: chunks.json: ")) << read.error().to_string();
  }
  // The last bad text is still on disk here.
  EXPECT_NE(read_session_index(dir.path()).error().text().find("line"), std::string::npos);
  // Unknown fields are skipped at both levels, and a missing start_ms reads as no start.
  write_bytes(dir / "chunks.json",
              R"({"schema_version": 2, "session_id": "s", "model_id": "m", "generated_at_unix_seconds": 0,
                  "extra": [1], "transcript_hash": "h", "chunks": [{"text": "a", "more": true}]})");
  auto tolerant = read_session_index(dir.path());
  ASSERT_TRUE(tolerant.has_value());
  EXPECT_EQ((*tolerant)->first.chunks, (std::vector<Chunk>{{"a", std::nullopt}}));
}

TEST(SessionIndexFiles, OnlyAMatchingCompleteIndexIsCurrent) {
  const std::string hash = transcript_hash("text", "");
  // Each copy below breaks one condition of this pair, so a refusal has a single cause.
  const LoadedIndex good{sample_index(), sample_vectors(2)};
  EXPECT_TRUE(is_current_index(good, hash));
  EXPECT_FALSE(is_current_index(good, transcript_hash("text!", "")));
  LoadedIndex old_schema = good;
  old_schema.first.schema_version = 1;
  EXPECT_FALSE(is_current_index(old_schema, hash));
  LoadedIndex other_model = good;
  other_model.first.model_id = "another-model";
  EXPECT_FALSE(is_current_index(other_model, hash));
  // Both lists are cleared so that their counts agree; having no chunks is what makes it stale.
  LoadedIndex empty = good;
  empty.first.chunks.clear();
  empty.second.clear();
  EXPECT_FALSE(is_current_index(empty, hash));
  // A pair whose two files were replaced apart is stale, not searched short.
  LoadedIndex short_vectors = good;
  short_vectors.second.pop_back();
  EXPECT_FALSE(is_current_index(short_vectors, hash));
}

TEST(TranscriptHash, HashesTextThenNotesFromTheFixedStartValue) {
  // Saved indexes carry this hash and are compared by it, so other values here would make them
  // stale.
  EXPECT_EQ(transcript_hash("", ""), "fnv64:14650fb0739d0383");
  EXPECT_EQ(transcript_hash("ab", "c"), "fnv64:e16801510db89efd");
  // Text and notes are hashed as one run of bytes, so the place where they meet does not count.
  EXPECT_EQ(transcript_hash("ab", "c"), transcript_hash("a", "bc"));
  EXPECT_NE(transcript_hash("ab", ""), transcript_hash("ba", ""));
}

}  // namespace
}  // namespace tavik::embeddings
