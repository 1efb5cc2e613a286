// A generated model file (1 GiB unless TAVIK_BENCH_DOWNLOAD_MIB says
// otherwise) fetched from a loopback TLS host through download_model_file,
// beside the anchor measured in the same run: a bare libcurl transfer of
// the same file into a file, each block hashed with SHA-256 as it arrives,
// the digest checked at the end. Both verify the same pin, so the ratio is
// what the download's own work costs. Goal: at most 1.10.
//
// The two run TAVIK_BENCH_DOWNLOAD_REPS rounds (default 6), alternating
// which goes first; the figures are the medians. The files live in the temporary folder
// (TMPDIR), on disk.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "provider_peer.h"
#include "tavik/crypto/hash.h"
#include "tavik/providers_http/model_download.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

using Clock = std::chrono::steady_clock;

int repetitions() {
  if (const char* text = std::getenv("TAVIK_BENCH_DOWNLOAD_REPS")) return std::max(1, std::atoi(text));
  return 6;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Fixture {
  tavik::testing::ProviderPeer peer{tavik::testing::PeerTransport::Tls};
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavik-bench-download";
  std::uint64_t size = 0;
  // The pin, as the catalogue writes it, and the digest itself.
  std::string digest;
  tavik::crypto::Sha256Digest raw_digest{};

  Fixture() {
    const char* mib = std::getenv("TAVIK_BENCH_DOWNLOAD_MIB");
    size = std::uint64_t(mib != nullptr ? std::atoi(mib) : 1024) << 20;
    std::string body(size, '\0');
    std::mt19937_64 engine(11);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t word = engine();
      std::memcpy(body.data() + i, &word, 8);
    }
    raw_digest = tavik::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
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

struct AnchorFile {
  int fd = -1;
  tavik::crypto::Sha256 hash;
};

std::size_t hash_and_write(char* data, std::size_t size, std::size_t count, void* target) {
  auto* file = static_cast<AnchorFile*>(target);
  const std::size_t bytes = size * count;
  file->hash.update(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes));
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t written = ::write(file->fd, data + done, bytes - done);
    if (written <= 0) return 0;
    done += static_cast<std::size_t>(written);
  }
  return bytes;
}

// The anchor: libcurl's own transfer into a file, each piece hashed and
// written as it arrives.
bool bare_transfer(const Fixture& f) {
  const auto path = f.dir / "anchor.bin";
  AnchorFile file;
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, f.url().c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, f.peer.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &hash_and_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const bool closed = ::close(file.fd) == 0;
  std::filesystem::remove(path);
  return code == CURLE_OK && closed && file.hash.finish() == f.raw_digest;
}

bool model_download(const Fixture& f) {
  tavik::providers_http::DownloadTransport transport;
  transport.ca_file = f.peer.ca_file();
  // The queue reports progress; so does the benchmark.
  tavik::providers_http::DownloadOptions options;
  std::uint64_t reported = 0;
  options.progress = [&reported](std::uint64_t bytes, std::optional<std::uint64_t>) { reported = bytes; };
  auto done = tavik::providers_http::download_model_file(f.url(), f.dir / "model.bin.part", f.dir / "model.bin", f.size,
                                                         f.digest, options, transport);
  if (!done) std::fprintf(stderr, "download failed: %s\n", done.error().to_string().c_str());
  std::filesystem::remove(f.dir / "model.bin");
  return done && reported == f.size;
}

struct Took {
  double seconds = 0;
  double cpu = 0;
};

template <class Run>
Took timed(Run&& run) {
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  if (!run()) std::exit(1);
  return {.seconds = std::chrono::duration<double>(Clock::now() - started).count(), .cpu = cpu_seconds() - cpu_before};
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::fprintf(stderr, "making the model file ...\n");
  Fixture fixture;
  const double megabytes = static_cast<double>(fixture.size) / 1e6;
  std::vector<double> anchor_seconds;
  std::vector<double> download_seconds;
  for (int round = 1; round <= repetitions(); ++round) {
    // Each goes first every other round, so neither always inherits the
    // other's dirty pages and freed file.
    Took anchor;
    Took download;
    if (round % 2 == 1) {
      anchor = timed([&] { return bare_transfer(fixture); });
      download = timed([&] { return model_download(fixture); });
    } else {
      download = timed([&] { return model_download(fixture); });
      anchor = timed([&] { return bare_transfer(fixture); });
    }
    anchor_seconds.push_back(anchor.seconds);
    download_seconds.push_back(download.seconds);
    std::printf("round %d: bare libcurl + SHA-256 %.3f s (cpu %.2f s), download_model_file %.3f s (cpu %.2f s)\n",
                round, anchor.seconds, anchor.cpu, download.seconds, download.cpu);
    std::fflush(stdout);
  }
  const double anchor = median(anchor_seconds);
  const double download = median(download_seconds);
  std::printf("a %.0f MB model file over loopback TLS, median of %zu rounds:\n", megabytes, anchor_seconds.size());
  std::printf("  anchor: bare libcurl + SHA-256 as it arrives   %.3f s  %4.0f MB/s\n", anchor, megabytes / anchor);
  std::printf("  download_model_file                           %.3f s  %4.0f MB/s\n", download, megabytes / download);
  std::printf("  download / anchor %.3f; goal <= 1.10: %s\n", download / anchor, download / anchor <= 1.10 ? "met" : "not met");
  curl_global_cleanup();
  return 0;
}
