// A generated model file (1 GiB unless TAVIK_BENCH_DOWNLOAD_MIB says
// otherwise) fetched from a loopback TLS host through download_model_file,
// beside the anchor: a bare libcurl transfer of the same file into a file,
// then its SHA-256 read back. Both are verified the same way, so the ratio
// is what the download's own work costs. Goal: at most 1.10.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>

#include "provider_peer.h"
#include "tavik/providers_http/model_download.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  tavik::testing::ProviderPeer peer{tavik::testing::PeerTransport::Tls};
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavik-bench-download";
  std::uint64_t size = 0;
  std::string digest;

  Fixture() {
    const char* mib = std::getenv("TAVIK_BENCH_DOWNLOAD_MIB");
    size = std::uint64_t(mib != nullptr ? std::atoi(mib) : 1024) << 20;
    std::string body(size, '\0');
    std::mt19937_64 engine(11);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t word = engine();
      std::memcpy(body.data() + i, &word, 8);
    }
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.bin";
    {
      std::FILE* out = std::fopen(source.c_str(), "wb");
      std::fwrite(body.data(), 1, body.size(), out);
      std::fclose(out);
    }
    digest = *tavik::providers_http::sha256_file(source);
    std::filesystem::remove(source);
    tavik::testing::PeerReply reply;
    reply.body = std::move(body);
    peer.answer("/model.bin", std::move(reply));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::string url() const { return peer.origin() + "/model.bin"; }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double best_download = 1e300;
double best_anchor = 1e300;

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_DownloadModelFile(benchmark::State& state) {
  Fixture& f = fixture();
  tavik::providers_http::DownloadTransport transport;
  transport.ca_file = f.peer.ca_file();
  for (auto _ : state) {
    const auto started = Clock::now();
    auto done = tavik::providers_http::download_model_file(f.url(), f.dir / "model.bin.part", f.dir / "model.bin",
                                                           f.size, f.digest, {}, transport);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!done) state.SkipWithError(done.error().to_string().c_str());
    best_download = std::min(best_download, seconds);
    std::filesystem::remove(f.dir / "model.bin");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_BareCurlPlusSha256(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto started = Clock::now();
    const auto path = f.dir / "anchor.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, f.url().c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, f.peer.ca_file().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(out);
    auto digest = tavik::providers_http::sha256_file(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (code != CURLE_OK || !digest || *digest != f.digest) state.SkipWithError("anchor transfer failed");
    best_anchor = std::min(best_anchor, seconds);
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

BENCHMARK(BM_BareCurlPlusSha256)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadModelFile)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (best_anchor < 1e300 && best_download < 1e300) {
    std::printf("download_model_file / (bare libcurl + sha256), best of 3: %.3f (goal: at most 1.10)\n",
                best_download / best_anchor);
  }
  return 0;
}
