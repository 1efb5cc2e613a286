// The library listing and keyword search over a generated library with
// 30-minute transcripts (half of them sealed; one in five carries German
// and Japanese lines), first at 1,000 sessions, then grown to 10,000. Each
// figure is the median of its repetitions, printed beside an anchor
// measured in the same run:
//
//   List/<n>              a listing after a library change; a cached one
//   Search/<n>/<query>    a search while the library is unchanged (every
//                         session's files are still examined for changes)
//                         beside a bare scan of the same texts, held in
//                         memory, case-folded by ICU and searched for the
//                         terms. Goal: under 100 ms at 10,000 sessions.
//   AllMatch/<n>          a query that every session matches (every hit
//                         built with its excerpts); growth from 1,000 to
//                         10,000 no worse than linear.
//   FirstAfterUnlock/<n>  the first search after the vault was locked and
//                         unlocked again (every text read, its session key
//                         unwrapped, opened and lower-cased) beside a bare
//                         read and unseal of the same files on one thread.
//                         Goal: under 1 s at 10,000 sessions.
//
// The benchmark sets nothing the application does not: glibc's allocator
// as it comes, the temporary folder of the environment for the profile
// (TMPDIR), the application's search threads. TAVIK_BENCH_LIBRARY_SESSIONS
// overrides the larger size (the smaller is a tenth of it).

#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavik/base/parallel_for.h"
#include "tavik/base/processors.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_search.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

using namespace tavik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t FIRST_CREATED = 1'700'000'000;
constexpr std::array<const char*, 6> TEXT_FILES = {"manifest.json", "transcript.md", "summary.json",
                                                   "summary.md",    "notes.md",      "notes.json"};

std::size_t large_size() {
  if (const char* text = std::getenv("TAVIK_BENCH_LIBRARY_SESSIONS")) return std::strtoul(text, nullptr, 10);
  return 10'000;
}

template <typename Work>
double ms_of(Work&& work) {
  const auto started = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One profile for the run; grown from the smaller size to the larger one.
struct Library {
  Library() {
    profile = std::make_unique<sealfile::testing::SealedProfile>();
    state = foundation::new_app_state(profile->path());
  }

  void grow_to(std::size_t sessions) {
    if (sessions <= size) return;
    std::fprintf(stderr, "generating sessions %zu to %zu in %s ...\n", size + 1, sessions, profile->path().c_str());
    library::testing::generate_library(
        profile->path(), {.sessions = sessions - size,
                          .transcript_minutes = 30,
                          .sealed_every = 2,
                          .foreign_every = 0,
                          .non_latin_every = 5,
                          .first_created_at_unix_seconds = FIRST_CREATED + static_cast<std::int64_t>(size) * 3600,
                          .seed = static_cast<std::uint32_t>(7 + size),
                          .write_tags_file = size == 0,
                          .transcript_json = false});
    size = sessions;
    texts.clear();
    library::notify_library_changed();
  }

  // The texts the anchor scans: every text file of every session, opened.
  const std::vector<std::string>& plain_texts() {
    if (!texts.empty()) return texts;
    for (const auto& entry : fs::directory_iterator(foundation::sessions_path(profile->path()))) {
      for (const char* name : TEXT_FILES) {
        if (auto text = sealfile::read_session_file_text(entry.path() / name)) texts.push_back(std::move(*text));
      }
    }
    return texts;
  }

  // The vault locked and unlocked again: no content key, no session key and
  // no cached text survives, as the application's key hook makes it.
  void lock_and_unlock() {
    sealfile::clear_content_keys();
    sealfile::add_content_key(profile->content_key().private_key);
    library::notify_library_changed();
    library::drop_cached_session_texts();
  }

  std::unique_ptr<sealfile::testing::SealedProfile> profile;
  std::shared_ptr<foundation::AppState> state;
  std::size_t size = 0;
  std::vector<std::string> texts;
};

Library& shared_library() {
  static Library library;
  return library;
}

std::map<std::string, double>& figures() {
  static std::map<std::string, double> values;
  return values;
}

void report(benchmark::State& state, const std::string& name, double subject_ms, double anchor_ms, const char* goal) {
  state.counters["ms"] = subject_ms;
  state.counters["anchor_ms"] = anchor_ms;
  state.counters["x_anchor"] = subject_ms / anchor_ms;
  figures()[name] = subject_ms;
  std::printf("%s: median %.1f ms beside %.1f ms, ratio %.2f%s%s\n", name.c_str(), subject_ms, anchor_ms,
              subject_ms / anchor_ms, *goal != '\0' ? "; goal: " : "", goal);
}

std::size_t search_hits(Library& lib, const std::string& query) {
  auto hits = library::search_sessions(*lib.state, {.query = query});
  benchmark::DoNotOptimize(hits);
  return hits ? hits->size() : 0;
}

// ICU case folding of every text, then each term looked for: what one
// search costs with no text kept between calls.
std::size_t bare_scan(const std::vector<std::string>& texts, const std::vector<std::string>& terms) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  std::string folded;
  std::size_t found = 0;
  for (const std::string& text : texts) {
    folded.resize(text.size() * 3 + 16);
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8FoldCase(map, folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) continue;
    for (const std::string& term : terms) {
      if (::memmem(folded.data(), static_cast<std::size_t>(length), term.data(), term.size()) != nullptr) ++found;
    }
  }
  ucasemap_close(map);
  return found;
}

