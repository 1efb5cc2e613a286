// The library listing and search over a generated library of 10,000
// sessions with 30-minute transcripts (half of them sealed; one in five
// carries German and Japanese lines). Goals, on one core: a cached listing
// under 50 ms, a search under 100 ms.
//
//   ListSessionsCold        the listing cache emptied before each listing
//   ListSessionsCached      the listing answered from its cache
//   Search/<query>          searches while the library is unchanged
//   SearchAfterChange       a search after a library change (every session's
//                           files are examined; none changed)
//   SearchFirst             the first search after the keys changed (every
//                           text read, unsealed and lower-cased again)
//
// TAVIK_BENCH_LIBRARY_SESSIONS overrides the number of sessions. The
// library is written under /dev/shm when it exists, so that the disk of a
// shared machine does not decide the figures; the benchmark runs on one
// thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tavik/foundation/app_state.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_search.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace {

using namespace tavik;

std::size_t session_count() {
  if (const char* text = std::getenv("TAVIK_BENCH_LIBRARY_SESSIONS")) return std::strtoul(text, nullptr, 10);
  return 10'000;
}

// One generated library for every benchmark of the run.
struct Library {
  Library() {
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    profile = std::make_unique<sealfile::testing::SealedProfile>();
    state = foundation::new_app_state(profile->path());
    std::fprintf(stderr, "generating %zu sessions in %s ...\n", session_count(), profile->path().c_str());
    library::testing::generate_library(profile->path(), {.sessions = session_count(),
                                                         .transcript_minutes = 30,
                                                         .sealed_every = 2,
                                                         .foreign_every = 0,
                                                         .non_latin_every = 5,
                                                         .transcript_json = false});
  }
  std::unique_ptr<sealfile::testing::SealedProfile> profile;
  std::shared_ptr<foundation::AppState> state;
};

Library& shared_library() {
  static Library library;
  return library;
}

void check_rows(benchmark::State& state, std::size_t rows) {
  if (rows != session_count()) state.SkipWithError("the listing lost sessions");
}

void ListSessionsCold(benchmark::State& state) {
  Library& lib = shared_library();
  for (auto _ : state) {
    library::notify_library_changed();
    auto rows = library::list_session_rows(*lib.state);
    check_rows(state, rows ? rows->size() : 0);
    benchmark::DoNotOptimize(rows);
  }
}

void ListSessionsCached(benchmark::State& state) {
  Library& lib = shared_library();
  (void)library::list_session_rows(*lib.state);
  for (auto _ : state) {
    auto rows = library::list_session_rows(*lib.state);
    check_rows(state, rows ? rows->size() : 0);
    benchmark::DoNotOptimize(rows);
  }
}

void run_search(benchmark::State& state, const std::string& query) {
  Library& lib = shared_library();
  auto hits = library::search_sessions(*lib.state, {.query = query});
  state.counters["hits"] = static_cast<double>(hits ? hits->size() : 0);
  benchmark::DoNotOptimize(hits);
}

void Search(benchmark::State& state, const std::string& query) {
  run_search(state, query);  // the library's texts, read once
  for (auto _ : state) run_search(state, query);
}

void SearchAfterChange(benchmark::State& state) {
  run_search(state, "müller");
  for (auto _ : state) {
    library::notify_library_changed();
    run_search(state, "müller");
  }
}

void SearchFirst(benchmark::State& state) {
  for (auto _ : state) {
    library::drop_cached_session_texts();
    run_search(state, "müller");
  }
}

BENCHMARK(ListSessionsCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ListSessionsCached)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, word_in_a_fifth, std::string("müller"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, cjk_word, std::string("会議"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, phrase, std::string("\"quarter report launch\""))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, two_words_everywhere, std::string("budget review"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, no_match, std::string("zeppelin"))->Unit(benchmark::kMillisecond);
BENCHMARK(SearchAfterChange)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SearchFirst)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
