// Seal and open throughput of the sealed stream, beside raw OpenSSL
// AES-256-GCM over the same bytes, for 256 MB and for one five-minute
// track (9.6 MB: 300 s of 16 kHz 16-bit samples). Each stream benchmark
// times the raw cipher and the stream operation alternately, run by run, so
// both run under the same load of a shared machine, and reports the median
// over its runs of the run's ratio:
//
// - "of_anchor": the anchor's time over the stream's. The anchor is what the
//   work costs at best: the raw cipher into a buffer written before, plus,
//   for an open that hands its plaintext to the caller, the wipe of a
//   plaintext's size, since a released plaintext is wiped. Goal: >= 0.9.
// - "of_raw": the raw cipher's time alone over the stream's.
//
// The benchmarks run with the application's allocator and its settings
// (glibc's defaults, nothing set by the benchmark); results are made
// fresh and released inside the timed region, as a caller that keeps no
// buffer pays for them. The "fresh result" cases reuse the blocks an
// earlier run released; the "first call" cases drop them before each run,
// so the result is a fresh mapping, as the first large file a process
// seals or opens gets; their anchor is the raw cipher writing into a fresh
// mapping (made in its timed part), whose pages fault in as it writes.
//
// Every case runs three times; the summary at the end gives each case's
// median ratio over those runs with its lowest and highest.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavik/crypto/large_blocks.h"
#include "tavik/crypto/testing/kept_large_blocks.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/sealfile/stream_reader.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

// Rates are taken from the thread's CPU time: the machine is shared, and
// the target is about one core's work.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static std::chrono::nanoseconds now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

constexpr std::size_t LARGE = 256u << 20;
constexpr std::size_t TRACK = 300u * 16000u * 2u;  // one five-minute chunk track
constexpr std::string_view CONTEXT = "chunks/0001/mic.wav";

const tavik::crypto::Key32& key() {
  static const tavik::crypto::Key32 k = tavik::crypto::random_secret<32>();
  return k;
}

std::span<const std::uint8_t> context() {
  return {reinterpret_cast<const std::uint8_t*>(CONTEXT.data()), CONTEXT.size()};
}

void raw_gcm(bool encrypt, const std::uint8_t* in, std::size_t bytes, std::uint8_t* out, std::uint8_t* tag) {
  static const std::uint8_t nonce[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key().data(), nonce, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(bytes)) != 1) {
    std::abort();
  }
  if (!encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
  const int ok = EVP_CipherFinal_ex(ctx, out + len, &len);
  if (encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) std::abort();
}

// An anonymous mapping made for one run: its pages fault in as they are
// first written, as a fresh buffer's do.
class FreshMapping {
 public:
  explicit FreshMapping(std::size_t bytes) : m_bytes(bytes) {
    m_data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_data == MAP_FAILED) std::abort();
  }
  ~FreshMapping() { ::munmap(m_data, m_bytes); }
  FreshMapping(const FreshMapping&) = delete;
  FreshMapping& operator=(const FreshMapping&) = delete;
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(m_data); }

 private:
  void* m_data;
  std::size_t m_bytes;
};

// The bytes of one size, made once outside every timed run: the
// plaintext, its sealed stream, the raw cipher's buffers (written once, so
// their pages are in) and a plaintext-sized secret buffer that stands for
// a released result in the anchor's wipe.
struct Fixture {
  explicit Fixture(std::size_t size)
      : bytes(size),
        plaintext(tavik::crypto::random_vector(size)),
        stored(tavik::sealfile::seal_stream(key(), context(), plaintext)),
        raw_sealed(size + 16),
        raw_opened(size),
        wipe(plaintext.begin(), plaintext.end()) {
    raw_seal();
  }
  void raw_seal() {
    raw_gcm(true, plaintext.data(), bytes, raw_sealed.data(), raw_sealed.data() + bytes);
    benchmark::DoNotOptimize(raw_sealed.data());
  }
  void raw_open() {
    raw_gcm(false, raw_sealed.data(), bytes, raw_opened.data(), raw_sealed.data() + bytes);
    benchmark::DoNotOptimize(raw_opened.data());
  }
  void wipe_released() {
    tavik::crypto::secure_zero(wipe.data(), wipe.size());
    benchmark::DoNotOptimize(wipe.data());
  }
  void raw_seal_into(std::uint8_t* out) {
    raw_gcm(true, plaintext.data(), bytes, out, out + bytes);
    benchmark::DoNotOptimize(out);
  }
  // Needs the tag raw_seal left at the end of raw_sealed.
  void raw_open_into(std::uint8_t* out) {
    raw_gcm(false, raw_sealed.data(), bytes, out, raw_sealed.data() + bytes);
    benchmark::DoNotOptimize(out);
  }

