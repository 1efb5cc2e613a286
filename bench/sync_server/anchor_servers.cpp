#include "anchor_servers.h"

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tavik/crypto/tls_certificate.h"

namespace tavik::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t BLOCK_BYTES = 1024 * 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "anchor: %s\n", what);
  std::abort();
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) fail("write");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Hashes, seals and writes one body of `length` bytes, `already` of which
// the head's read took in; then flushes the file and renames it into place.
void seal_and_write(asio::ssl::stream<tcp::socket>& stream, beast::flat_buffer& already, std::uint64_t length,
                    const std::filesystem::path& folder, boost::system::error_code& error) {
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  RAND_bytes(key.data(), key.size());
  RAND_bytes(nonce.data(), nonce.size());
  if (EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) != 1 ||
      EVP_EncryptInit_ex(seal, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    fail("crypto set-up");
  }
  const std::filesystem::path temp = folder / "anchor.bin.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open");
  std::array<std::uint8_t, 81> header{};
  RAND_bytes(header.data(), header.size());
  write_all(fd, header.data(), header.size());

  std::vector<std::uint8_t> plain(BLOCK_BYTES);
  std::vector<std::uint8_t> sealed(BLOCK_BYTES);
  std::uint64_t left = length;
  while (left > 0 && !error) {
    std::size_t got = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, BLOCK_BYTES));
    if (already.size() > 0) {
      got = asio::buffer_copy(asio::buffer(plain.data(), wanted), already.data());
      already.consume(got);
    }
    if (got < wanted) got += asio::read(stream, asio::buffer(plain.data() + got, wanted - got), error);
    int out = 0;
    if (EVP_DigestUpdate(hash, plain.data(), got) != 1 ||
        EVP_EncryptUpdate(seal, sealed.data(), &out, plain.data(), static_cast<int>(got)) != 1) {
      fail("crypto");
    }
    write_all(fd, sealed.data(), static_cast<std::size_t>(out));
    left -= got;
  }
  std::array<std::uint8_t, 32> digest{};
  std::array<std::uint8_t, 16> tag{};
  int out = 0;
  if (EVP_DigestFinal_ex(hash, digest.data(), nullptr) != 1 || EVP_EncryptFinal_ex(seal, sealed.data(), &out) != 1 ||
      EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    fail("crypto finish");
  }
  EVP_MD_CTX_free(hash);
  EVP_CIPHER_CTX_free(seal);
  write_all(fd, tag.data(), tag.size());
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("fsync");
  std::filesystem::rename(temp, folder / "anchor.bin");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fail("folder fsync");
  ::close(dir);
}

}  // namespace

struct AnchorServer::Impl {
  Impl(AnchorKind kind, std::filesystem::path folder, int connections)
      : kind(kind), folder(std::move(folder)), connections(connections), tls(asio::ssl::context::tls_server) {
    const crypto::SecretBytes key = crypto::generate_p256_pkcs8().value();
    const auto cert = crypto::self_signed_certificate(key, {.common_name = "desk", .dns_name = "desk.local",
                                                            .not_before_unix = 1'600'000'000,
                                                            .not_after_unix = 4'000'000'000})
                          .value();
    tls.use_certificate(asio::buffer(cert), asio::ssl::context::asn1);
    const std::vector<std::uint8_t> der(key.begin(), key.end());
    tls.use_private_key(asio::buffer(der), asio::ssl::context::asn1);
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    thread = std::thread([this] { serve(); });
  }

  void serve() {
    for (int served = 0; served < connections; ++served) {
      boost::system::error_code error;
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) return;
      asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
      stream.handshake(asio::ssl::stream_base::server, error);
      beast::flat_buffer buffer;
      while (!error) {
        bool keep_alive = false;
        if (kind == AnchorKind::Bare) {
          http::request_parser<http::vector_body<std::uint8_t>> parser;
          parser.body_limit(std::uint64_t{1} << 30);
          http::read(stream, buffer, parser, error);
          if (error) break;
          keep_alive = parser.get().keep_alive();
        } else {
          http::request_parser<http::empty_body> parser;
          parser.body_limit(std::uint64_t{1} << 30);
          http::read_header(stream, buffer, parser, error);
          if (error) break;
          keep_alive = parser.get().keep_alive();
          seal_and_write(stream, buffer, parser.content_length().value_or(0), folder, error);
          if (error) break;
        }
        http::response<http::string_body> answer(http::status::ok, 11);
        answer.keep_alive(keep_alive);
        answer.prepare_payload();
        http::write(stream, answer, error);
      }
    }
  }

  AnchorKind kind;
  std::filesystem::path folder;
  int connections;
  asio::io_context io;
  asio::ssl::context tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
};

AnchorServer::AnchorServer(AnchorKind kind, std::filesystem::path folder, int connections)
    : m_impl(std::make_unique<Impl>(kind, std::move(folder), connections)) {}

AnchorServer::~AnchorServer() {
  boost::system::error_code ignored;
  m_impl->acceptor.close(ignored);
  m_impl->thread.join();
}

std::uint16_t AnchorServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

}  // namespace tavik::bench
