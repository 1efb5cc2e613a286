// Seal and open throughput of the sealed stream over 256 MB, beside raw
// OpenSSL AES-256-GCM over the same bytes. Each stream benchmark times the
// raw cipher and the stream operation alternately, run by run, and reports
// its throughput as a fraction of the raw cipher's ("of_raw"): on a shared
// machine the load changes from one second to the next, and alternating
// puts both under the same load. The target is at least 0.9 on one core.
//
// Whole-stream opens also print "wipe_bound": the ratio an open that hands
// its plaintext to the caller can reach at best, since the plaintext is
// wiped when released (raw time / (raw time + wipe time), the wipe timed in
// the same runs).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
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

const tavik::sealfile::SealedBytes& stored() {
  static const tavik::sealfile::SealedBytes bytes = tavik::sealfile::seal_stream(key(), context(), plaintext());
  return bytes;
}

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

// The raw cipher's buffers, allocated and written once: raw sealing writes
// `sealed`, raw opening reads it and writes `opened`.
struct RawBuffers {
  std::vector<std::uint8_t> sealed = std::vector<std::uint8_t>(BYTES + 16);
  std::vector<std::uint8_t> opened = std::vector<std::uint8_t>(BYTES);
  RawBuffers() { raw_gcm(true, plaintext().data(), sealed.data(), sealed.data() + BYTES); }
};

RawBuffers& raw() {
  static RawBuffers buffers;
  return buffers;
}

void raw_seal() {
  raw_gcm(true, plaintext().data(), raw().sealed.data(), raw().sealed.data() + BYTES);
  benchmark::DoNotOptimize(raw().sealed.data());
}

void raw_open() {
  raw_gcm(false, raw().sealed.data(), raw().opened.data(), raw().sealed.data() + BYTES);
  benchmark::DoNotOptimize(raw().opened.data());
}

// A plaintext-sized secret buffer that stands for a released result: wiped
// in the runs of the whole-stream opens to time what their release costs.
tavik::crypto::SecretBytes& wipe_buffer() {
  static tavik::crypto::SecretBytes buffer(plaintext().begin(), plaintext().end());
  return buffer;
}

Clock::duration timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Clock::now() - start;
}

// Times of one benchmark's runs: the stream operation, the raw cipher and,
// for whole opens, a wipe of a plaintext's size.
struct Times {
  Clock::duration stream{};
  Clock::duration raw{};
  Clock::duration wipe{};

  // The stream's own rate (the benchmark's time covers all three parts).
  void report(benchmark::State& state) const {
    const double stream_s = std::chrono::duration<double>(this->stream).count();
    const double raw_s = std::chrono::duration<double>(this->raw).count();
    const double wipe_s = std::chrono::duration<double>(this->wipe).count();
    if (stream_s > 0) {
      state.counters["stream_GBps"] =
          static_cast<double>(BYTES) * static_cast<double>(state.iterations()) / stream_s / 1e9;
      state.counters["of_raw"] = raw_s / stream_s;
    }
    if (wipe_s > 0) state.counters["wipe_bound"] = raw_s / (raw_s + wipe_s);
  }
};

// Alternates the raw cipher and the stream operation run by run (and a wipe
// when `with_wipe`), timing each; `stream_run` gives the time of its own
// timed part.
void alternate(benchmark::State& state, const std::function<void()>& raw_run,
               const std::function<Clock::duration()>& stream_run, bool with_wipe) {
  Times times;
  for (auto _ : state) {
    times.raw += timed(raw_run);
    times.stream += stream_run();
    if (with_wipe) {
      times.wipe += timed([] {
        tavik::crypto::secure_zero(wipe_buffer().data(), wipe_buffer().size());
        benchmark::DoNotOptimize(wipe_buffer().data());
      });
    }
  }
  times.report(state);
}

void BM_RawGcmSeal(benchmark::State& state) {
  for (auto _ : state) raw_seal();
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
}

