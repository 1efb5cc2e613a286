// search_library over a generated library of 10,000 sessions whose indexes
// are current, each beside an anchor measured in the same run; the
// counters give both times and their ratio ("x_anchor") with the ratio the
// search must stay within ("target"):
//
// - SearchWarm: a search while the library is unchanged (indexes in
//   memory) beside a bare loop of dot products of the query's vector with
//   every chunk vector of the same indexes, kept in memory (target 3).
// - SearchCold: the first search after the vault was locked and unlocked
//   (every index read again, every sealed folder's key unwrapped again)
//   beside a bare read and unseal of the same chunks.json and
//   embeddings.bin files on one thread after the same lock and unlock
//   (target 1.5). The search spreads its folders over the application's
//   search threads; the line says how many.
//
// Each figure is the median of the repetitions.
//
// The indexes are built once before the measurements. The generated
// embedding model (a sum of token rows) is written beside the library.
// TAVIK_BENCH_LIBRARY_SESSIONS overrides the number of sessions; the
// library is written in the environment's temporary folder (TMPDIR), as
// the application's profile is an ordinary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "tavik/assistants/library_search.h"
#include "tavik/base/parallel_for.h"
#include "tavik/base/processors.h"
#include "tavik/embeddings/session_index.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/shell_quoted.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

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

void report(benchmark::State& state, const char* name, const std::vector<double>& subject,
            const std::vector<double>& anchor, double target) {
  const double subject_s = median(subject);
  const double anchor_s = median(anchor);
  state.counters["ms"] = subject_s * 1000.0;
  state.counters["anchor_ms"] = anchor_s * 1000.0;
  state.counters["x_anchor"] = subject_s / anchor_s;
  state.counters["target"] = target;
  std::printf("%s: median %.2f ms beside %.2f ms, ratio %.2f (goal <= %.1f)\n", name, subject_s * 1000.0,
              anchor_s * 1000.0, subject_s / anchor_s, target);
}

// One generated library with current indexes for every benchmark of the run.
struct Library {
  Library() {
    profile = std::make_unique<sealfile::testing::SealedProfile>();
    models = profile->path().parent_path() / (profile->path().filename().string() + "-models");
    const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_EMBEDDING_MODEL_GENERATOR) + " " +
                                tavik::testing::shell_quoted(models);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed: " + command);
    tavik::bench::print_input_digest("embedding models", models);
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
  // The generated models go with the library.
  ~Library() {
    std::error_code ignored;
    fs::remove_all(models, ignored);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  fs::path models;
  std::unique_ptr<sealfile::testing::SealedProfile> profile;
  std::shared_ptr<foundation::AppState> state;
  std::vector<fs::path> folders;
};

Library& shared_library() {
  static Library library;
  return library;
}

// The vault locked and unlocked again, as the application's key hook sees
// it: no session key and no index kept in memory survives.
void lock_and_unlock(Library& lib) {
  sealfile::clear_content_keys();
  sealfile::add_content_key(lib.profile->content_key().private_key);
  assistants::drop_cached_library_indexes();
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
  std::vector<double> subject_s;
  std::vector<double> anchor_s;
  for (auto _ : state) {
    subject_s.push_back(seconds_of([&] {
      auto found = assistants::search_library(*lib.state, QUERY, 8);
      check(state, found);
      benchmark::DoNotOptimize(found);
    }));
    anchor_s.push_back(seconds_of([&] {
      float best = -1e30F;
      for (const auto& vector : vectors) {
        float sum = 0.0F;
        for (std::size_t i = 0; i < query.size(); ++i) sum += query[i] * vector[i];
        best = std::max(best, sum);
      }
      benchmark::DoNotOptimize(best);
    }));
  }
  state.counters["chunks"] = static_cast<double>(vectors.size());
  report(state, "SearchWarm", subject_s, anchor_s, 3.0);
}
BENCHMARK(SearchWarm)->Unit(benchmark::kMillisecond)->Iterations(std::getenv("TAVIK_BENCH_WARM_RUNS") ? std::strtoul(std::getenv("TAVIK_BENCH_WARM_RUNS"), nullptr, 10) : 20);

void SearchCold(benchmark::State& state) {
  Library& lib = shared_library();
  std::vector<double> subject_s;
  std::vector<double> anchor_s;
  for (auto _ : state) {
    lock_and_unlock(lib);
    subject_s.push_back(seconds_of([&] {
      auto found = assistants::search_library(*lib.state, QUERY, 8);
      check(state, found);
      benchmark::DoNotOptimize(found);
    }));
    lock_and_unlock(lib);
    anchor_s.push_back(seconds_of([&] {
      std::size_t bytes = 0;
      for (const fs::path& folder : lib.folders) {
        for (const char* name : {"chunks.json", "embeddings.bin"}) {
          auto plain = sealfile::read_session_file(folder / name);
          if (plain) bytes += plain->size();
        }
      }
      benchmark::DoNotOptimize(bytes);
    }));
  }
  report(state, "SearchCold", subject_s, anchor_s, 1.5);
  std::printf("  (the search spreads over %zu threads; the anchor reads on one)\n",
              std::min<std::size_t>(base::usable_processors(), 8));
}
BENCHMARK(SearchCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