void List(benchmark::State& state, std::size_t sessions) {
  Library& lib = shared_library();
  lib.grow_to(sessions);
  std::vector<double> cold;
  std::vector<double> cached;
  for (auto _ : state) {
    library::notify_library_changed();
    cold.push_back(ms_of([&] { benchmark::DoNotOptimize(library::list_session_rows(*lib.state)); }));
    cached.push_back(ms_of([&] {
      auto rows = library::list_session_rows(*lib.state);
      if (!rows || rows->size() != sessions) state.SkipWithError("the listing lost sessions");
    }));
  }
  report(state, "List/" + std::to_string(sessions), median(cold), median(cached), "");
  std::printf("  (the anchor is a listing answered from its cache)\n");
}

void Search(benchmark::State& state, std::size_t sessions, const std::string& query,
            const std::vector<std::string>& terms) {
  Library& lib = shared_library();
  lib.grow_to(sessions);
  const std::vector<std::string>& texts = lib.plain_texts();
  search_hits(lib, query);  // the texts read once
  std::vector<double> subject;
  std::vector<double> anchor;
  std::size_t hits = 0;
  for (auto _ : state) {
    subject.push_back(ms_of([&] { hits = search_hits(lib, query); }));
    anchor.push_back(ms_of([&] { benchmark::DoNotOptimize(bare_scan(texts, terms)); }));
  }
  state.counters["hits"] = static_cast<double>(hits);
  report(state, "Search/" + std::to_string(sessions) + "/" + query, median(subject), median(anchor),
         sessions >= 10'000 ? "p50 < 100 ms" : "");
}

void AllMatch(benchmark::State& state, std::size_t sessions) {
  Library& lib = shared_library();
  lib.grow_to(sessions);
  const std::vector<std::string>& texts = lib.plain_texts();
  // A word of the generated speech: every 30-minute transcript says it.
  const std::string query = "budget";
  search_hits(lib, query);
  std::vector<double> subject;
  std::vector<double> anchor;
  std::size_t hits = 0;
  for (auto _ : state) {
    subject.push_back(ms_of([&] { hits = search_hits(lib, query); }));
    anchor.push_back(ms_of([&] { benchmark::DoNotOptimize(bare_scan(texts, {query})); }));
  }
  if (hits != sessions) state.SkipWithError("the query must match every session");
  state.counters["hits"] = static_cast<double>(hits);
  report(state, "AllMatch/" + std::to_string(sessions), median(subject), median(anchor), "growth no worse than linear");
}

void FirstAfterUnlock(benchmark::State& state, std::size_t sessions) {
  Library& lib = shared_library();
  lib.grow_to(sessions);
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(foundation::sessions_path(lib.profile->path()))) {
    folders.push_back(entry.path());
  }
  std::vector<double> subject;
  std::vector<double> subject_cpu;
  std::vector<double> anchor;
  for (auto _ : state) {
    lib.lock_and_unlock();
    const double cpu_before = process_cpu_ms();
    subject.push_back(ms_of([&] { search_hits(lib, "müller"); }));
    subject_cpu.push_back(process_cpu_ms() - cpu_before);
    lib.lock_and_unlock();
    anchor.push_back(ms_of([&] {
      std::size_t bytes = 0;
      for (const fs::path& folder : folders) {
        for (const char* name : TEXT_FILES) {
          if (auto plain = sealfile::read_session_file(folder / name)) bytes += plain->size();
        }
      }
      benchmark::DoNotOptimize(bytes);
    }));
  }
  report(state, "FirstAfterUnlock/" + std::to_string(sessions), median(subject), median(anchor),
         sessions >= 10'000 ? "under 1000 ms" : "");
  std::printf("  (the search spreads over %zu threads, using %.0f ms of CPU; the anchor reads on one)\n",
              std::min<std::size_t>(base::usable_processors(), 8), median(subject_cpu));
}

void register_size(std::size_t sessions) {
  const std::string n = std::to_string(sessions);
  benchmark::RegisterBenchmark(("FirstAfterUnlock/" + n).c_str(), FirstAfterUnlock, sessions)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark(("List/" + n).c_str(), List, sessions)->Unit(benchmark::kMillisecond)->Iterations(5);
  const std::vector<std::pair<std::string, std::vector<std::string>>> queries = {
      {"müller", {"müller"}},
      {"会議", {"会議"}},
      {"\"quarter report launch\"", {"quarter report launch"}},
      {"zeppelin", {"zeppelin"}},
  };
  for (const auto& [query, terms] : queries) {
    benchmark::RegisterBenchmark(("Search/" + n + "/" + query).c_str(), Search, sessions, query, terms)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(9);
  }
  benchmark::RegisterBenchmark(("AllMatch/" + n).c_str(), AllMatch, sessions)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(9);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::size_t large = large_size();
  const std::size_t small = std::max<std::size_t>(large / 10, 1);
  register_size(small);
  register_size(large);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& values = figures();
  const std::string s = std::to_string(small);
  const std::string l = std::to_string(large);
  for (const std::string name : {"AllMatch/", "FirstAfterUnlock/", "Search/"}) {
    const std::string suffix = name == "Search/" ? "/müller" : "";
    const auto a = values.find(name + s + suffix);
    const auto b = values.find(name + l + suffix);
    if (a == values.end() || b == values.end()) continue;
    std::printf("%s%s growth %s -> %s sessions: %.1fx (linear: %.1fx)\n", name.substr(0, name.size() - 1).c_str(),
                suffix.c_str(), s.c_str(), l.c_str(), b->second / a->second,
                static_cast<double>(large) / static_cast<double>(small));
  }
  return 0;
}