void BM_RawGcmOpen(benchmark::State& state) {
  for (auto _ : state) raw_open();
  state.SetBytesProcessed(static_cast<std::int64_t>(BYTES) * state.iterations());
}

// Sealing file after file into a buffer kept between them, as the raw
// cipher writes into one buffer.
void BM_SealStream(benchmark::State& state) {
  tavik::sealfile::SealedBytes out;
  tavik::sealfile::seal_stream_into(key(), context(), plaintext(), out);  // the kept buffer, faulted in once
  alternate(
      state, raw_seal,
      [&] {
        return timed([&] {
          tavik::sealfile::seal_stream_into(key(), context(), plaintext(), out);
          benchmark::DoNotOptimize(out.data());
        });
      },
      false);
}

// Sealing into a fresh result each time, released inside the timed region:
// what a caller pays that keeps no buffer.
void BM_SealStreamFreshResult(benchmark::State& state) {
  (void)tavik::sealfile::seal_stream(key(), context(), plaintext());  // untimed: see main
  alternate(
      state, raw_seal,
      [] {
        return timed([] {
          tavik::sealfile::SealedBytes out = tavik::sealfile::seal_stream(key(), context(), plaintext());
          benchmark::DoNotOptimize(out.data());
        });  // released inside the timed region: the caller pays for it too
      },
      false);
}

// The whole plaintext into a fresh result, released (and wiped) inside the
// timed region: the caller pays for it too.
void BM_OpenStream(benchmark::State& state) {
  const std::vector<tavik::crypto::Key32> keys = {key()};
  (void)tavik::sealfile::read_sealed_stream(keys, context(), stored());  // untimed: see main
  alternate(
      state, raw_open,
      [&] {
        return timed([&] {
          auto opened = tavik::sealfile::read_sealed_stream(keys, context(), stored());
          if (!opened) std::abort();
          benchmark::DoNotOptimize(opened->data());
        });
      },
      true);
}

// The whole stream opened in the buffer it was read into: the copy stands
// for the file read and is not timed; opening and releasing (with its wipe)
// are.
void BM_OpenStreamInPlace(benchmark::State& state) {
  const std::vector<tavik::crypto::Key32> keys = {key()};
  (void)tavik::sealfile::open_sealed_stream_in_place(keys, context(), {stored().begin(), stored().end()});  // untimed
  alternate(
      state, raw_open,
      [&] {
        tavik::crypto::SecretBytes buffer(stored().begin(), stored().end());
        return timed([&] {
          auto opened = tavik::sealfile::open_sealed_stream_in_place(keys, context(), std::move(buffer));
          if (!opened) std::abort();
          benchmark::DoNotOptimize(opened->data());
        });
      },
      true);
}

// The stream read by position, 64 KiB at a time into the caller's buffer,
// from the start to the end: what playback and the finalize steps do.
void BM_ReadStreamByPosition(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64u << 10);
  alternate(
      state, raw_open,
      [&] {
        return timed([&] {
          auto opened = tavik::sealfile::open_stream(stored(), key(), context());
          if (!opened) std::abort();
          auto reader = tavik::sealfile::StreamReader::sealed_in_memory(stored(), std::move(*opened));
          std::size_t total = 0;
          for (;;) {
            auto n = reader.read_full(buffer);
            if (!n || *n == 0) break;
            total += *n;
          }
          if (total != BYTES) std::abort();
          benchmark::DoNotOptimize(buffer.data());
        });
      },
      false);
}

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
  // kernel, so each run measures sealing rather than fresh page faults: on
  // this kind of virtual machine a fault costs tens of microseconds, and
  // faulting in 256 MB takes seconds. Each benchmark that allocates its
  // result makes one untimed call first, so the heap holds pages of the
  // result's size; the raw cipher writes into buffers written once before.
  // The stream functions still allocate (and wipe on release) their results
  // on every timed run, which is part of what they cost.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Made once, outside every timed run.
  (void)plaintext();
  (void)stored();
  (void)raw();
  (void)wipe_buffer();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
