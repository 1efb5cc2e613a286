#pragma once
// A sync server reached over real interfaces in a network namespace of its
// own: a test binary runs some of its cases again inside `unshare -rn`
// (run_cases_in_a_namespace), where the fixture adds a veth pair with
// documentation, unique-local and link-local addresses, and the cases
// connect to the server from any of them: many addresses of one /64, IPv4
// addresses of a LAN, addresses off every link. A phone may wait between
// its TCP connect and its TLS handshake, as one a Wi-Fi round trip away
// does. Where the kernel refuses the namespace or the interfaces, the cases
// say so and skip.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sync_server_fixture.h"
#include "tavik/sync/testing/hostile_clients.h"
#include "tavik/testing/shell_quoted.h"

namespace tavik::sync::test {

inline constexpr const char* IN_NAMESPACE = "TAVIK_SYNC_TEST_IN_NETNS";

inline bool inside_namespace() { return std::getenv(IN_NAMESPACE) != nullptr; }

// The command's exit status and what it printed.
inline std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::array<char, 4096> block{};
  while (std::fgets(block.data(), block.size(), pipe) != nullptr) output += block.data();
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The body of a test that runs the binary's cases matching `filter` again
// in a network namespace of their own, which goes with that run.
inline void run_cases_in_a_namespace(const std::string& filter) {
  if (inside_namespace()) GTEST_SKIP() << "the namespace's own run";
  if (run_command("unshare -rn true").first != 0) GTEST_SKIP() << "the kernel refuses `unshare -rn` here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto [status, output] = run_command(std::string(IN_NAMESPACE) + "=1 unshare -rn " +
                                            tavik::testing::shell_quoted(self) + " --gtest_filter='" + filter + "'");
  std::printf("%s", output.c_str());
  if (output.find("the kernel refuses the veth pair") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

// The addresses of the namespace's /64 fd00:1::/64 (the server's own is
// fd00:1::1), by what uses them: `index` from 0.
inline std::string neighbour_address(int index) { return fmt::format("fd00:1::a:{:x}", index); }
inline std::string fresh_phone_address(int index) { return fmt::format("fd00:1::b:{:x}", index); }
inline std::string flooding_address(int index) { return fmt::format("fd00:1::c:{:x}", index); }
// IPv4 addresses of the LAN 192.0.2.0/24 (the server's own is 192.0.2.1),
// each counted on its own as a /64 is.
inline std::string lan_address(int index) { return fmt::format("192.0.2.{}", 10 + index); }
inline constexpr int NEIGHBOUR_ADDRESSES = 64;
inline constexpr int FRESH_PHONE_ADDRESSES = 512;
inline constexpr int FLOODING_ADDRESSES = 64;
inline constexpr int LAN_ADDRESSES = 200;

// Inside the namespace: tv0 holds the on-link networks (192.0.2.0/24 with
// many addresses of it, 2001:db8:1::/64 with many addresses of it,
// 2001:db8:3::/64, fd00:1::/64 with many addresses of it, and fe80::/64
// with many addresses of it too); tv1 holds addresses whose networks are
// too wide to count as a link (10.0.0.0/4 and 2001:db8::/40), so its
// addresses are this machine's own and yet off every link: an IPv6 one is
// not served, an IPv4 one is, as any IPv4 peer is.
class SyncServerOnLinkInside : public SyncServerFixture {
 protected:
  void SetUp() override {
    if (!inside_namespace()) GTEST_SKIP() << "runs inside its own network namespace only";
    // Every case of the run shares the namespace: the pair is made once.
    static const std::pair<int, std::string> made = make_interfaces();
    if (made.first != 0) GTEST_SKIP() << "the kernel refuses the veth pair: " << made.second;
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    // Connections that never shake hands stay for the test's length.
    m_services.limits.handshake_deadline = std::chrono::seconds(30);
    ASSERT_TRUE(start().listening);
  }

  static std::pair<int, std::string> make_interfaces() {
    std::string batch;
    const auto add = [&](const std::string& address, const char* device = "tv0") {
      // No duplicate address detection: the addresses are usable at once.
      batch += fmt::format("address add {} dev {}{}\n", address, device,
                           address.find(':') != std::string::npos ? " nodad" : "");
    };
    add("192.0.2.1/24");
    add("2001:db8:1::1/64");
    add("2001:db8:3::1/64");
    add("fd00:1::1/64");
    add("10.0.0.1/4", "tv1");
    add("2001:db8:20::1/40", "tv1");
    for (int i = 16; i < 32; ++i) add(fmt::format("2001:db8:1::{}/64", i));
    for (const int i : {1, 16, 29}) add(fmt::format("fe80::{}/64", i));
    for (int i = 256; i < 320; ++i) {
      add(fmt::format("2001:db8:1::{:x}/64", i));
      add(fmt::format("fe80::{:x}/64", i));
    }
    for (int i = 0; i < NEIGHBOUR_ADDRESSES; ++i) add(neighbour_address(i) + "/64");
    for (int i = 0; i < FRESH_PHONE_ADDRESSES; ++i) add(fresh_phone_address(i) + "/64");
    for (int i = 0; i < FLOODING_ADDRESSES; ++i) add(flooding_address(i) + "/64");
    for (int i = 0; i < LAN_ADDRESSES; ++i) add(lan_address(i) + "/24");
    return run_command("{ ip link set lo up && ip link add tv0 type veth peer name tv1 && printf %s " +
                       tavik::testing::shell_quoted(batch) +
                       " | ip -batch - && ip link set tv0 up && ip link set tv1 up; } 2>&1");
  }

  // A plain TCP connection from `source` to the server at `target`; -1
  // when it could not be made.
  int tcp_from(const std::string& source, const std::string& target) {
    return hostile::tcp_connect_from(source, port(), target);
  }
  // Whether the server has closed the connection already (no waiting).
  static bool closed_by_now(int fd) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 0) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  // Whether the server closed the connection within a few seconds,
  // without a byte sent on it.
  static bool closed_by_server(int fd) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 5'000) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
  }

