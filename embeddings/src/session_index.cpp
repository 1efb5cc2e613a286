/*
 * Stores a session's retrieval index as two files in one folder and tells whether a stored one
 * still fits. chunks.json holds the SessionIndex record; embeddings.bin holds a u32 vector count,
 * a u32 dimension and then the vectors as raw floats, one after another. write_session_index
 * writes both, and read_session_index checks and reloads them. transcript_hash makes a fingerprint
 * of the texts, which is_current_index compares with the one kept in the record.
 */
#include "tavik/embeddings/session_index.h"

#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::embeddings {

namespace fs = std::filesystem;

const json::Record<Chunk>& json_record(json::Tag<Chunk>) {
  static const json::Record<Chunk> record("Chunk", {
                                                       json::field<&Chunk::text>("text"),
                                                       json::field<&Chunk::start_ms>("start_ms").defaulted(),
                                                   });
  return record;
}

const json::Record<SessionIndex>& json_record(json::Tag<SessionIndex>) {
  using S = SessionIndex;
  static const json::Record<S> record("SessionIndex", {
                                                          json::field<&S::schema_version>("schema_version"),
                                                          json::field<&S::session_id>("session_id"),
                                                          json::field<&S::model_id>("model_id"),
                                                          json::field<&S::generated_at_unix_seconds>(
                                                              "generated_at_unix_seconds"),
                                                          json::field<&S::transcript_hash>("transcript_hash"),
                                                          json::field<&S::chunks>("chunks"),
                                                      });
  return record;
}

namespace {

constexpr std::size_t HEADER_BYTES = 8;
constexpr std::size_t VECTOR_BYTES = EMBEDDING_DIM * sizeof(float);
static_assert(std::endian::native == std::endian::little, "embeddings.bin is stored in the machine's order");

// A path that cannot be examined counts as not regular, so read_session_index reports an absent
// index for it and not an error.
bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error)) && !error;
}

std::uint32_t u32_at(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

// An empty optional means that there is no index: one of the two files is absent or not a regular
// file. Once both are there, content that cannot be read or decoded is an error. The number of
// chunks is not compared with the number of vectors here; is_current_index does that.
std::expected<std::optional<LoadedIndex>, EmbedError> read_session_index(const fs::path& folder) {
  const fs::path chunks_path = folder / "chunks.json";
  const fs::path vectors_path = folder / "embeddings.bin";
  if (!is_regular(chunks_path) || !is_regular(vectors_path)) return std::optional<LoadedIndex>();
  auto chunks_text = sealfile::read_session_file(chunks_path);
  if (!chunks_text) return std::unexpected(EmbedError::io(chunks_text.error().to_string()));
  auto index = json::read<SessionIndex>(
      std::string_view(reinterpret_cast<const char*>(chunks_text->data()), chunks_text->size()));
  if (!index) return std::unexpected(EmbedError::decode("chunks.json: " + index.error().to_string()));
  auto bytes = sealfile::read_session_file(vectors_path);
  if (!bytes) return std::unexpected(EmbedError::io(bytes.error().to_string()));
  if (bytes->size() < HEADER_BYTES) return std::unexpected(EmbedError::decode("embeddings.bin too short"));
  const std::uint32_t count = u32_at(bytes->data());
  const std::uint32_t dim = u32_at(bytes->data() + 4);
  if (dim != EMBEDDING_DIM) {
    return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin dim {} != {}", dim, EMBEDDING_DIM)));
  }
  // Worked out in 64 bits, as a large count would overflow 32. For count 2 the file must have
  // exactly 8 + 2 * VECTOR_BYTES bytes. The test comes before the vectors are allocated, so count
  // cannot ask for more data than the file holds.
  const std::uint64_t expected = HEADER_BYTES + std::uint64_t{count} * VECTOR_BYTES;
  if (bytes->size() != expected) {
    return std::unexpected(
        EmbedError::decode(fmt::format("embeddings.bin len {} != expected {}", bytes->size(), expected)));
  }
  Vectors vectors(count, std::vector<float>(EMBEDDING_DIM));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(vectors[i].data(), bytes->data() + HEADER_BYTES + std::size_t{i} * VECTOR_BYTES, VECTOR_BYTES);
  }
  return std::optional<LoadedIndex>(LoadedIndex{std::move(*index), std::move(vectors)});
}

std::expected<void, EmbedError> write_session_index(const fs::path& folder, const SessionIndex& index,
                                                    const Vectors& vectors) {
  auto text = json::write(index, json::Style::Pretty);
  if (!text) return std::unexpected(EmbedError::decode(text.error().to_string()));
  if (auto written = sealfile::write_session_file(folder / "chunks.json", std::string_view(*text)); !written) {
    return std::unexpected(EmbedError::io(written.error().to_string()));
  }
  // The buffer starts as zeros and each vector has a slot of EMBEDDING_DIM floats, so a shorter
  // vector ends in zeros and the surplus of a longer one is dropped.
  std::vector<std::uint8_t> bytes(HEADER_BYTES + vectors.size() * VECTOR_BYTES, 0);
  const auto count = static_cast<std::uint32_t>(vectors.size());
  const auto dim = static_cast<std::uint32_t>(EMBEDDING_DIM);
  std::memcpy(bytes.data(), &count, 4);
  std::memcpy(bytes.data() + 4, &dim, 4);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    std::memcpy(bytes.data() + HEADER_BYTES + i * VECTOR_BYTES, vectors[i].data(),
                std::min(vectors[i].size(), EMBEDDING_DIM) * sizeof(float));
  }
  if (auto written = sealfile::write_session_file(folder / "embeddings.bin", std::span<const std::uint8_t>(bytes));
      !written) {
    return std::unexpected(EmbedError::io(written.error().to_string()));
  }
  return {};
}

// Feeds the bytes of both texts, source first, into one running hash: xor in a byte, then
// multiply, wrapping modulo 2^64. The number is written as 16 hex digits with leading zeros, so
// the result has a fixed length.
std::string transcript_hash(std::string_view source_text, std::string_view notes_text) {
  std::uint64_t hash = 0x14650FB0739D0383ULL;
  for (const std::string_view part : {source_text, notes_text}) {
    for (const char c : part) {
      // The cast matters where char is signed: byte 0xE9 would otherwise widen to
      // 0xFFFFFFFFFFFFFFE9, and the hash would differ between platforms.
      hash ^= static_cast<std::uint8_t>(c);
      hash *= 0x100000001B3ULL;
    }
  }
  return fmt::format("fnv64:{:016x}", hash);
}

// A different hash, schema or model id makes the index stale, and so does a chunk count that
// differs from the vector count. An index without chunks is never current, even when its hash
// matches.
bool is_current_index(const LoadedIndex& index, std::string_view hash) {
  const SessionIndex& meta = index.first;
  return meta.transcript_hash == hash && !meta.chunks.empty() && meta.schema_version == SESSION_INDEX_SCHEMA &&
         meta.model_id == EMBEDDING_MODEL_ID && index.second.size() == meta.chunks.size();
}

}  // namespace tavik::embeddings
