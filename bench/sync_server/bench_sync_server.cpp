// A phone's upload of a 200 MB session (25 audio chunk files of 8 MB, one
// signed PUT each on one kept-alive connection) over loopback TLS into the
// sync server's sealed inbox, beside the anchor measured in the same run:
// a bare Boost.Beast TLS server on loopback that reads the same requests
// whole into memory and answers 200. Both are fed by the same client with
// requests signed before the clock starts. The goal is a throughput of at
// least 0.8 times the anchor's.
//
// Each side runs TAVIK_BENCH_SYNC_REPS times (default 5), alternating; the
// figures are the medians. The profile lives in the temporary folder
// (TMPDIR), on disk as a user's would.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace {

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
  return 5;
}

struct Phone {
  std::array<std::uint8_t, 16> device = crypto::random_array<16>();
  sync::SigningKey key = [] {
    sync::SigningKey made{.seed = crypto::random_secret<32>(), .public_key = {}};
    made.public_key = crypto::ed25519_public_key(made.seed);
    return made;
  }();
  crypto::SecretBytes tls_key = crypto::generate_p256_pkcs8().value();
  std::vector<std::uint8_t> cert =
      crypto::self_signed_certificate(tls_key, {.common_name = "phone", .dns_name = "phone.local",
                                                .not_before_unix = 1'600'000'000, .not_after_unix = 4'000'000'000})
          .value();
  std::string device_id() const { return sync::device_id_hex(device); }
};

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
    chunk.digest = sync::content_digest(crypto::as_bytes(chunk.bytes));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The request heads of one upload, each signed with a fresh nonce (the
// server refuses a nonce it has seen).
std::vector<std::string> signed_heads(const Phone& phone, const std::vector<Chunk>& chunks) {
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

// Sends every request on one TLS connection and reads each answer; the
// seconds it took, or a negative number when an answer was not 200.
double upload(std::uint16_t port, const Phone& phone, const std::vector<Chunk>& chunks,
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

// The anchor: TLS on loopback, each request read whole into memory and
// answered 200, nothing else.
class BareServer {
 public:
  BareServer() : m_tls(asio::ssl::context::tls_server) {
    const crypto::SecretBytes key = crypto::generate_p256_pkcs8().value();
    const auto cert = crypto::self_signed_certificate(key, {.common_name = "desk", .dns_name = "desk.local",
                                                            .not_before_unix = 1'600'000'000,
                                                            .not_after_unix = 4'000'000'000})
                          .value();
    m_tls.use_certificate(asio::buffer(cert), asio::ssl::context::asn1);
    const std::vector<std::uint8_t> der(key.begin(), key.end());
    m_tls.use_private_key(asio::buffer(der), asio::ssl::context::asn1);
    m_acceptor.open(tcp::v4());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    m_thread = std::thread([this] { serve(); });
  }
  ~BareServer() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_thread.join();
  }
  std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
  // Accepts `connections` connections, one after the other.
  void expect(int connections) { m_connections = connections; }

 private:
  void serve() {
    for (int served = 0; served < m_connections; ++served) {
      boost::system::error_code error;
      tcp::socket socket(m_io);
      m_acceptor.accept(socket, error);
      if (error) return;
      asio::ssl::stream<tcp::socket> stream(std::move(socket), m_tls);
      stream.handshake(asio::ssl::stream_base::server, error);
      beast::flat_buffer buffer;
      while (!error) {
        http::request_parser<http::vector_body<std::uint8_t>> parser;
        parser.body_limit(std::uint64_t{1} << 30);
        http::read(stream, buffer, parser, error);
        if (error) break;
        http::response<http::string_body> answer(http::status::ok, 11);
        answer.keep_alive(parser.get().keep_alive());
        answer.prepare_payload();
        http::write(stream, answer, error);
      }
    }
  }

  asio::io_context m_io;
  asio::ssl::context m_tls;
  tcp::acceptor m_acceptor{m_io};
  int m_connections = 0;
  std::thread m_thread;
};

// Keeps a result alive so the work that made it is not optimised away.
void benchmark_keep(std::size_t value) {
  static volatile std::size_t sink = 0;
  sink = sink + value;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
  testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap_kdf(vault::KdfParams{8192, 1, 1});
  vault::VaultState vault_state;
  if (!vault::create_vault(profile.path(), "a passphrase for the benchmark only", vault_state)) {
    std::fputs("the vault could not be made\n", stderr);
    return 1;
  }
  const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
  sealfile::add_content_key(pair.private_key);
  sealfile::set_content_public_key(pair.public_key);

  const Phone phone;
  auto identity = sync::load_sync_identity(profile.path(), vault_state);
  if (!identity) {
    std::fputs("no sync identity\n", stderr);
    return 1;
  }
  sync::PairedPhone paired;
  paired.device_id = phone.device_id();
  paired.name = "Pixel 9";
  paired.platform = "android";
  paired.ed25519_pub_b64 = base::base64_encode(phone.key.public_key);
  paired.tls_cert_der_b64 = base::base64_encode(phone.cert);
  paired.paired_at_unix = 1'700'000'000;
  identity->paired.push_back(paired);
  if (!sync::save_sync_identity(profile.path(), vault_state, *identity)) {
    std::fputs("the identity could not be saved\n", stderr);
    return 1;
  }

  sync::PairingState pairing;
  sync::SyncServerServices services;
  services.profile = profile.path();
  services.vault = &vault_state;
  services.pairing = &pairing;
  services.port = 0;
  services.routes.sessions_folder = profile.path() / "sessions";
  std::filesystem::create_directories(services.routes.sessions_folder);
  services.emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
  sync::SyncServerHandle server(services);
  if (!server.reconcile().listening) {
    std::fputs("the sync server does not listen\n", stderr);
    return 1;
  }
  const std::uint16_t sync_port = *server.listening_port();

  std::fprintf(stderr, "making %zu chunks of %zu bytes ...\n", CHUNKS, CHUNK_BYTES);
  const std::vector<Chunk> chunks = make_chunks();
  const double megabytes = static_cast<double>(CHUNKS * CHUNK_BYTES) / 1e6;
  const std::filesystem::path staged =
      sync::staged_sessions_dir(sync::inbox_root(profile.path()), phone.device_id()) / std::string(SESSION);

  const int reps = repetitions();
  BareServer anchor;
  anchor.expect(reps);
  std::vector<double> anchor_seconds;
  std::vector<double> server_seconds;
  for (int rep = 0; rep < reps; ++rep) {
    const auto anchor_heads = signed_heads(phone, chunks);
    const double bare = upload(anchor.port(), phone, chunks, anchor_heads);
    const auto heads = signed_heads(phone, chunks);
    const double synced = upload(sync_port, phone, chunks, heads);
    if (bare < 0 || synced < 0) return 1;
    anchor_seconds.push_back(bare);
    server_seconds.push_back(synced);
    std::printf("rep %d: anchor %.3f s (%.0f MB/s), sync server %.3f s (%.0f MB/s)\n", rep + 1, bare,
                megabytes / bare, synced, megabytes / synced);
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
  }
  // The server's own work on the same bytes, without the network.
  std::vector<double> digest_seconds;
  std::vector<double> store_seconds;
  const std::filesystem::path root = sync::inbox_root(profile.path());
  for (int rep = 0; rep < reps; ++rep) {
    auto started = Clock::now();
    for (const Chunk& chunk : chunks) {
      benchmark_keep(sync::content_digest(crypto::as_bytes(chunk.bytes)).size());
    }
    digest_seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    started = Clock::now();
    for (const Chunk& chunk : chunks) {
      if (!sync::store_inbox_session_file(root, phone.device_id(), SESSION, chunk.name, chunk.digest,
                                          crypto::as_bytes(chunk.bytes))) {
        std::fputs("the inbox store failed\n", stderr);
        return 1;
      }
    }
    store_seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
  }

  const double bare = median(anchor_seconds);
  const double synced = median(server_seconds);
  std::printf("PUT of a %.0f MB session in %zu chunk files over loopback TLS, median of %d:\n", megabytes, CHUNKS,
              reps);
  std::printf("  anchor (bare Beast TLS)     %.3f s  %.0f MB/s\n", bare, megabytes / bare);
  std::printf("  sync server, sealed inbox   %.3f s  %.0f MB/s\n", synced, megabytes / synced);
  std::printf("  of the server's own work on the same bytes:\n");
  std::printf("    the body's digest for the signature  %.3f s\n", median(digest_seconds));
  std::printf("    the inbox store (digest, seal, durable write)  %.3f s\n", median(store_seconds));
  std::printf("  ratio (sync server / anchor throughput) %.2f x; goal >= 0.80 x: %s\n", bare / synced,
              bare / synced >= 0.8 ? "met" : "not met");
  return 0;
}
