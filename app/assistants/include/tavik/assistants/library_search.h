#pragma once
// search_library: semantic search over the whole meeting library. Every
// session's retrieval index (chunks.json, embeddings.bin) is kept current
// (rebuilt when the transcript or notes changed, or the index is missing,
// unreadable, of another schema or model, or its vector count is off), the
// query is embedded with the same model, and every chunk is ranked by the
// dot product of the unit vectors.
//
// Indexes stay in memory between searches, keyed by the identity of the
// files they came from: a search with no library change reads no session
// file and runs the model only for the query. A change of the held content
// keys (drop_cached_library_indexes) forgets them all.
//
// Thread contract: blocking (file work and model runs); never the UI
// thread. One process-wide mutex serialises all searches and guards the
// loaded embedder, which is loaded at the first search and again after a
// failed load.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/record.h"

namespace tavik::assistants {

struct LibraryHit {
  std::string session_id;
  std::optional<std::string> session_title;
  std::optional<std::int64_t> created_at_unix_seconds;
  std::uint32_t chunk_index = 0;
  std::optional<std::uint32_t> start_ms;
  std::string excerpt;
  std::optional<float> score;  // none when not a finite number
  bool operator==(const LibraryHit&) const = default;
};

const json::Record<LibraryHit>& json_record(json::Tag<LibraryHit>);

struct LibrarySearchResult {
  std::vector<LibraryHit> hits;    // best first
  std::uint32_t indexed_sessions = 0;  // sessions whose index holds a chunk
  std::uint32_t total_chunks = 0;
};

// Errors: VaultLocked while no content key is held; Config "embedding model
// not available: ..." or "embed query: ..."; Io when the sessions folder
// cannot be listed. A session that cannot be indexed is left out (logged).
std::expected<LibrarySearchResult, foundation::AppError> search_library(const foundation::AppState& state,
                                                                        std::string_view query, std::size_t top_k);

// Forgets every index kept in memory (the content keys changed).
void drop_cached_library_indexes();

// How many session indexes were rebuilt (chunked and embedded) since the
// process started; for tests and benchmarks.
std::uint64_t library_index_rebuilds();

}  // namespace tavik::assistants
