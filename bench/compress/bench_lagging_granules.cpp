// What an Ogg Opus file whose granule positions lag its audio costs the
// reader, beside the same file with honest positions as the anchor: 300,000
// pages of one 20 ms packet each (100 minutes, 8.7 MB), the positions
// behind by 0, 20 and 59.8 s (the reader refuses past 60 s held). Each
// case prints its processor seconds and its ratio to the honest file's,
// measured in the same run. Beside the same anchor, a file of its size made
// of false page starts after a valid head (libogg reads a page's worth of
// each before its checksum fails), which the reader refuses early.

#include <benchmark/benchmark.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_stats.h"
#include "tavik/compress/ogg_opus_decoder.h"

namespace {

using tavik::bench::thread_cpu_seconds;

constexpr int PAGES = 300'000;
constexpr std::uint16_t PRE_SKIP = 312;
constexpr std::int64_t FRAME_GRANULE = 3 * 320;  // 20 ms at 48 kHz

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One page of one packet, its checksum set.
void add_page(std::vector<std::uint8_t>& out, std::uint32_t sequence, std::uint8_t flags, std::int64_t granule,
              const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> header{'O', 'g', 'g', 'S', 0, flags};
  put_le(header, static_cast<std::uint64_t>(granule), 8);
  put_le(header, 41, 4);
  put_le(header, sequence, 4);
  put_le(header, 0, 4);
  header.push_back(1);
  header.push_back(static_cast<std::uint8_t>(packet.size()));
  std::vector<std::uint8_t> body = packet;
  ogg_page page{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
  ogg_page_checksum_set(&page);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

// Lost 20 ms SILK frames (one TOC byte each), the positions `lag_pages`
// packets behind the audio until the last page, which is exact.
std::vector<std::uint8_t> lagging_stream(int lag_pages) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_le(head, PRE_SKIP, 2);
  put_le(head, 16000, 4);
  put_le(head, 0, 3);
  add_page(out, 0, 0x02, 0, head);
  add_page(out, 1, 0, 0, {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0});
  for (int k = 1; k <= PAGES; ++k) {
    const int vouched = k == PAGES ? k : std::max(0, k - lag_pages);
    add_page(out, static_cast<std::uint32_t>(k + 1), k == PAGES ? 0x04 : 0, PRE_SKIP + vouched * FRAME_GRANULE,
             {1 << 3});
  }
  return out;
}

// The head page, then "OggS" over and over to `bytes` in all.
std::vector<std::uint8_t> false_page_starts(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_le(head, PRE_SKIP, 2);
  put_le(head, 16000, 4);
  put_le(head, 0, 3);
  add_page(out, 0, 0x02, 0, head);
  while (out.size() + 4 <= bytes) out.insert(out.end(), {'O', 'g', 'g', 'S'});
  return out;
}

// The reader's processor seconds for the stream, whether it decodes or is
// refused.
double read_seconds(const std::vector<std::uint8_t>& bytes, bool& refused) {
  const tavik::compress::OpusSampleSink drop = [](std::uint8_t, std::span<const std::int16_t>)
      -> tavik::base::IoResult<void> { return {}; };
  const double start = thread_cpu_seconds();
  tavik::compress::OggOpusDecoder decoder;
  constexpr std::size_t PIECE = 64 * 1024;
  refused = false;
  for (std::size_t at = 0; at < bytes.size() && !refused; at += PIECE) {
    refused = !decoder.feed(std::span(bytes).subspan(at, std::min(PIECE, bytes.size() - at)), drop);
  }
  if (!refused) refused = !decoder.finish(drop);
  return thread_cpu_seconds() - start;
}

double decode_seconds(const std::vector<std::uint8_t>& bytes, std::uint64_t& samples) {
  samples = 0;
  const tavik::compress::OpusSampleSink count = [&samples](std::uint8_t, std::span<const std::int16_t> run)
      -> tavik::base::IoResult<void> {
    samples += run.size();
    return {};
  };
  const double start = thread_cpu_seconds();
  tavik::compress::OggOpusDecoder decoder;
  constexpr std::size_t PIECE = 64 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    if (!decoder.feed(std::span(bytes).subspan(at, std::min(PIECE, bytes.size() - at)), count)) return -1;
  }
  if (!decoder.finish(count)) return -1;
  return thread_cpu_seconds() - start;
}

void BM_DecodeLaggingGranules(benchmark::State& state) {
  const int lag_pages = static_cast<int>(state.range(0));
  static const std::vector<std::uint8_t> honest = lagging_stream(0);
  const std::vector<std::uint8_t> lagging = lagging_stream(lag_pages);
  std::vector<double> honest_runs;
  std::vector<double> lagging_runs;
  std::uint64_t honest_samples = 0;
  std::uint64_t lagging_samples = 0;
  for (auto _ : state) {
    honest_runs.push_back(decode_seconds(honest, honest_samples));
    lagging_runs.push_back(decode_seconds(lagging, lagging_samples));
    if (honest_runs.back() < 0 || lagging_runs.back() < 0 || lagging_samples != honest_samples) {
      state.SkipWithError("the streams did not decode to the same samples");
      return;
    }
  }
  const double honest_s = tavik::bench::median(honest_runs);
  const double lagging_s = tavik::bench::median(lagging_runs);
  state.counters["lag_s"] = lag_pages / 50.0;
  state.counters["file_mb"] = static_cast<double>(lagging.size()) / 1e6;
  state.counters["honest_cpu_s"] = honest_s;
  state.counters["lagging_cpu_s"] = lagging_s;
  state.counters["x_honest"] = lagging_s / honest_s;
}
BENCHMARK(BM_DecodeLaggingGranules)->Arg(0)->Arg(20 * 50)->Arg(2990)->Unit(benchmark::kSecond)->Iterations(3);

void BM_ReadFalsePageStarts(benchmark::State& state) {
  static const std::vector<std::uint8_t> honest = lagging_stream(0);
  const std::vector<std::uint8_t> hostile = false_page_starts(honest.size());
  std::vector<double> honest_runs;
  std::vector<double> hostile_runs;
  for (auto _ : state) {
    bool refused = false;
    honest_runs.push_back(read_seconds(honest, refused));
    if (refused) {
      state.SkipWithError("the honest stream was refused");
      return;
    }
    hostile_runs.push_back(read_seconds(hostile, refused));
    state.counters["refused"] = refused ? 1 : 0;
  }
  const double honest_s = tavik::bench::median(honest_runs);
  const double hostile_s = tavik::bench::median(hostile_runs);
  state.counters["file_mb"] = static_cast<double>(hostile.size()) / 1e6;
  state.counters["honest_cpu_s"] = honest_s;
  state.counters["hostile_cpu_s"] = hostile_s;
  state.counters["x_honest"] = hostile_s / honest_s;
}
BENCHMARK(BM_ReadFalsePageStarts)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
