#pragma once
// A session's retrieval index: "chunks.json" (what it was built from and
// the passages) beside "embeddings.bin" (one 384-float vector per passage,
// little-endian, after an 8-byte count and dimension header). Both files
// are stored sealed when their session folder is, and each is replaced
// atomically. The index is derived data: rebuilt whole, never edited.
//
// Thread contract: no state; any thread (blocking file work). The writer
// holds one file's path lock at a time; the reader takes none.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/embeddings/embed_error.h"
#include "tavik/json/record.h"

namespace tavik::embeddings {

inline constexpr std::uint32_t SESSION_INDEX_SCHEMA = 2;

struct Chunk {
  std::string text;
  std::optional<std::uint32_t> start_ms = {};
  bool operator==(const Chunk&) const = default;
};

struct SessionIndex {
  std::uint32_t schema_version = SESSION_INDEX_SCHEMA;
  std::string session_id;
  std::string model_id;
  std::int64_t generated_at_unix_seconds = 0;
  std::string transcript_hash;
  std::vector<Chunk> chunks;
  bool operator==(const SessionIndex&) const = default;
};

const json::Record<Chunk>& json_record(json::Tag<Chunk>);
const json::Record<SessionIndex>& json_record(json::Tag<SessionIndex>);

using Vectors = std::vector<std::vector<float>>;
using LoadedIndex = std::pair<SessionIndex, Vectors>;

// None when either file is not an existing regular file; Io when one cannot
// be read (or opened with the keys held); Decode for content that does not
// decode.
std::expected<std::optional<LoadedIndex>, EmbedError> read_session_index(const std::filesystem::path& folder);

// Replaces "chunks.json", then "embeddings.bin" (one vector per chunk, in
// order, each EMBEDDING_DIM values; not checked here). A failure on the
// first file leaves both as they were.
std::expected<void, EmbedError> write_session_index(const std::filesystem::path& folder, const SessionIndex& index,
                                                    const Vectors& vectors);

// The fingerprint of the text an index is cut from: "fnv64:" and 16 lowercase
// hex digits of FNV-1a over the source text then the notes text.
std::string transcript_hash(std::string_view source_text, std::string_view notes_text);

// Whether an index read back can be used as it is: same hash, at least one
// chunk, the current schema and model, and exactly one vector per chunk (a
// pair whose files were replaced apart is rebuilt, never searched short).
bool is_current_index(const LoadedIndex& index, std::string_view hash);

}  // namespace tavik::embeddings