  std::size_t bytes;
  std::vector<std::uint8_t> plaintext;
  tavik::sealfile::SealedBytes stored;
  std::vector<std::uint8_t> raw_sealed;
  std::vector<std::uint8_t> raw_opened;
  tavik::crypto::SecretBytes wipe;
};

Fixture& fixture(std::size_t bytes) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> made;
  auto& slot = made[bytes];
  if (!slot) slot = std::make_unique<Fixture>(bytes);
  return *slot;
}

Clock::duration timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Clock::now() - start;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The ratios of every run of each case, for the summary.
std::map<std::string, std::vector<double>>& runs_by_case() {
  static std::map<std::string, std::vector<double>> runs;
  return runs;
}

// One run's anchor: the raw cipher's time, and the whole anchor's (the raw
// cipher plus what the anchor adds to it).
struct AnchorTimes {
  double raw = 0;
  double anchor = 0;
};

// Alternates the anchor and the stream operation run by run; each gives the
// time of its own timed part. Reports the medians of the runs' ratios.
void alternate(benchmark::State& state, const char* name, Fixture& f, const std::function<AnchorTimes()>& anchor_run,
               const std::function<Clock::duration()>& stream_run) {
  std::vector<double> of_anchor;
  std::vector<double> of_raw;
  std::vector<double> stream_s;
  std::vector<double> anchor_s;
  for (auto _ : state) {
    const AnchorTimes anchor = anchor_run();
    const double stream = seconds(stream_run());
    of_anchor.push_back(anchor.anchor / stream);
    of_raw.push_back(anchor.raw / stream);
    stream_s.push_back(stream);
    anchor_s.push_back(anchor.anchor);
  }
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["of_anchor"] = median(of_anchor);
  state.counters["of_raw"] = median(of_raw);
  state.counters["stream_ms"] = median(stream_s) * 1e3;
  state.counters["anchor_ms"] = median(anchor_s) * 1e3;
  state.counters["stream_GBps"] = static_cast<double>(f.bytes) / median(stream_s) / 1e9;
  runs_by_case()[std::string(name) + "/" + std::to_string(f.bytes)].push_back(median(of_anchor));
}

// The anchor of most cases: the raw cipher into a buffer written before,
// then, for an open whose plaintext is released, the wipe of that many
// bytes.
void alternate(benchmark::State& state, const char* name, Fixture& f, bool seal, bool with_wipe,
               const std::function<Clock::duration()>& stream_run) {
  alternate(
      state, name, f,
      [&] {
        const double raw = seconds(timed([&] { seal ? f.raw_seal() : f.raw_open(); }));
        const double wipe = with_wipe ? seconds(timed([&] { f.wipe_released(); })) : 0.0;
        return AnchorTimes{.raw = raw, .anchor = raw + wipe};
      },
      stream_run);
}

// The anchor of a first call: the raw cipher into a mapping made inside its
// timed part (unmapped outside it), then the wipe for an open.
AnchorTimes raw_into_fresh_mapping(Fixture& f, bool seal, bool with_wipe) {
  std::unique_ptr<FreshMapping> mapping;
  const std::size_t size = f.bytes + (seal ? 16 : 0);
  const double raw = seconds(timed([&] {
    mapping = std::make_unique<FreshMapping>(size);
    seal ? f.raw_seal_into(mapping->data()) : f.raw_open_into(mapping->data());
  }));
  const double wipe = with_wipe ? seconds(timed([&] {
    tavik::crypto::secure_zero(mapping->data(), f.bytes);
    benchmark::DoNotOptimize(mapping->data());
  }))
                                : 0.0;
  return AnchorTimes{.raw = raw, .anchor = raw + wipe};
}

std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// Sealing file after file into a buffer kept between them, as the raw
// cipher writes into one buffer.
void BM_SealStream(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  tavik::sealfile::SealedBytes out;
  tavik::sealfile::seal_stream_into(key(), context(), f.plaintext, out);  // the kept buffer, faulted in once
  alternate(state, __func__, f, true, false, [&] {
    return timed([&] {
      tavik::sealfile::seal_stream_into(key(), context(), f.plaintext, out);
      benchmark::DoNotOptimize(out.data());
    });
  });
}

// Sealing into a fresh result each time, released inside the timed region:
// what a caller pays that keeps no buffer.
void BM_SealStreamFreshResult(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  alternate(state, __func__, f, true, false, [&] {
    return timed([&] {
      tavik::sealfile::SealedBytes out = tavik::sealfile::seal_stream(key(), context(), f.plaintext);
      benchmark::DoNotOptimize(out.data());
    });
  });
}

// The whole plaintext into a fresh result, released (and wiped) inside the
// timed region: the caller pays for it too.
void BM_OpenStream(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  const std::vector<tavik::crypto::Key32> keys = {key()};
  alternate(state, __func__, f, false, true, [&] {
    return timed([&] {
      auto opened = tavik::sealfile::read_sealed_stream(keys, context(), f.stored);
      if (!opened) std::abort();
      benchmark::DoNotOptimize(opened->data());
    });
  });
}

