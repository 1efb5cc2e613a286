#pragma once
// A running sync server in a temporary profile, and a phone that talks to
// it the way a real one does: TLS on loopback with its own self-signed
// client certificate, HTTP/1.1, every request signed with its Ed25519 key
// and a fresh nonce, every signed answer checked against the desktop's key.
// Deadlines are shortened so the stall cases end quickly; the statuses are
// what the running app answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inbox_fixture.h"
#include "link_fixture.h"
#include "phone_side.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/pairing/pairing_handshake.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Whether a captured log line contains the text.
inline bool logged(const testing::CapturedLog& log, std::string_view text) {
  for (const auto& record : log.records()) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// A phone's lasting identity with a real TLS client certificate.
struct TlsPhone {
  DeviceIdBytes device = crypto::random_array<16>();
  SigningKey key = new_signing_key();
  crypto::SecretBytes tls_key = crypto::generate_p256_pkcs8().value();
  std::vector<std::uint8_t> cert =
      crypto::self_signed_certificate(tls_key, {.common_name = "phone", .dns_name = "phone.local",
                                                .not_before_unix = 1'600'000'000, .not_after_unix = 4'000'000'000})
          .value();
  std::string platform = "android";

  std::string device_id() const { return device_id_hex(device); }

  PairedPhone paired() const {
    PairedPhone phone;
    phone.device_id = device_id();
    phone.name = "Pixel 9";
    phone.platform = platform;
    phone.ed25519_pub_b64 = base::base64_encode(key.public_key);
    phone.tls_cert_der_b64 = base::base64_encode(cert);
    phone.paired_at_unix = 1'700'000'000;
    return phone;
  }

  std::string sign(std::string_view method, std::string_view path, std::string_view nonce,
                   std::string_view body) const {
    const std::string text = request_signing_text(method, path, device_id(), nonce, crypto::as_bytes(body));
    return sign_b64(key, crypto::as_bytes(text));
  }
};

struct Answer {
  int status = 0;
  std::string body;
  std::optional<std::string> signature;
  // False when the answer says the server closes the connection.
  bool keep_alive = true;
};

// One TLS connection to the server (blocking calls; a 20-second wait for
// an answer keeps a broken server from hanging the test).
class PhoneConnection {
 public:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

  // `phone` null: no client certificate. `host` "127.0.0.1" or "::1".
  // `source`: the local address to connect from (every 127.x address
  // reaches a loopback server); empty: the system's choice.
  PhoneConnection(std::uint16_t port, const TlsPhone* phone, const std::string& host = "127.0.0.1",
                  int max_tls = TLS1_3_VERSION, const std::string& source = {})
      : m_tls(asio::ssl::context::tls_client) {
    SSL_CTX_set_max_proto_version(m_tls.native_handle(), max_tls);
    m_tls.set_verify_mode(asio::ssl::verify_none);
    if (phone != nullptr) {
      m_tls.use_certificate(asio::buffer(phone->cert), asio::ssl::context::asn1);
      const std::vector<std::uint8_t> key(phone->tls_key.begin(), phone->tls_key.end());
      m_tls.use_private_key(asio::buffer(key), asio::ssl::context::asn1);
    }
    m_stream = std::make_unique<Stream>(m_io, m_tls);
    boost::system::error_code error;
    if (!source.empty()) {
      const auto from = asio::ip::make_address(source);
      m_stream->lowest_layer().open(from.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
      if (!error) m_stream->lowest_layer().bind({from, 0}, error);
    }
    if (!error) m_stream->lowest_layer().connect({asio::ip::make_address(host), port}, error);
    m_connected = !error;
    timeval timeout{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(m_stream->lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    ::setsockopt(m_stream->lowest_layer().native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  bool handshake(SSL_SESSION* resume = nullptr) {
    if (!m_connected) return false;
    if (resume != nullptr) SSL_set_session(m_stream->native_handle(), resume);
    boost::system::error_code error;
    m_stream->handshake(asio::ssl::stream_base::client, error);
    return !error;
  }

  void send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(*m_stream, asio::buffer(bytes.data(), bytes.size()), error);
  }

  // The next answer; none when the server closed the connection instead,
  // or sent nothing for 20 seconds.
  std::optional<Answer> receive() {
    // Asio's blocking read waits on its own past the socket's time-out.
    if (m_buffer.size() == 0 && SSL_pending(m_stream->native_handle()) == 0) {
      pollfd ready{.fd = m_stream->lowest_layer().native_handle(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 20'000) != 1) return std::nullopt;
    }
    http::response<http::string_body> response;
    boost::system::error_code error;
    http::read(*m_stream, m_buffer, response, error);
    if (error) return std::nullopt;
    Answer answer{.status = static_cast<int>(response.result_int()),
                  .body = response.body(),
                  .signature = {},
                  .keep_alive = response.keep_alive()};
    if (auto field = response.find("X-Tavik-Signature"); field != response.end()) {
      answer.signature = std::string(field->value());
    }
    return answer;
  }

  // True when the server ended the connection (nothing more arrives).
  bool closed_by_server() {
    char byte = 0;
    boost::system::error_code error;
    const std::size_t read = m_stream->read_some(asio::buffer(&byte, 1), error);
    return read == 0 && error;
  }

  // True when the server ends the connection within `limit` and sends
  // nothing more; false when it stays open that long or sends more.
  bool closed_within(std::chrono::milliseconds limit) {
    if (m_buffer.size() > 0 || SSL_pending(m_stream->native_handle()) > 0) return false;
    pollfd ready{.fd = m_stream->lowest_layer().native_handle(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    return closed_by_server();
  }

  Stream& stream() { return *m_stream; }

 private:
  asio::io_context m_io;
  asio::ssl::context m_tls;
  std::unique_ptr<Stream> m_stream;
  boost::beast::flat_buffer m_buffer;
  bool m_connected = false;
};

// A request as bytes: the method, target, headers and body.
inline std::string raw_request(std::string_view method, std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body, bool close = false) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: desk\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) text += "Connection: close\r\n";
  return text + "\r\n" + std::string(body);
}

// Sends a request's head, then after `delay` its body, as a phone whose
// HTTP stack writes them apart, or whose link is slow, does.
inline void send_apart(PhoneConnection& connection, std::string_view request, std::chrono::milliseconds delay) {
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  connection.send(request.substr(0, head_end));
  std::this_thread::sleep_for(delay);
  connection.send(request.substr(head_end));
}

// The pairing half of a phone that connects with `phone`'s identity.
inline PhoneSide phone_side_of(const TlsPhone& phone) {
  PhoneSide side;
  side.device = phone.device;
  side.seed = phone.key.seed;
  side.ed25519_pub = phone.key.public_key;
  side.cert = phone.cert;
  return side;
}

// The source addresses of hostile clients: `each` connections from each of
// `addresses` loopback addresses, `prefix` followed by first, first + 1, ...
inline std::vector<std::string> loopback_sources(std::string_view prefix, int first, int addresses, int each) {
  std::vector<std::string> list;
  for (int address = 0; address < addresses; ++address) {
    for (int i = 0; i < each; ++i) list.push_back(std::string(prefix) + std::to_string(first + address));
  }
  return list;
}

inline std::string fresh_nonce() { return base::base64_encode(crypto::random_array<16>()); }

// The headers of a signed request (path as signed; the target may differ).
inline std::vector<std::pair<std::string, std::string>> signed_headers(const TlsPhone& phone, std::string_view method,
                                                                       std::string_view path, std::string_view body,
                                                                       const std::string& nonce) {
  return {{"X-Tavik-Device", phone.device_id()},
          {"X-Tavik-Nonce", nonce},
          {"X-Tavik-Signature", phone.sign(method, path, nonce, body)}};
}

class SyncServerFixture : public LinkFixture {
 protected:
  SyncServerFixture() {
    sealfile::reset_key_store_for_tests();
    const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
    sealfile::add_content_key(pair.private_key);
    sealfile::set_content_public_key(pair.public_key);
    m_services.profile = profile();
    m_services.vault = m_vault.get();
    m_services.pairing = &m_pairing;
    m_services.clock = &m_clock;
    m_services.port = 0;
    m_services.routes.sessions_folder = profile() / "sessions";
    std::filesystem::create_directories(m_services.routes.sessions_folder);
    m_services.emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(m_events_mutex);
      m_events.emplace_back(std::string(event), std::move(payload));
      return {};
    };
    m_services.limits.handshake_deadline = std::chrono::milliseconds(300);
    m_services.limits.header_deadline = std::chrono::milliseconds(2000);
    m_services.limits.body_idle_deadline = std::chrono::milliseconds(300);
    m_services.limits.pairing_body_deadline = std::chrono::milliseconds(600);
    m_services.limits.budget_wait = std::chrono::milliseconds(100);
  }
  ~SyncServerFixture() override {
    m_server.reset();
    sealfile::reset_key_store_for_tests();
  }

  // Starts the server (after any change to m_services).
  SyncServeState start() {
    m_server = std::make_unique<SyncServerHandle>(m_services);
    return m_server->reconcile();
  }
  std::uint16_t port() const { return m_server->listening_port().value_or(0); }

  void pair(const TlsPhone& phone) {
    auto identity = load_sync_identity(profile(), vault()).value();
    identity.paired.push_back(phone.paired());
    ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  }
  void unpair_all() {
    auto identity = load_sync_identity(profile(), vault()).value();
    identity.paired.clear();
    ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  }
  crypto::Ed25519PublicKey desktop_key() {
    return signing_key(load_sync_identity(profile(), vault()).value()).value().public_key;
  }

  // Whether the answer's signature is the desktop's over status, path,
  // nonce and body.
  bool signed_by_desktop(const Answer& answer, std::string_view path, std::string_view nonce) {
    if (!answer.signature) return false;
    auto signature = base::base64_decode(*answer.signature);
    if (!signature || signature->size() != 64) return false;
    const std::string text = response_signing_text(static_cast<std::uint16_t>(answer.status), path, nonce,
                                                   crypto::as_bytes(answer.body));
    const auto key = desktop_key();
    return crypto::ed25519_verify(key, crypto::as_bytes(text), std::span<const std::uint8_t, 64>(signature->data(), 64));
  }

  // A signed request on a new connection; the answer or none.
  std::optional<Answer> ask(const TlsPhone& phone, std::string_view method, std::string_view path,
                            std::string_view body, const std::vector<std::pair<std::string, std::string>>& extra = {},
                            std::string nonce = fresh_nonce()) {
    PhoneConnection connection(port(), &phone);
    if (!connection.handshake()) return std::nullopt;
    auto headers = signed_headers(phone, method, path, body, nonce);
    headers.insert(headers.end(), extra.begin(), extra.end());
    connection.send(raw_request(method, path, headers, body));
    auto answer = connection.receive();
    m_last_nonce = nonce;
    return answer;
  }

  // The phone's signed hellos, each on a new connection and `between` apart:
  // how many of `count` were answered with 200.
  int hellos_answered(const TlsPhone& phone, int count, std::chrono::milliseconds between) {
    const std::string body = R"({"v":5,"device_id":")" + phone.device_id() + R"("})";
    int answered = 0;
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(between);
      const auto answer = ask(phone, "POST", "/hello", body);
      if (answer && answer->status == 200) ++answered;
    }
    return answered;
  }

  // A new phone's pairing start with the window's `code`, on a new
  // connection from an address of its own, its body `delay` after its
  // head: whether it was answered 200.
  bool new_phone_pairing_started(const PairingCode& code, std::chrono::milliseconds delay) {
    const TlsPhone newcomer;
    const PhoneSide side = phone_side_of(newcomer);
    PhoneConnection connection(port(), &newcomer, "127.0.0.1", TLS1_3_VERSION, "127.0.1.1");
    if (!connection.handshake()) return false;
    send_apart(connection, raw_request("POST", "/pair/start", {}, start_body(side.start(code).request)), delay);
    const auto answer = connection.receive();
    return answer && answer->status == 200;
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }
  void clear_events() {
    std::lock_guard lock(m_events_mutex);
    m_events.clear();
  }

  ManualSyncClock m_clock{1'800'000'000};
  PairingState m_pairing;
  SyncServerServices m_services;
  std::unique_ptr<SyncServerHandle> m_server;
  std::mutex m_events_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
  std::string m_last_nonce;
};

}  // namespace tavik::sync::test
