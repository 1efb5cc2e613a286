// search_library over a generated library of 10,000 sessions whose indexes
// are current, each beside an anchor measured in the same run; the
// counters give both times and their ratio ("x_anchor") with the ratio the
// search must stay within ("target"):
//
// - SearchWarm: a search while the library is unchanged (indexes in
//   memory) beside a bare loop of dot products of the query's vector with
//   every chunk vector of the same indexes, kept in memory (target 3).
// - SearchCold: the first search after the held keys changed (every index
//   read again) beside a bare read and unseal of the same chunks.json and
//   embeddings.bin files (target 1.5).
//
// The indexes are built once before the measurements. The generated
// embedding model (a sum of token rows) is written beside the library.
// TAVIK_BENCH_LIBRARY_SESSIONS overrides the number of sessions; the
// library is written under /dev/shm when it exists.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik/assistants/library_search.h"
#include "tavik/embeddings/session_index.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace {

using namespace tavik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view QUERY = "budget planning review for the launch";

std::size_t session_count() {
  if (const char* text = std::getenv("TAVIK_BENCH_LIBRARY_SESSIONS")) return std::strtoul(text, nullptr, 10);
  return 10'000;
}

template <typename Work>
double seconds_of(Work&& work) {
  const auto started = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void report(benchmark::State& state, const char* name, double subject_s, double anchor_s, double target) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ms"] = subject_s * 1000.0 / runs;
  state.counters["anchor_ms"] = anchor_s * 1000.0 / runs;
  state.counters["x_anchor"] = subject_s / anchor_s;
  state.counters["target"] = target;
  std::printf("%s: %.2f ms beside %.2f ms, ratio %.2f (goal <= %.1f)\n", name,
              subject_s * 1000.0 / runs, anchor_s * 1000.0 / runs, subject_s / anchor_s, target);
}

// One generated library with current indexes for every benchmark of the run.
struct Library {
  Library() {
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    profile = std::make_unique<sealfile::testing::SealedProfile>();
    const fs::path models = profile->path().parent_path() / (profile->path().filename().string() + "-models");
    const std::string command = "python3 '" + std::string(TAVIK_EMBEDDING_MODEL_GENERATOR) + "' '" + models.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed: " + command);
    ::setenv("TAVIK_EMBED_DIR", (models / "main").c_str(), 1);
    state = foundation::new_app_state(profile->path());
    std::fprintf(stderr, "generating %zu sessions in %s ...\n", session_count(), profile->path().c_str());
    library::testing::generate_library(profile->path(), {.sessions = session_count(),
                                                         .transcript_minutes = 2,
                                                         .sealed_every = 2,
                                                         .foreign_every = 0,
                                                         .non_latin_every = 5,
                                                         .transcript_json = false});
    std::fprintf(stderr, "building the indexes ...\n");
    auto first = assistants::search_library(*state, QUERY, 8);
    if (!first || first->indexed_sessions != session_count()) throw std::runtime_error("indexing failed");
    for (const auto& entry : fs::directory_iterator(foundation::sessions_path(profile->path()))) {
      if (entry.is_directory()) folders.push_back(entry.path());
    }
  }
  std::unique_ptr<sealfile::testing::SealedProfile> profile;
  std::shared_ptr<foundation::AppState> state;
  std::vector<fs::path> folders;
};

Library& shared_library() {
  static Library library;
  return library;
}

void check(benchmark::State& state, const std::expected<assistants::LibrarySearchResult, foundation::AppError>& found) {
  if (!found || found->hits.empty() || found->indexed_sessions != session_count()) {
    state.SkipWithError("the search lost sessions");
  }
}

void SearchWarm(benchmark::State& state) {
  Library& lib = shared_library();
  check(state, assistants::search_library(*lib.state, QUERY, 8));
  // The anchor's vectors: every chunk vector of the same indexes, and a
  // query vector of the same length.
  std::vector<std::vector<float>> vectors;
  for (const fs::path& folder : lib.folders) {
    auto index = embeddings::read_session_index(folder);
    if (!index || !*index) continue;
    for (auto& vector : (*index)->second) vectors.push_back(std::move(vector));
  }
  const std::vector<float> query = vectors.front();
  double subject_s = 0.0;
  double anchor_s = 0.0;
  for (auto _ : state) {
    subject_s += seconds_of([&] {
      auto found = assistants::search_library(*lib.state, QUERY, 8);
      check(state, found);
      benchmark::DoNotOptimize(found);
    });
    anchor_s += seconds_of([&] {
      float best = -1e30F;
      for (const auto& vector : vectors) {
        float sum = 0.0F;
        for (std::size_t i = 0; i < query.size(); ++i) sum += query[i] * vector[i];
        best = std::max(best, sum);
      }
      benchmark::DoNotOptimize(best);
    });
  }
  state.counters["chunks"] = static_cast<double>(vectors.size());
  report(state, "SearchWarm", subject_s, anchor_s, 3.0);
}
BENCHMARK(SearchWarm)->Unit(benchmark::kMillisecond)->Iterations(std::getenv("TAVIK_BENCH_WARM_RUNS") ? std::strtoul(std::getenv("TAVIK_BENCH_WARM_RUNS"), nullptr, 10) : 20);

void SearchCold(benchmark::State& state) {
  Library& lib = shared_library();
  double subject_s = 0.0;
  double anchor_s = 0.0;
  for (auto _ : state) {
    assistants::drop_cached_library_indexes();
    subject_s += seconds_of([&] {
      auto found = assistants::search_library(*lib.state, QUERY, 8);
      check(state, found);
      benchmark::DoNotOptimize(found);
    });
    anchor_s += seconds_of([&] {
      std::size_t bytes = 0;
      for (const fs::path& folder : lib.folders) {
        for (const char* name : {"chunks.json", "embeddings.bin"}) {
          auto plain = sealfile::read_session_file(folder / name);
          if (plain) bytes += plain->size();
        }
      }
      benchmark::DoNotOptimize(bytes);
    });
  }
  report(state, "SearchCold", subject_s, anchor_s, 1.5);
}
BENCHMARK(SearchCold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
