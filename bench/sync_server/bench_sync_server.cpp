// A phone's upload of a 200 MB session (25 audio chunk files of 8 MB, one
// signed PUT each on one kept-alive connection) over loopback TLS into the
// sync server's sealed inbox, beside two anchors measured in the same run
// (anchor_servers.h): a bare TLS server that reads each request whole into
// memory, and one that hashes, seals and durably writes each body in a
// plain loop. All three are fed by the same client with requests signed
// before the clock starts. Goals: the server's throughput at least 0.8
// times the bare anchor's and at least 0.9 times the sealing anchor's.
//
// The three run TAVIK_BENCH_SYNC_REPS rounds (default 7), one after the
// other, each round starting with the next; the figures are the medians,
// with the processor time of each side (every thread of this process:
// the phone's, the server's and its workers'). The profile lives in the temporary folder
// (TMPDIR), on disk as a user's would.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "anchor_servers.h"
#include "paired_profile.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/server/sync_server.h"
#include "bench_stats.h"

namespace {
using tavik::bench::median;

using namespace tavik;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNKS = 25;
constexpr std::size_t CHUNK_BYTES = 8'000'000;
constexpr std::string_view SESSION = "tavik-1700000000";

int repetitions() {
  if (const char* text = std::getenv("TAVIK_BENCH_SYNC_REPS")) return std::max(1, std::atoi(text));
  return 7;
}

struct Chunk {
  std::string name;
  std::string digest;
  std::string bytes;
};

std::vector<Chunk> make_chunks() {
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < CHUNKS; ++i) {
    Chunk chunk;
    chunk.name = fmt::format("chunks/{:04}/mic.m4a", i + 1);
    chunk.bytes.resize(CHUNK_BYTES);
    crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(chunk.bytes.data()), chunk.bytes.size()));
    // Random bytes behind the head of an MPEG-4 audio file, as a phone's
    // recorder writes.
    constexpr std::string_view FILE_TYPE("\0\0\0\x18" "ftypM4A ", 12);
    chunk.bytes.replace(0, FILE_TYPE.size(), FILE_TYPE);
    chunk.digest = sync::content_digest(crypto::as_bytes(chunk.bytes));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The request heads of one upload, each signed with a fresh nonce (the
// server refuses a nonce it has seen).
std::vector<std::string> signed_heads(const bench::BenchPhone& phone, const std::vector<Chunk>& chunks) {
  std::vector<std::string> heads;
  for (const Chunk& chunk : chunks) {
    const std::string path = "/file/" + chunk.digest;
    const std::string nonce = base::base64_encode(crypto::random_array<16>());
    const std::string text =
        sync::request_signing_text("PUT", path, phone.device_id(), nonce, crypto::as_bytes(chunk.bytes));
    heads.push_back(fmt::format(
        "PUT {} HTTP/1.1\r\nHost: desk\r\nX-Tavik-Device: {}\r\nX-Tavik-Nonce: {}\r\nX-Tavik-Signature: {}\r\n"
        "X-Tavik-Session: {}\r\nX-Tavik-File: {}\r\nContent-Length: {}\r\n\r\n",
        path, phone.device_id(), nonce, sync::sign_b64(phone.key, crypto::as_bytes(text)), SESSION, chunk.name,
        chunk.bytes.size()));
  }
  return heads;
}

struct Took {
  double seconds = -1;
  double cpu = 0;
};

// Sends every request on one TLS connection and reads each answer; the
// seconds it took, or a negative number when an answer was not 200.
double upload(std::uint16_t port, const bench::BenchPhone& phone, const std::vector<Chunk>& chunks,
              const std::vector<std::string>& heads) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  tls.use_certificate(asio::buffer(phone.cert), asio::ssl::context::asn1);
  const std::vector<std::uint8_t> key(phone.tls_key.begin(), phone.tls_key.end());
  tls.use_private_key(asio::buffer(key), asio::ssl::context::asn1);
  asio::ssl::stream<tcp::socket> stream(io, tls);
  const auto started = Clock::now();
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  stream.handshake(asio::ssl::stream_base::client);
  beast::flat_buffer buffer;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::array<asio::const_buffer, 2> request{asio::buffer(heads[i]), asio::buffer(chunks[i].bytes)};
    asio::write(stream, request);
    http::response<http::string_body> answer;
    http::read(stream, buffer, answer);
    if (answer.result_int() != 200) {
      std::fprintf(stderr, "%s answered %u\n", chunks[i].name.c_str(), answer.result_int());
      return -1;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  boost::system::error_code ignored;
  stream.lowest_layer().close(ignored);
  return seconds;
}

// The application's pool for blocking work, as the shell makes it: a few
// workers taking closures from one queue, so request work does not pay
// for a thread of its own.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this](std::stop_token stop) { run(stop); });
  }
  ~BlockingPool() {
    for (auto& worker : m_workers) worker.request_stop();
    m_wake.notify_all();
  }
  void spawn(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); })) return;
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
      task();
    }
  }

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::jthread> m_workers;
};

}  // namespace