  // The server again, with the app's own deadlines: how long a client
  // holds a slot is the point.
  // `header_deadline` replaces the app's for a test whose own connections
  // wait for as long as the test takes.
  void restart_with_the_apps_deadlines(std::optional<std::chrono::milliseconds> header_deadline = std::nullopt) {
    m_server.reset();
    const SyncServerLimits app;
    m_services.limits.handshake_deadline = app.handshake_deadline;
    m_services.limits.header_deadline = header_deadline.value_or(app.header_deadline);
    ASSERT_TRUE(start().listening);
  }
  // The server again with every limit the app ships.
  void restart_with_the_apps_limits() {
    m_server.reset();
    m_services.limits = SyncServerLimits{};
    ASSERT_TRUE(start().listening);
  }

  // Neighbours that started at once hold connections all younger than the
  // grace, which make way for nobody yet: the phone comes a while after
  // they started.
  void let_the_neighbours_settle() const {
    std::this_thread::sleep_for(m_services.limits.handshake_grace + std::chrono::milliseconds(500));
  }

  // A TLS connection with the paired phone's certificate (or `identity`'s)
  // from `source` to `target`, its handshake begun `delay` after its TCP
  // connect and done; the caller asks on it later.
  struct PhoneStream {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream;
  };
  std::unique_ptr<PhoneStream> phone_stream(const std::string& source, const std::string& target,
                                            std::chrono::milliseconds delay = {}, const TlsPhone* identity = nullptr) {
    const TlsPhone& as = identity != nullptr ? *identity : m_phone;
    auto phone = std::make_unique<PhoneStream>();
    phone->tls.set_verify_mode(asio::ssl::verify_none);
    phone->tls.use_certificate(asio::buffer(as.cert), asio::ssl::context::asn1);
    const std::vector<std::uint8_t> key(as.tls_key.begin(), as.tls_key.end());
    phone->tls.use_private_key(asio::buffer(key), asio::ssl::context::asn1);
    phone->stream = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(phone->io, phone->tls);
    const auto from = asio::ip::make_address(source);
    boost::system::error_code error;
    auto& socket = phone->stream->lowest_layer();
    socket.open(from.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
    socket.bind({from, 0}, error);
    socket.connect({asio::ip::make_address(target), port()}, error);
    EXPECT_FALSE(error) << source << " → " << target << ": " << error.message();
    // A server that ends the connection answers no later than this.
    timeval timeout{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!error) phone->stream->handshake(asio::ssl::stream_base::client, error);
    return error ? nullptr : std::move(phone);
  }
  // The phone's signed hello on `phone`: its status, or 0 when the server
  // closed the connection first.
  int hello_on(PhoneStream& phone) {
    const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
    const std::string request =
        raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello, fresh_nonce()), hello, true);
    boost::system::error_code error;
    asio::write(*phone.stream, asio::buffer(request), error);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    if (!error) http::read(*phone.stream, buffer, answer, error);
    return error ? 0 : static_cast<int>(answer.result_int());
  }

  // A signed hello over TLS from `source` to `target`, its handshake
  // begun `delay` after its connect: its status, or 0 when the server
  // closed the connection before the handshake ended.
  int hello_from(const std::string& source, const std::string& target, std::chrono::milliseconds delay = {}) {
    const auto phone = phone_stream(source, target, delay);
    return phone ? hello_on(*phone) : 0;
  }
  // The phone's hellos from `source`, each on a new connection and spread
  // out so that they meet the other clients at every point of their cycle:
  // how many of `count` were answered.
  int hellos_answered_from(const std::string& source, const std::string& target, int count) {
    int answered = 0;
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (hello_from(source, target) == 200) ++answered;
    }
    return answered;
  }
  // The same from a fresh address of fd00:1::/64 each time, each handshake
  // begun `delay` after its connect.
  int hellos_answered_from_fresh_addresses(int count, std::chrono::milliseconds delay) {
    int answered = 0;
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (hello_from(next_fresh_phone_address(), "fd00:1::1", delay) == 200) ++answered;
    }
    return answered;
  }
  std::string next_fresh_phone_address() { return fresh_phone_address(s_next_fresh++ % FRESH_PHONE_ADDRESSES); }

  TlsPhone m_phone;
  // A device of the network that is not paired.
  TlsPhone m_stranger;
  // Shared by the cases of one run: each address is new to each server.
  static inline int s_next_fresh = 0;
};

}  // namespace tavik::sync::test