// The first seal of a process: no block kept from an earlier run, so the
// result is a fresh mapping.
void BM_SealStreamFirstCall(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  alternate(
      state, __func__, f, [&] { return raw_into_fresh_mapping(f, true, false); },
      [&] {
        tavik::crypto::drop_kept_large_blocks();
        return timed([&] {
          tavik::sealfile::SealedBytes out = tavik::sealfile::seal_stream(key(), context(), f.plaintext);
          benchmark::DoNotOptimize(out.data());
        });
      });
}

// The first whole-stream open of a process, into a fresh mapping, released
// (and wiped) inside the timed region.
void BM_OpenStreamFirstCall(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  const std::vector<tavik::crypto::Key32> keys = {key()};
  alternate(
      state, __func__, f, [&] { return raw_into_fresh_mapping(f, false, true); },
      [&] {
        tavik::crypto::drop_kept_large_blocks();
        return timed([&] {
          auto opened = tavik::sealfile::read_sealed_stream(keys, context(), f.stored);
          if (!opened) std::abort();
          benchmark::DoNotOptimize(opened->data());
        });
      });
}

// The whole stream opened in the buffer it was read into: the copy stands
// for the file read and is not timed; opening and releasing (with its wipe)
// are.
void BM_OpenStreamInPlace(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  const std::vector<tavik::crypto::Key32> keys = {key()};
  alternate(state, __func__, f, false, true, [&] {
    tavik::crypto::SecretBytes buffer(f.stored.begin(), f.stored.end());
    return timed([&] {
      auto opened = tavik::sealfile::open_sealed_stream_in_place(keys, context(), std::move(buffer));
      if (!opened) std::abort();
      benchmark::DoNotOptimize(opened->data());
    });
  });
}

// The stream read by position, 64 KiB at a time into the caller's buffer,
// from the start to the end: what playback and the finalize steps do.
void BM_ReadStreamByPosition(benchmark::State& state) {
  Fixture& f = fixture(size_of(state));
  std::vector<std::uint8_t> buffer(64u << 10);
  alternate(state, __func__, f, false, false, [&] {
    return timed([&] {
      auto opened = tavik::sealfile::open_stream(f.stored, key(), context());
      if (!opened) std::abort();
      auto reader = tavik::sealfile::StreamReader::sealed_in_memory(f.stored, std::move(*opened));
      std::size_t total = 0;
      for (;;) {
        auto n = reader.read_full(buffer);
        if (!n || *n == 0) break;
        total += *n;
      }
      if (total != f.bytes) std::abort();
      benchmark::DoNotOptimize(buffer.data());
    });
  });
}

void sizes(benchmark::internal::Benchmark* b) { b->ArgName("bytes")->Unit(benchmark::kMillisecond); }

constexpr int RUNS = 3;

#define TAVIK_SEAL_BENCH(fn)                                                   \
  BENCHMARK(fn)->Apply(sizes)->Arg(LARGE)->Iterations(7)->Repetitions(RUNS)->DisplayAggregatesOnly(); \
  BENCHMARK(fn)->Apply(sizes)->Arg(TRACK)->Iterations(41)->Repetitions(RUNS)->DisplayAggregatesOnly()

TAVIK_SEAL_BENCH(BM_SealStream);
TAVIK_SEAL_BENCH(BM_SealStreamFreshResult);
TAVIK_SEAL_BENCH(BM_SealStreamFirstCall);
TAVIK_SEAL_BENCH(BM_OpenStream);
TAVIK_SEAL_BENCH(BM_OpenStreamFirstCall);
TAVIK_SEAL_BENCH(BM_OpenStreamInPlace);
TAVIK_SEAL_BENCH(BM_ReadStreamByPosition);

// Each case's median ratio over its runs, with the lowest and highest.
bool print_summary() {
  bool all_met = true;
  std::printf("\nof_anchor over %d runs (median [lowest, highest]); goal >= 0.90 in every case:\n", RUNS);
  for (const auto& [name, runs] : runs_by_case()) {
    const double mid = median(runs);
    const double low = *std::min_element(runs.begin(), runs.end());
    const double high = *std::max_element(runs.begin(), runs.end());
    const bool met = mid >= 0.9;
    all_met = all_met && met;
    std::printf("  %-58s %.3f [%.3f, %.3f] %s\n", name.c_str(), mid, low, high, met ? "met" : "NOT MET");
  }
  return all_met;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("allocator and process settings: the application's (glibc defaults; the benchmark sets nothing)\n");
  std::printf("OpenSSL loaded: %s\n", OpenSSL_version(OPENSSL_VERSION));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}
