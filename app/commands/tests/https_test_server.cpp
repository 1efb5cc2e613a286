/*
 * Runs a small HTTPS server on the loopback address inside the test process. The constructor makes
 * a self-signed certificate, writes it out as a PEM file for the client to trust, and starts one
 * thread that takes connections one after another. For each, the server reads one request, logs
 * it, asks the route callback for an answer and closes the connection. The log is shared with the
 * test thread under m_mutex, and m_stop tells the server thread to end.
 */
#include "https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace tavik::commands::testing {

// Owns the OpenSSL objects. Their free functions accept null, so a constructor that throws halfway
// still releases what it had made.
struct HttpsTestServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  SSL_CTX* context = nullptr;
  ~Tls() {
    SSL_CTX_free(context);
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// A self-signed certificate for the address 127.0.0.1, valid for a day.
void make_certificate(EVP_PKEY*& key, X509*& certificate) {
  // Written straight into the caller's fields, so the key has an owner before any later check can
  // throw.
  key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key");
  certificate = X509_new();
  check(certificate != nullptr, "certificate");
  // Versions count from zero, so 2 means version 3, which extensions need.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Starting a minute in the past keeps a slightly slow clock from rejecting the certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed.
  X509_set_issuer_name(certificate, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, and the CA flag lets the
  // certificate act as its own trust root.
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers everything set above.
  check(X509_sign(certificate, key, EVP_sha256()) > 0, "signature");
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder, Route route)
    : m_route(std::move(route)), m_certificate(folder / "server-cert.pem"), m_tls(std::make_unique<Tls>()) {
  // A client that gave up closes its end while the answer is written; the
  // write must fail, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  make_certificate(m_tls->key, m_tls->certificate);
  FILE* pem = std::fopen(m_certificate.c_str(), "w");
  check(pem != nullptr, "certificate file");
  PEM_write_X509(pem, m_tls->certificate);
  std::fclose(pem);

  m_tls->context = SSL_CTX_new(TLS_server_method());
  check(m_tls->context != nullptr, "context");
  check(SSL_CTX_use_certificate(m_tls->context, m_tls->certificate) == 1, "use certificate");
  check(SSL_CTX_use_PrivateKey(m_tls->context, m_tls->key) == 1, "use key");

  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(m_listener >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the system picks a free one, which getsockname reads back below.
  // Servers in parallel tests do not collide.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(m_listener, 16) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  // Started last, since serve() uses the listener and the TLS context. The socket already listens,
  // so a client can connect as soon as the constructor returns.
  m_thread = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
  m_stop.store(true);
  // The thread must be gone before the listener is closed, or it could poll a descriptor that no
  // longer belongs to it.
  m_thread.join();
  ::close(m_listener);
}

std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> HttpsTestServer::requests() const {
  // Returns a copy, so the caller can look through it while the server adds more.
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void HttpsTestServer::serve() {
  while (!m_stop.load()) {
    pollfd waiting{m_listener, POLLIN, 0};
    // The 50 ms timeout brings an idle thread back to check m_stop.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void HttpsTestServer::answer(int client) {
  SSL* ssl = SSL_new(m_tls->context);
  SSL_set_fd(ssl, client);
  // A failed handshake, such as a client that rejects the certificate, leaves no entry in the
  // request log.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the headers; a request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int read = SSL_read(ssl, buffer, sizeof buffer);
    if (read <= 0) break;
    request.append(buffer, static_cast<std::size_t>(read));
  }
  const std::size_t first_space = request.find(' ');
  const std::size_t second_space = request.find(' ', first_space + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the two characters from 4,
  // "/a".
  const std::string path =
      first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
  std::string agent;
  if (const std::size_t at = request.find("User-Agent: "); at != std::string::npos) {
    // 12 is the length of "User-Agent: ".
    agent = request.substr(at + 12, request.find("\r\n", at) - at - 12);
  }
  {
    std::lock_guard lock(m_mutex);
    // Logged as method, path and agent before the delay, so a request shows up even if its client
    // gives up waiting. The lock is released before the route runs.
    m_requests.push_back(request.substr(0, second_space) + " " + agent);
  }
  const HttpsAnswer reply = m_route(path);
  const auto until = std::chrono::steady_clock::now() + reply.delay;
  // Waits in short steps so that a long delay does not hold up the destructor.
  while (!m_stop.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
  SSL_write(ssl, text.data(), static_cast<int>(text.size()));
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace tavik::commands::testing
