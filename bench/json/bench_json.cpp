// Read and write speed of the JSON layer on a manifest-like document of
// about 200 KB, beside nlohmann-json's parse and dump of the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "manifest_like.h"

namespace tavik::bench {
namespace {

const std::string& document() {
  static const std::string text = *json::write(make_manifest(200 * 1024), json::Style::Pretty);
  return text;
}

void typed_read(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto manifest = json::read<Manifest>(text);
    if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void generic_parse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void skip_only(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    json::Reader reader(text);
    auto status = reader.skip_value();
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void typed_write_pretty(benchmark::State& state) {
  const std::string& text = document();
  const Manifest manifest = *json::read<Manifest>(text);
  for (auto _ : state) {
    auto written = json::write(manifest, json::Style::Pretty);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void typed_write_compact(benchmark::State& state) {
  const Manifest manifest = *json::read<Manifest>(document());
  const std::size_t size = json::write(manifest)->size();
  for (auto _ : state) {
    auto written = json::write(manifest);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void nlohmann_parse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_dump_pretty(benchmark::State& state) {
  const std::string& text = document();
  const auto value = nlohmann::json::parse(text);
  for (auto _ : state) {
    auto written = value.dump(2);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(typed_read);
BENCHMARK(generic_parse);
BENCHMARK(skip_only);
BENCHMARK(typed_write_pretty);
BENCHMARK(typed_write_compact);
BENCHMARK(nlohmann_parse);
BENCHMARK(nlohmann_dump_pretty);

}  // namespace
}  // namespace tavik::bench

BENCHMARK_MAIN();