int main() {
  bench::PairedProfile profile;
  const bench::BenchPhone& phone = profile.phone();
  BlockingPool pool(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  profile.services().spawn_blocking = [&pool](std::function<void()> task) { pool.spawn(std::move(task)); };
  sync::SyncServerHandle server(profile.services());
  if (!server.reconcile().listening) {
    std::fputs("the sync server does not listen\n", stderr);
    return 1;
  }
  const std::uint16_t sync_port = *server.listening_port();

  std::printf("OpenSSL loaded: %s; profile in %s\n", OpenSSL_version(OPENSSL_VERSION), profile.path().c_str());
  std::fprintf(stderr, "making %zu chunks of %zu bytes ...\n", CHUNKS, CHUNK_BYTES);
  const std::vector<Chunk> chunks = make_chunks();
  const double megabytes = static_cast<double>(CHUNKS * CHUNK_BYTES) / 1e6;
  const std::filesystem::path staged =
      sync::staged_sessions_dir(sync::inbox_root(profile.path()), phone.device_id()) / std::string(SESSION);

  const int reps = repetitions();
  const std::filesystem::path anchor_folder = profile.path() / "anchor";
  std::filesystem::create_directories(anchor_folder);
  bench::AnchorServer bare(bench::AnchorKind::Bare, anchor_folder, reps);
  bench::AnchorServer sealing(bench::AnchorKind::SealedWrite, anchor_folder, reps);
  const auto timed = [&](std::uint16_t port) {
    const auto heads = signed_heads(phone, chunks);
    const double cpu_before = bench::process_cpu_seconds();
    const double seconds = upload(port, phone, chunks, heads);
    if (seconds < 0) std::exit(1);
    return Took{.seconds = seconds, .cpu = bench::process_cpu_seconds() - cpu_before};
  };
  // Bare TLS, the sealing loop and the server; each round starts with the
  // next one, so none always follows another's writes to the disk.
  const std::array<std::uint16_t, 3> ports = {bare.port(), sealing.port(), sync_port};
  std::array<std::vector<double>, 3> seconds;
  for (int rep = 0; rep < reps; ++rep) {
    std::array<Took, 3> took;
    for (std::size_t turn = 0; turn < 3; ++turn) {
      const std::size_t side = (static_cast<std::size_t>(rep) + turn) % 3;
      took[side] = timed(ports[side]);
      seconds[side].push_back(took[side].seconds);
    }
    std::printf("round %d: bare TLS %.3f s (cpu %.2f s), TLS + hash + seal + write %.3f s (cpu %.2f s), "
                "sync server %.3f s (cpu %.2f s)\n",
                rep + 1, took[0].seconds, took[0].cpu, took[1].seconds, took[1].cpu, took[2].seconds, took[2].cpu);
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
  }

  const double bare_median = median(seconds[0]);
  const double sealing_median = median(seconds[1]);
  const double server_median = median(seconds[2]);
  const double of_bare = bare_median / server_median;
  const double of_sealing = sealing_median / server_median;
  std::printf("PUT of a %.0f MB session in %zu chunk files over loopback TLS, median of %d rounds:\n", megabytes,
              CHUNKS, reps);
  std::printf("  anchor: bare TLS                          %.3f s  %4.0f MB/s\n", bare_median,
              megabytes / bare_median);
  std::printf("  anchor: TLS + SHA-256 + AES-GCM + write   %.3f s  %4.0f MB/s\n", sealing_median,
              megabytes / sealing_median);
  std::printf("  sync server, sealed inbox                 %.3f s  %4.0f MB/s\n", server_median,
              megabytes / server_median);
  std::printf("  server / bare TLS throughput     %.2f x; goal >= 0.80 x: %s\n", of_bare,
              of_bare >= 0.8 ? "met" : "not met");
  std::printf("  server / sealing loop throughput %.2f x; goal >= 0.90 x: %s\n", of_sealing,
              of_sealing >= 0.9 ? "met" : "not met");
  return 0;
}
