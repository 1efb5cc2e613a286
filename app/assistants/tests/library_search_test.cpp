/*
 * Runs search_library over small profiles of generated sessions and checks both what a query
 * returns and how many indexes had to be built to answer it. The tests write session folders,
 * search, then change files or drop the indexes held in memory, and search again. Those indexes
 * and the rebuild counter belong to the process, not to one test, so the fixture empties the cache
 * before and after each test, and the counter is compared by difference. Stored indexes lie in the
 * session folders and so outlast drop_cached_library_indexes.
 */
#include "tavik/assistants/library_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/embeddings/session_index.h"
#include "tavik/embeddings/testing/generated_models.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::assistants {
namespace {

namespace fs = std::filesystem;
using library::testing::FixtureSession;
using library::testing::Storage;

// The generated embedding model, written once per test binary.
fs::path embedding_model() { return embeddings::testing::shared_embedding_model(); }

class LibrarySearchTest : public ::testing::Test {
 protected:
  LibrarySearchTest() {
    // Set before the first search, so that the searches use the generated model.
    m_env.set("TAVIK_EMBED_DIR", embedding_model().string());
    drop_cached_library_indexes();
  }
  // The body runs before the members are destroyed, so the cache is emptied while the profile it
  // was built from still exists.
  ~LibrarySearchTest() override { drop_cached_library_indexes(); }

  // Writes a session of one 60-second chunk straight into the profile and sends no library change
  // notice. Title and creation time are fixed, so that tests can check them in a hit.
  void add(const std::string& id, std::vector<std::string> speech, Storage storage = Storage::Plain) {
    FixtureSession session;
    session.session_id = id;
    session.storage = storage;
    session.title = "Title of " + id;
    session.created_at_unix_seconds = 1700000000;
    session.chunk_seconds = {60.0};
    session.speech = std::move(speech);
    library::testing::write_fixture_session(m_profile.sessions(), session);
  }

  // A failed search is recorded as a test failure but still returns an empty result, so callers
  // assert that hits is not empty before they call front().
  LibrarySearchResult search(std::string_view query, std::size_t top_k = 8) {
    auto result = search_library(m_state, query, top_k);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
    return result ? std::move(*result) : LibrarySearchResult{};
  }

  tavik::testing::ScopedEnv m_env;
  sealfile::testing::SealedProfile m_profile;
  // m_state is built from the path of m_profile, so it has to stay declared after it.
  foundation::AppState m_state{m_profile.path()};
};

TEST_F(LibrarySearchTest, RanksTheSessionSharingTheQuerysWordsFirst) {
  add("s-coffee", {"the coffee machine in the office is broken again today"});
  add("s-budget", {"we review the quarterly budget planning for next week"}, Storage::Sealed);
  add("s-hiring", {"hiring engineers for the security audit team next week"});
  const LibrarySearchResult result = search("quarterly budget planning");
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().session_id, "s-budget");
  EXPECT_EQ(result.hits.front().session_title, "Title of s-budget");
  EXPECT_EQ(result.hits.front().created_at_unix_seconds, 1700000000);
  EXPECT_NE(result.hits.front().excerpt.find("quarterly budget planning"), std::string::npos);
  EXPECT_EQ(result.indexed_sessions, 3u);
  // Holds because the library has no more chunks than the default top_k of 8: each chunk comes
  // back as a hit, the unrelated ones included, and ranking alone separates them.
  EXPECT_EQ(result.total_chunks, result.hits.size());
  for (std::size_t i = 1; i < result.hits.size(); ++i) EXPECT_GE(*result.hits[i - 1].score, *result.hits[i].score);
  // The index of a sealed session is sealed too.
  EXPECT_NE(fs::file_size(m_profile.sessions() / "s-budget" / "embeddings.bin"), 8u + 1536u);
  // A limit of zero is a valid request that gives no hits, not an error.
  EXPECT_TRUE(search("budget", 0).hits.empty());
}

TEST_F(LibrarySearchTest, AnUnchangedLibraryIsNotReindexedAndEditedNotesRebuildOneIndex) {
  add("s-a", {"we review the quarterly budget planning for next week"});
  add("s-b", {"hiring engineers for the security audit team next week"});
  // The counter may already stand above zero from earlier tests, so it is read once here and later
  // values are compared with it.
  const std::uint64_t first = library_index_rebuilds();
  search("budget");
  EXPECT_EQ(library_index_rebuilds() - first, 2u);
  // A different query needs no new index: both sessions are answered from the two built for the
  // first search.
  search("hiring");
  EXPECT_EQ(library_index_rebuilds() - first, 2u);
  // A fresh process (no indexes in memory) finds the stored ones current.
  drop_cached_library_indexes();
  search("hiring");
  EXPECT_EQ(library_index_rebuilds() - first, 2u);

  ASSERT_TRUE(sealfile::write_session_file(
                  m_profile.sessions() / "s-b" / "notes.json",
                  std::string_view(R"({"runs": [{"text": "coffee machine vendor contract", "stamp_ms": 5000}],
                                       "annotations": []})"))
                  .has_value());
  // Editors announce a change inside a session (the library change event).
  library::notify_library_changed();
  const LibrarySearchResult result = search("coffee machine vendor contract");
  // Only the notes of s-b changed, so the count goes from 2 to 3 while the index of s-a is kept.
  EXPECT_EQ(library_index_rebuilds() - first, 3u);
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().session_id, "s-b");
  // The hit starts at the stamp_ms of the note's run, not at the start of the recording.
  EXPECT_EQ(result.hits.front().start_ms, 5000u);
}

