// The sync server's on-link rule with real interfaces: the test binary runs
// its inside cases again in a network namespace of its own (`unshare -rn`),
// where it adds a veth pair with documentation addresses, and connects to
// the server from each address: the on-link rule, and the per-address
// share an IPv6 /64 holds as one. Where the kernel refuses the namespace or
// the interfaces, the test says so and skips.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync_server_fixture.h"

#include "tavik/testing/shell_quoted.h"

namespace tavik::sync::test {
namespace {

constexpr const char* INSIDE = "TAVIK_SYNC_TEST_IN_NETNS";

bool inside_namespace() { return std::getenv(INSIDE) != nullptr; }

// The command's exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::array<char, 4096> block{};
  while (std::fgets(block.data(), block.size(), pipe) != nullptr) output += block.data();
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SyncServerOnLink, RunsItsCasesInANetworkNamespace) {
  if (inside_namespace()) GTEST_SKIP() << "the namespace's own run";
  if (run("unshare -rn true").first != 0) GTEST_SKIP() << "the kernel refuses `unshare -rn` here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto [status, output] =
      run(std::string(INSIDE) + "=1 unshare -rn " + tavik::testing::shell_quoted(self) +
          " --gtest_filter='SyncServerOnLinkInside.*'");
  std::printf("%s", output.c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

// Inside the namespace: tv0 holds the on-link networks (192.0.2.0/24,
// 2001:db8:1::/64 with many addresses of it, and 2001:db8:3::/64); tv1
// holds addresses whose networks are too wide to count as a link
// (10.0.0.0/4 and 2001:db8::/40), so its addresses are this machine's own
// and still off every link the server serves.
class SyncServerOnLinkInside : public SyncServerFixture {
 protected:
  void SetUp() override {
    if (!inside_namespace()) GTEST_SKIP() << "runs inside its own network namespace only";
    // Every case of the run shares the namespace: the pair is made once.
    const auto [status, output] = run(
        "ip link show tv0 >/dev/null 2>&1 && exit 0; "
        "ip link set lo up && ip link add tv0 type veth peer name tv1 && "
        "ip addr add 192.0.2.1/24 dev tv0 && ip -6 addr add 2001:db8:1::1/64 dev tv0 nodad && "
        "ip addr add 10.0.0.1/4 dev tv1 && ip -6 addr add 2001:db8:20::1/40 dev tv1 nodad && "
        "ip -6 addr add 2001:db8:3::1/64 dev tv0 nodad && "
        "for i in $(seq 16 31); do ip -6 addr add 2001:db8:1::$i/64 dev tv0 nodad || exit 1; done && "
        "ip link set tv0 up && ip link set tv1 up");
    if (status != 0) GTEST_SKIP() << "the kernel refuses the veth pair: " << output;
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    // Connections that never shake hands stay for the test's length.
    m_services.limits.handshake_deadline = std::chrono::seconds(30);
    ASSERT_TRUE(start().listening);
  }

  // A plain TCP connection from `source` to the server at `target`; -1
  // when it could not be made.
  int tcp_from(const std::string& source, const std::string& target) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port());
    ::inet_pton(AF_INET6, target.c_str(), &to.sin6_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Whether the server closed the connection within a few seconds,
  // without a byte sent on it.
  static bool closed_by_server(int fd) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 5'000) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
  }

  // A signed hello over TLS from `source` to `target`: its status, or 0
  // when the server closed the connection before the handshake ended.
  int hello_from(const std::string& source, const std::string& target) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    tls.use_certificate(asio::buffer(m_phone.cert), asio::ssl::context::asn1);
    const std::vector<std::uint8_t> key(m_phone.tls_key.begin(), m_phone.tls_key.end());
    tls.use_private_key(asio::buffer(key), asio::ssl::context::asn1);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    const auto from = asio::ip::make_address(source);
    boost::system::error_code error;
    stream.lowest_layer().open(from.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
    stream.lowest_layer().bind({from, 0}, error);
    stream.lowest_layer().connect({asio::ip::make_address(target), port()}, error);
    EXPECT_FALSE(error) << source << " → " << target << ": " << error.message();
    stream.handshake(asio::ssl::stream_base::client, error);
    if (error) return 0;
    const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
    const std::string request =
        raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello, fresh_nonce()), hello, true);
    asio::write(stream, asio::buffer(request), error);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(stream, buffer, answer, error);
    return error ? 0 : static_cast<int>(answer.result_int());
  }

  TlsPhone m_phone;
};

TEST_F(SyncServerOnLinkInside, PeersOnALinkAreServedAndOthersClosedBeforeTheHandshake) {
  struct Case {
    const char* source;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", 200},             // IPv4 (seen IPv4-mapped) from an on-link subnet
      {"10.0.0.1", "192.0.2.1", 0},                // IPv4 from a network too wide to be a link
      {"2001:db8:1::1", "2001:db8:1::1", 200},     // IPv6 inside an on-link /64
      {"2001:db8:20::1", "2001:db8:1::1", 0},      // IPv6 inside a /40 only
      {"127.0.0.1", "127.0.0.1", 200},             // loopback
      {"::1", "::1", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(hello_from(c.source, c.target), c.status) << c.source;
  EXPECT_TRUE(logged(m_log, "sync: ::ffff:10.0.0.1 is off this machine's link; the connection is closed"));
  // An IPv6 peer is counted, and named, by its /64.
  EXPECT_TRUE(logged(m_log, "sync: 2001:db8:20::/64 is off this machine's link; the connection is closed"));
}

// One host may use any address of its /64: the per-address share of
// connections is its /64's. Eight connections from eight addresses of one
// /64 hold that share, and a ninth from yet another address of it is
// closed at once, while a phone on another /64 is served.
TEST_F(SyncServerOnLinkInside, AddressesOfOneSlash64ShareOneAddresssShare) {
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    const int fd = tcp_from("2001:db8:1::" + std::to_string(16 + i), "2001:db8:1::1");
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  for (const char* other : {"2001:db8:1::30", "2001:db8:1::31"}) {
    const int fd = tcp_from(other, "2001:db8:1::1");
    ASSERT_GE(fd, 0) << other;
    EXPECT_TRUE(closed_by_server(fd)) << other << ": its /64 holds its share already";
    ::close(fd);
  }
  EXPECT_EQ(hello_from("2001:db8:1::29", "2001:db8:1::1"), 0);
  EXPECT_EQ(hello_from("2001:db8:3::1", "2001:db8:1::1"), 200);
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(logged(m_log, "sync: 2001:db8:1::/64 already holds 8 connections; this one is dropped"));
}

}  // namespace
}  // namespace tavik::sync::test
