#include "tavik/assistants/library_search.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/parallel_for.h"
#include "tavik/base/processors.h"
#include "tavik/base/utf8.h"
#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/embeddings/session_index.h"
#include "tavik/embeddings/transcript_chunker.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/file_stamp.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_folders.h"
#include "tavik/live_pipeline/session_notes.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::assistants {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<LibraryHit>& json_record(json::Tag<LibraryHit>) {
  static const json::Record<LibraryHit> record(
      "LibraryHit", {
                        json::field<&LibraryHit::session_id>("session_id"),
                        json::field<&LibraryHit::session_title>("session_title"),
                        json::field<&LibraryHit::created_at_unix_seconds>("created_at_unix_seconds"),
                        json::field<&LibraryHit::chunk_index>("chunk_index"),
                        json::field<&LibraryHit::start_ms>("start_ms"),
                        json::field<&LibraryHit::excerpt>("excerpt"),
                        json::field<&LibraryHit::score>("score"),
                    });
  return record;
}

namespace {

constexpr std::size_t EMBED_BATCH = 16;
// Searches share the machine with live captions: the model's session gets
// few intra-op threads, and they sleep rather than spin.
constexpr std::size_t EMBED_INTRA_THREADS = 2;

struct IndexedSession {
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::int64_t> created_at;
  std::vector<embeddings::Chunk> chunks;
  embeddings::Vectors vectors;
};

// The files an index is derived from or stored in, in this order.
constexpr std::array<std::string_view, 6> WATCHED = {"transcript.md", "notes.md",       "notes.json",
                                                     "manifest.json", "chunks.json",    "embeddings.bin"};
constexpr std::size_t FIRST_INDEX_FILE = 4;
using Stamps = std::array<library::FileStamp, WATCHED.size()>;

struct CachedFolder {
  Stamps stamps;
  std::uint32_t chunk_count = 0;
  std::shared_ptr<const IndexedSession> session;  // none: takes no part
};

// Keyed by the folder's path as the system spells it.
template <typename Value>
using FolderMap = std::unordered_map<std::string, Value>;

std::size_t search_threads() { return std::min<std::size_t>(base::usable_processors(), 8); }
constexpr std::size_t FOLDERS_PER_THREAD = 32;

struct SearchState {
  std::mutex mutex;  // held across a whole search
  std::optional<embeddings::Embedder> embedder;
  fs::path root;
  FolderMap<CachedFolder> cache;
  std::uint64_t cache_epoch = 0;
  // The outcome of the last walk over every folder, answered again while
  // nothing in the library changed: no session changed (the library's
  // change count) and no folder came or went (the root's write time).
  struct Walk {
    std::uint64_t changes = 0;
    fs::file_time_type root_time;
    std::vector<std::shared_ptr<const IndexedSession>> sessions;
    std::uint32_t indexed_sessions = 0;
    std::uint32_t total_chunks = 0;
  };
  std::optional<Walk> last_walk;
  // Per folder, the stamps at which its index was last found current; kept
  // across key changes (they hold no content), dropped with the root.
  FolderMap<Stamps> verified;
};

SearchState& search_state() {
  static SearchState state;
  return state;
}

std::atomic<std::uint64_t> g_key_epoch{0};
std::atomic<std::uint64_t> g_rebuilds{0};

Stamps stamps_of(const fs::path& folder, std::size_t from, std::size_t to, Stamps stamps = {}) {
  for (std::size_t i = from; i < to; ++i) stamps[i] = library::file_stamp((folder / WATCHED[i]).string());
  return stamps;
}

std::int64_t now_unix_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::expected<void, std::string> rebuild_index(const embeddings::Embedder& embedder, const fs::path& folder,
                                               const std::string& source, const std::optional<std::string>& notes,
                                               const std::string& hash) {
  std::vector<embeddings::Chunk> chunks = embeddings::chunk_transcript(source);
  if (notes) {
    if (const auto document = live_pipeline::parse_notes(*notes)) {
      for (auto& [text, start_ms] : live_pipeline::note_context_lines(*document)) {
        chunks.push_back({std::move(text), start_ms});
      }
    }
  }
  embeddings::Vectors vectors;
  for (std::size_t start = 0; start < chunks.size(); start += EMBED_BATCH) {
    std::vector<std::string_view> batch;
    for (std::size_t i = start; i < std::min(chunks.size(), start + EMBED_BATCH); ++i) batch.push_back(chunks[i].text);
    auto embedded = embeddings::embed_texts(embedder, batch);
    if (!embedded) return std::unexpected("encode_batch: " + embedded.error().to_string());
    for (auto& vector : *embedded) vectors.push_back(std::move(vector));
  }
  embeddings::SessionIndex index;
  index.schema_version = embeddings::SESSION_INDEX_SCHEMA;
  index.session_id = library::folder_name_text(folder);
  if (!base::is_valid_utf8(folder.filename().native())) index.session_id.clear();
  index.model_id = std::string(embeddings::EMBEDDING_MODEL_ID);
  index.generated_at_unix_seconds = now_unix_seconds();
  index.transcript_hash = hash;
  index.chunks = std::move(chunks);
  if (auto written = embeddings::write_session_index(folder, index, vectors); !written) {
    return std::unexpected("write index: " + written.error().to_string());
  }
  g_rebuilds.fetch_add(1);
  return {};
}

// The entry of a folder whose index was read back and is current.
CachedFolder entry_of(const fs::path& folder, Stamps stamps, embeddings::LoadedIndex loaded) {
  CachedFolder entry;
  entry.stamps = stamps;
  auto& [index, vectors] = loaded;
  entry.chunk_count = static_cast<std::uint32_t>(index.chunks.size());
  if (index.chunks.empty()) return entry;
  auto session = std::make_shared<IndexedSession>();
  session->session_id = index.session_id;
  if (auto manifest = library::read_manifest_in_folder(folder)) {
    session->title = manifest->title;
    session->created_at = manifest->created_at_unix_seconds;
  }
  session->chunks = std::move(index.chunks);
  session->vectors = std::move(vectors);
  entry.session = std::move(session);
  return entry;
}

// What a folder's index is built from: its transcript (or notes.md), its
// notes.json, and their fingerprint; none when it has no text.
struct IndexSource {
  std::string text;
  std::optional<std::string> notes;
  std::string hash;
};

std::optional<IndexSource> read_index_source(const fs::path& folder) {
  auto text = library::read_session_markdown(folder, library::MarkdownPick::TranscriptOrNotes);
  if (!text) return std::nullopt;
  IndexSource source{std::move(*text), std::nullopt, {}};
  if (auto notes = sealfile::read_session_file_text(folder / "notes.json")) source.notes = std::move(*notes);
  source.hash = embeddings::transcript_hash(source.text, source.notes.value_or(""));
  return source;
}

// Looks at one folder without the model: the entry to keep when its
// index is current (or it has no text to index), none when the index must
// be rebuilt. `stamps` are the folder's watched files as just taken;
// `verified` the stamps at which its index was last found current: while
// they are the same, the index is read without reading and hashing its
// source again (the first search after an unlock reads the indexes alone).
std::optional<CachedFolder> examine_folder(const fs::path& folder, const Stamps& stamps, const Stamps* verified) {
  if (verified != nullptr && *verified == stamps) {
    auto existing = embeddings::read_session_index(folder);
    if (existing && *existing && embeddings::is_current_index(**existing, (*existing)->first.transcript_hash)) {
      return entry_of(folder, stamps, std::move(**existing));
    }
  }
  // Source stamps are taken before the reads, so a change during them is
  // seen by the next search.
  CachedFolder entry;
  entry.stamps = stamps_of(folder, 0, FIRST_INDEX_FILE);
  const auto source = read_index_source(folder);
  if (source) {
    auto existing = embeddings::read_session_index(folder);
    if (!existing || !*existing || !embeddings::is_current_index(**existing, source->hash)) return std::nullopt;
    entry.stamps = stamps_of(folder, FIRST_INDEX_FILE, WATCHED.size(), entry.stamps);
    return entry_of(folder, entry.stamps, std::move(**existing));
  }
  entry.stamps = stamps_of(folder, FIRST_INDEX_FILE, WATCHED.size(), entry.stamps);
  return entry;
}

// Rebuilds the index of a folder found stale, with the model, and reads it
// back: none when the folder takes no part this time and must be looked
// at again next time (a failed rebuild), else the entry to keep.
std::optional<CachedFolder> rebuild_folder(const embeddings::Embedder& embedder, const fs::path& folder) {
  CachedFolder entry;
  entry.stamps = stamps_of(folder, 0, FIRST_INDEX_FILE);
  const auto source = read_index_source(folder);
  if (source) {
    if (auto rebuilt = rebuild_index(embedder, folder, source->text, source->notes, source->hash); !rebuilt) {
      TAVIK_LOG_WARN(log_target::QA, "qa: indexing {} failed: {}", folder.string(), rebuilt.error());
      return std::nullopt;
    }
  }
  entry.stamps = stamps_of(folder, FIRST_INDEX_FILE, WATCHED.size(), entry.stamps);
  if (!source) return entry;
  auto existing = embeddings::read_session_index(folder);
  if (!existing || !*existing) return entry;
  return entry_of(folder, entry.stamps, std::move(**existing));
}

// Kept out of line: inlined into the ranking loop, GCC keeps the sum on the
// stack and stores it on every step, five times slower.
[[gnu::noinline]] float score_of(const std::vector<float>& query, const std::vector<float>& vector) {
  if (vector.size() != query.size()) return 0.0f;
  const float* a = query.data();
  const float* b = vector.data();
  const std::size_t n = query.size();
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Ranks every chunk of the sessions by its score against the query.
std::expected<LibrarySearchResult, AppError> rank(SearchState& search,
                                                  const std::vector<std::shared_ptr<const IndexedSession>>& sessions,
                                                  LibrarySearchResult result, std::string_view query,
                                                  std::size_t top_k);

}  // namespace

std::expected<LibrarySearchResult, AppError> search_library(const foundation::AppState& state, std::string_view query,
                                                            std::size_t top_k) {
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  SearchState& search = search_state();
  std::lock_guard lock(search.mutex);
  if (!search.embedder) {
    auto loaded = embeddings::load_embedder({.intra_threads = EMBED_INTRA_THREADS});
    if (!loaded) return std::unexpected(AppError::config("embedding model not available: " + loaded.error().to_string()));
    search.embedder = std::move(*loaded);
  }
  const fs::path root = foundation::sessions_path(state.profile_dir());
  const std::uint64_t epoch = g_key_epoch.load();
  if (search.root != root || search.cache_epoch != epoch) {
    if (search.root != root) search.verified.clear();
    search.cache.clear();
    search.last_walk.reset();
    search.root = root;
    search.cache_epoch = epoch;
  }
  // Taken before the walk, so a change during it is seen by the next search.
  const std::uint64_t changes = library::library_change_count();
  std::error_code time_error;
  const fs::file_time_type root_time = fs::last_write_time(root, time_error);
  const bool unchanged = search.last_walk && !time_error && search.last_walk->changes == changes &&
                         search.last_walk->root_time == root_time;
  if (!unchanged) {
    search.last_walk.reset();
    auto folders = library::list_session_folders(root);
    if (!folders) return std::unexpected(foundation::io_error_from(folders.error()));
    SearchState::Walk walk{changes, root_time, {}, 0, 0};
    bool complete = !time_error;
    // Every folder is examined on several cores (stamps taken, indexes
    // read and opened, sources hashed where needed); only rebuilds, which
    // need the one model, run afterwards on this thread, in listing order.
    enum class Found : std::uint8_t { Cached, Fresh, Stale };
    struct Outcome {
      Found found = Found::Stale;
      std::optional<CachedFolder> fresh;
    };
    std::vector<Outcome> outcomes(folders->size());
    base::parallel_for(folders->size(), search_threads(), FOLDERS_PER_THREAD, [&](std::size_t i) {
      const fs::path& folder = (*folders)[i];
      const Stamps now = stamps_of(folder, 0, WATCHED.size());
      if (const auto cached = search.cache.find(folder.native());
          cached != search.cache.end() && cached->second.stamps == now) {
        outcomes[i].found = Found::Cached;
        return;
      }
      const auto known = search.verified.find(folder.native());
      outcomes[i].fresh = examine_folder(folder, now, known == search.verified.end() ? nullptr : &known->second);
      outcomes[i].found = outcomes[i].fresh ? Found::Fresh : Found::Stale;
    });
    FolderMap<CachedFolder> kept;
    kept.reserve(folders->size());
    for (std::size_t i = 0; i < folders->size(); ++i) {
      const fs::path& folder = (*folders)[i];
      std::optional<CachedFolder> fresh;
      if (outcomes[i].found == Found::Cached) {
        fresh = std::move(search.cache.find(folder.native())->second);
      } else if (outcomes[i].found == Found::Fresh) {
        fresh = std::move(outcomes[i].fresh);
      } else {
        fresh = rebuild_folder(*search.embedder, folder);
      }
      if (!fresh) {
        complete = false;  // a failed rebuild is tried again by the next search
        continue;
      }
      const CachedFolder& entry = kept.insert_or_assign(folder.native(), std::move(*fresh)).first->second;
      walk.total_chunks += entry.chunk_count;
      if (entry.session) {
        walk.sessions.push_back(entry.session);
        ++walk.indexed_sessions;
      }
    }
    // Folders gone from the library leave the cache; an index built while
    // the keys changed is not kept.
    FolderMap<Stamps> verified;
    verified.reserve(kept.size());
    for (const auto& [folder, entry] : kept) verified.emplace(folder, entry.stamps);
    search.verified = std::move(verified);
    const bool same_keys = g_key_epoch.load() == epoch;
    search.cache = same_keys ? std::move(kept) : FolderMap<CachedFolder>{};
    search.last_walk = std::move(walk);
    if (!complete || !same_keys) {
      LibrarySearchResult counts{{}, search.last_walk->indexed_sessions, search.last_walk->total_chunks};
      auto sessions = std::move(search.last_walk->sessions);
      search.last_walk.reset();
      return rank(search, std::move(sessions), std::move(counts), query, top_k);
    }
  }
  return rank(search, search.last_walk->sessions,
              LibrarySearchResult{{}, search.last_walk->indexed_sessions, search.last_walk->total_chunks}, query, top_k);
}

namespace {

std::expected<LibrarySearchResult, AppError> rank(SearchState& search,
                                                  const std::vector<std::shared_ptr<const IndexedSession>>& sessions,
                                                  LibrarySearchResult result, std::string_view query,
                                                  std::size_t top_k) {
  if (sessions.empty()) return LibrarySearchResult{};
  auto query_vector = embeddings::embed_text(*search.embedder, query);
  if (!query_vector) return std::unexpected(AppError::config("embed query: " + query_vector.error().to_string()));
  struct Scored {
    std::size_t session;
    float score;
    std::size_t vector;
  };
  std::vector<Scored> scored;
  scored.reserve(result.total_chunks);
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    const embeddings::Vectors& vectors = sessions[s]->vectors;
    for (std::size_t v = 0; v < vectors.size(); ++v) {
      const float score = score_of(*query_vector, vectors[v]);
      scored.push_back({s, score, v});
    }
  }
  const std::size_t kept = std::min(scored.size(), top_k);
  if (std::none_of(scored.begin(), scored.end(), [](const Scored& c) { return std::isnan(c.score); })) {
    // Only the best top_k are put in order: by score, and equal scores in
    // collection order, which is what a stable sort of them all gives.
    // Collection order is (session, vector), both ascending.
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
                      [](const Scored& a, const Scored& b) {
                        if (a.score != b.score) return a.score > b.score;
                        return a.session != b.session ? a.session < b.session : a.vector < b.vector;
                      });
  } else {
    // NaN compares as equal to everything: it keeps its place.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  }
  scored.resize(kept);
  for (const Scored& candidate : scored) {
    const IndexedSession& session = *sessions[candidate.session];
    if (candidate.vector >= session.chunks.size()) continue;
    const embeddings::Chunk& chunk = session.chunks[candidate.vector];
    result.hits.push_back({session.session_id, session.title, session.created_at,
                           static_cast<std::uint32_t>(candidate.vector), chunk.start_ms, chunk.text,
                           std::isfinite(candidate.score) ? std::optional<float>(candidate.score) : std::nullopt});
  }
  return result;
}

}  // namespace

void drop_cached_library_indexes() { g_key_epoch.fetch_add(1); }

std::uint64_t library_index_rebuilds() { return g_rebuilds.load(); }

}  // namespace tavik::assistants