TEST_F(LibrarySearchTest, AnEditMadeWhileTheKeysChangedRebuildsThatIndexAlone) {
  add("s-a", {"we review the quarterly budget planning for next week"});
  add("s-b", {"hiring engineers for the security audit team next week"});
  search("budget");
  const std::uint64_t before = library_index_rebuilds();
  // The cache is dropped before the edit and no change notice follows. The next search has to tell
  // from the files alone that the stored index of s-a is out of date and that the one of s-b is
  // not.
  drop_cached_library_indexes();
  ASSERT_TRUE(sealfile::write_session_file(m_profile.sessions() / "s-a" / "notes.json",
                                           std::string_view(R"({"runs": [{"text": "vendor contract renewal",
                                                                "stamp_ms": 7000}], "annotations": []})"))
                  .has_value());
  const LibrarySearchResult result = search("vendor contract renewal");
  EXPECT_EQ(library_index_rebuilds() - before, 1u);
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().session_id, "s-a");
  EXPECT_EQ(result.hits.front().start_ms, 7000u);
}

// Enough sessions that the folders are examined on several threads: the
// ranking after a key change (every index read again, none rebuilt) is the
// one the search gave while the indexes were in memory.
TEST_F(LibrarySearchTest, ALargeLibraryReadAfterAKeyChangeRanksAsBefore) {
  const std::vector<std::string> lines = {"the coffee machine in the office is broken again today",
                                          "we review the quarterly budget planning for next week",
                                          "hiring engineers for the security audit team next week"};
  constexpr std::size_t SESSIONS = 90;
  for (std::size_t i = 0; i < SESSIONS; ++i) {
    // The text repeats every 3 sessions and the storage every 2, so each text is held by 15 sealed
    // and 15 plain sessions.
    add("s-" + std::to_string(i), {lines[i % lines.size()]}, i % 2 == 0 ? Storage::Sealed : Storage::Plain);
  }
  add("s-vendor", {"vendor contract renewal and the invoice payment"});
  const LibrarySearchResult first = search("vendor contract invoice payment", 20);
  EXPECT_EQ(first.indexed_sessions, SESSIONS + 1);
  ASSERT_FALSE(first.hits.empty());
  EXPECT_EQ(first.hits.front().session_id, "s-vendor");
  // Taken after the first search has built the indexes; the second search must leave it unchanged,
  // since reading a stored index is not a rebuild.
  const std::uint64_t rebuilds = library_index_rebuilds();
  drop_cached_library_indexes();
  const LibrarySearchResult again = search("vendor contract invoice payment", 20);
  EXPECT_EQ(library_index_rebuilds(), rebuilds);
  // Compares the hits in order, so the ranking of sessions with like scores must not depend on
  // which thread finishes first.
  EXPECT_EQ(again.hits, first.hits);
  EXPECT_EQ(again.indexed_sessions, first.indexed_sessions);
  EXPECT_EQ(again.total_chunks, first.total_chunks);
}

TEST_F(LibrarySearchTest, ASessionAddedToTheLibraryIsFoundWithoutAChangeNotice) {
  add("s-a", {"we review the quarterly budget planning for next week"});
  EXPECT_EQ(search("budget").indexed_sessions, 1u);
  // No notice is sent after this, so the cached state from the first search must not hide the new
  // folder. The removal below is noticed in the same way, and the count falls back to 1.
  add("s-b", {"hiring engineers for the security audit team next week"});
  const LibrarySearchResult result = search("hiring engineers security audit");
  EXPECT_EQ(result.indexed_sessions, 2u);
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().session_id, "s-b");
  fs::remove_all(m_profile.sessions() / "s-b");
  EXPECT_EQ(search("hiring").indexed_sessions, 1u);
}

TEST_F(LibrarySearchTest, AnIndexWithFewerVectorsThanChunksIsRebuiltNotSearchedShort) {
  add("s-a", {"we review the quarterly budget planning for next week"});
  search("budget");
  const fs::path folder = m_profile.sessions() / "s-a";
  auto stored = embeddings::read_session_index(folder);
  // Two layers are checked: whether the read worked, and whether the folder holds an index at all.
  // Both must hold before the double dereference below.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  auto [index, vectors] = **stored;
  // Leaves the list of chunks one longer than the list of vectors. The pair is still written and
  // read back, so it is the search that has to notice the mismatch.
  index.chunks.push_back({"an extra chunk without its vector", std::nullopt});
  ASSERT_TRUE(embeddings::write_session_index(folder, index, vectors).has_value());
  // Without the notice the search could answer from the good index it still has in memory and not
  // look at the altered one on disk.
  library::notify_library_changed();
  const std::uint64_t before = library_index_rebuilds();
  const LibrarySearchResult result = search("budget");
  EXPECT_EQ(library_index_rebuilds() - before, 1u);
  auto rebuilt = embeddings::read_session_index(folder);
  ASSERT_TRUE(rebuilt.has_value() && rebuilt->has_value());
  // After the rebuild each chunk has its vector again, and the total below counts the rebuilt
  // chunks without the extra one.
  EXPECT_EQ((*rebuilt)->first.chunks.size(), (*rebuilt)->second.size());
  EXPECT_EQ(result.total_chunks, (*rebuilt)->first.chunks.size());
}

TEST_F(LibrarySearchTest, AnEmptyLibraryGivesNoHitsAndNoCounts) {
  const LibrarySearchResult empty = search("anything");
  EXPECT_TRUE(empty.hits.empty());
  EXPECT_EQ(empty.indexed_sessions, 0u);
  EXPECT_EQ(empty.total_chunks, 0u);
}

}  // namespace
}  // namespace tavik::assistants
