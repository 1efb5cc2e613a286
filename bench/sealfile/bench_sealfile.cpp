// Seal and open throughput of the sealed stream over 256 MB, beside raw
// OpenSSL AES-256-GCM over the same buffers in the same run. Each stream
// benchmark reports its throughput as a fraction of the raw cipher's
// ("of_raw"); the target is at least 0.9 on one core.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tavik/crypto/random.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/sealfile/stream_reader.h"

namespace {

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

constexpr std::size_t BYTES = 256u << 20;
constexpr std::string_view CONTEXT = "chunks/0001/mic.wav";

const std::vector<std::uint8_t>& plaintext() {
  static const std::vector<std::uint8_t> data = tavik::crypto::random_vector(BYTES);
  return data;
}

const tavik::crypto::Key32& key() {
  static const tavik::crypto::Key32 k = tavik::crypto::random_secret<32>();
  return k;
}

std::span<const std::uint8_t> context() {
  return {reinterpret_cast<const std::uint8_t*>(CONTEXT.data()), CONTEXT.size()};
}

// Bytes per second of the raw cipher, measured by the raw benchmarks.
double g_raw_seal_rate = 0;
double g_raw_open_rate = 0;

struct RateMeter {
  Clock::duration total{};
  std::int64_t runs = 0;
  double rate() const {
    const double seconds = std::chrono::duration<double>(total).count();
    return seconds > 0 ? static_cast<double>(BYTES) * static_cast<double>(runs) / seconds : 0;
  }
};

void raw_gcm(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::uint8_t* tag) {
  static const std::uint8_t nonce[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key().data(), nonce, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(BYTES)) != 1) {
    std::abort();
  }
  if (!encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
  const int ok = EVP_CipherFinal_ex(ctx, out + len, &len);
  if (encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) std::abort();
}

void BM_RawGcmSeal(benchmark::State& state) {
  std::vector<std::uint8_t> out(BYTES + 16);
  RateMeter meter;
  for (auto _ : state) {
    const auto start = Clock::now();
    raw_gcm(true, plaintext().data(), out.data(), out.data() + BYTES);
    benchmark::DoNotOptimize(out.data());
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  g_raw_seal_rate = meter.rate();
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
}

void BM_RawGcmOpen(benchmark::State& state) {
  std::vector<std::uint8_t> sealed(BYTES + 16);
  raw_gcm(true, plaintext().data(), sealed.data(), sealed.data() + BYTES);
  std::vector<std::uint8_t> out(BYTES);
  RateMeter meter;
  for (auto _ : state) {
    const auto start = Clock::now();
    raw_gcm(false, sealed.data(), out.data(), sealed.data() + BYTES);
    benchmark::DoNotOptimize(out.data());
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  g_raw_open_rate = meter.rate();
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
}

// Sealing file after file into a buffer kept between them, as the raw
// cipher above writes into one buffer.
void BM_SealStream(benchmark::State& state) {
  RateMeter meter;
  tavik::sealfile::SealedBytes stored;
  for (auto _ : state) {
    const auto start = Clock::now();
    tavik::sealfile::seal_stream_into(key(), context(), plaintext(), stored);
    benchmark::DoNotOptimize(stored.data());
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
  if (g_raw_seal_rate > 0) state.counters["of_raw"] = meter.rate() / g_raw_seal_rate;
}

// Sealing into a fresh result each time, released inside the timed
// region: what a caller pays that keeps no buffer (fresh pages included).
void BM_SealStreamFreshResult(benchmark::State& state) {
  RateMeter meter;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      tavik::sealfile::SealedBytes stored = tavik::sealfile::seal_stream(key(), context(), plaintext());
      benchmark::DoNotOptimize(stored.data());
    }  // released inside the timed region: the caller pays for it too
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
  if (g_raw_seal_rate > 0) state.counters["of_raw"] = meter.rate() / g_raw_seal_rate;
}

void BM_OpenStream(benchmark::State& state) {
  const tavik::sealfile::SealedBytes stored = tavik::sealfile::seal_stream(key(), context(), plaintext());
  const std::vector<tavik::crypto::Key32> keys = {key()};
  RateMeter meter;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto opened = tavik::sealfile::read_sealed_stream(keys, context(), stored);
      if (!opened) state.SkipWithError("the stream did not open");
      benchmark::DoNotOptimize(opened->data());
    }  // released (and wiped) inside the timed region: the caller pays for it too
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
  if (g_raw_open_rate > 0) state.counters["of_raw"] = meter.rate() / g_raw_open_rate;
}

// The whole stream opened in the buffer it was read into: the copy below
// stands for the file read and is not timed; opening and releasing (with
// its wipe) are.
void BM_OpenStreamInPlace(benchmark::State& state) {
  const tavik::sealfile::SealedBytes stored = tavik::sealfile::seal_stream(key(), context(), plaintext());
  const std::vector<tavik::crypto::Key32> keys = {key()};
  RateMeter meter;
  for (auto _ : state) {
    tavik::crypto::SecretBytes buffer(stored.begin(), stored.end());
    const auto start = Clock::now();
    {
      auto opened = tavik::sealfile::open_sealed_stream_in_place(keys, context(), std::move(buffer));
      if (!opened) state.SkipWithError("the stream did not open");
      benchmark::DoNotOptimize(opened->data());
    }
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
  if (g_raw_open_rate > 0) state.counters["of_raw"] = meter.rate() / g_raw_open_rate;
}

// The stream read by position, 64 KiB at a time into the caller's buffer,
// from the start to the end: what playback and the finalize steps do.
void BM_ReadStreamByPosition(benchmark::State& state) {
  const tavik::sealfile::SealedBytes stored = tavik::sealfile::seal_stream(key(), context(), plaintext());
  std::vector<std::uint8_t> buffer(64u << 10);
  RateMeter meter;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto opened = tavik::sealfile::open_stream(stored, key(), context());
      if (!opened) state.SkipWithError("the stream did not open");
      auto reader = tavik::sealfile::StreamReader::sealed_in_memory(stored, std::move(*opened));
      std::size_t total = 0;
      for (;;) {
        auto n = reader.read_full(buffer);
        if (!n || *n == 0) break;
        total += *n;
      }
      if (total != BYTES) state.SkipWithError("the stream did not read whole");
      benchmark::DoNotOptimize(buffer.data());
    }
    meter.total += Clock::now() - start;
    ++meter.runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
  if (g_raw_open_rate > 0) state.counters["of_raw"] = meter.rate() / g_raw_open_rate;
}

// Raw first: the stream benchmarks divide by the rates they measure.
BENCHMARK(BM_RawGcmSeal)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SealStream)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SealStreamFreshResult)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_RawGcmOpen)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_OpenStream)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_OpenStreamInPlace)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ReadStreamByPosition)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed 256 MB buffers in the heap instead of returning them to the
  // kernel, so each run measures sealing rather than fresh page faults. The
  // raw cipher writes into buffers allocated once; the stream functions
  // allocate (and the reader wipes) their results on every run, which is
  // part of what they cost.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  (void)plaintext();  // generated once, outside every timed run
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
