// The sync server over real TLS on loopback: when it listens, pairing
// through both routes, the signed routes with every answer's signature
// checked, and what stopping and unpairing do to open connections.

#include <gtest/gtest.h>

#include <thread>

#include "sync_server_fixture.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/tombstones.h"
#include "tavik/sync/pairing/pairing_handlers.h"
#include "tavik/sync/pairing_records.h"
#include "tavik/sync/server/version_gate.h"
#include "phone_side.h"

namespace tavik::sync::test {
namespace {

class SyncServerTest : public SyncServerFixture {};

TEST_F(SyncServerTest, ListensExactlyWhileTheVaultIsOpenAKeyIsHeldAndAPhoneCanCome) {
  bool key_held = true;
  m_services.has_content_key = [&key_held] { return key_held; };
  m_server = std::make_unique<SyncServerHandle>(m_services);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool listening;
    const char* reason;
  };
  const std::vector<Step> steps = {
      {"unlocked, nothing to serve", [] {}, false, "no phone is paired"},
      {"a pairing window opens",
       [this] { ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix())); }, true,
       ""},
      {"the same again changes nothing", [] {}, true, ""},
      {"the window lapses", [this] { m_clock.advance(std::chrono::seconds(601)); }, false, "no phone is paired"},
      {"a phone is paired", [this] { pair(TlsPhone{}); }, true, ""},
      {"the content key goes", [&key_held] { key_held = false; }, false, "no content key"},
      {"the content key is back", [&key_held] { key_held = true; }, true, ""},
      {"the last phone is unpaired", [this] { unpair_all(); }, false, "no phone is paired"},
      {"a phone again", [this] { pair(TlsPhone{}); }, true, ""},
      {"the vault locks", [this] { lock(); }, false, "the vault is locked"},
  };
  for (const Step& step : steps) {
    step.change();
    const SyncServeState state = m_server->reconcile();
    EXPECT_EQ(state.listening, step.listening) << step.what;
    EXPECT_NE(state.reason.find(step.reason), std::string::npos) << step.what << ": " << state.reason;
    EXPECT_EQ(m_server->listening_port().has_value(), step.listening) << step.what;
  }
}

TEST_F(SyncServerTest, APortInUseIsReportedAndTheNextCallTriesAgain) {
  // Hold a free port the way another program would.
  auto holder = bind_sync_listener(0);
  ASSERT_TRUE(holder);
  sockaddr_in6 local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(*holder, reinterpret_cast<sockaddr*>(&local), &length), 0);
  m_services.port = ntohs(local.sin6_port);
  pair(TlsPhone{});

  const SyncServeState taken = start();
  EXPECT_FALSE(taken.listening);
  EXPECT_NE(taken.reason.find(std::to_string(m_services.port)), std::string::npos) << taken.reason;
  EXPECT_TRUE(logged(m_log, "sync: bind port " + std::to_string(m_services.port)));

  ::close(*holder);
  EXPECT_TRUE(m_server->reconcile().listening);
  EXPECT_EQ(port(), m_services.port);
}

TEST_F(SyncServerTest, AnIdentityWithoutAUsableCertificateServesNothingAndIsRetried) {
  const TlsPhone phone;
  pair(phone);
  auto identity = load_sync_identity(profile(), vault()).value();
  const std::string good_cert = identity.tls_cert_der_b64;
  identity.tls_cert_der_b64 = "AAAA";
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));

  const SyncServeState refused = start();
  EXPECT_FALSE(refused.listening);
  EXPECT_NE(refused.reason.find("no TLS configuration"), std::string::npos) << refused.reason;
  EXPECT_TRUE(logged(m_log, "sync: no TLS configuration, not serving"));

  identity.tls_cert_der_b64 = good_cert;
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  EXPECT_TRUE(m_server->reconcile().listening);
  PhoneConnection connection(port(), &phone);
  EXPECT_TRUE(connection.handshake());
}

TEST_F(SyncServerTest, APhonePairsThroughBothRoutesOverTls) {
  auto qr = pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix());
  ASSERT_TRUE(qr);
  ASSERT_TRUE(start().listening);
  PairingCode code;
  {
    auto access = m_pairing.lock();
    code = access.window->code;
  }
  const TlsPhone phone;
  const PhoneSide side = phone_side_of(phone);

  PhoneConnection connection(port(), &phone, "::1");
  ASSERT_TRUE(connection.handshake());
  const PhoneStart begun = side.start(code);
  const std::string start = start_body(begun.request);
  connection.send(raw_request("POST", "/pair/start", {}, start));
  auto started = connection.receive();
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  EXPECT_FALSE(started->signature);
  EXPECT_TRUE(started->keep_alive);
  auto reply = json::read<PairReplyV2>(started->body);
  ASSERT_TRUE(reply);
  auto secret = side.confirm(code, begun, *reply);
  ASSERT_TRUE(secret);

  const std::string finish = finish_body(side.pair_request());
  // Without the MAC header the finish is malformed.
  connection.send(raw_request("POST", "/pair", {{"X-Tavik-Pair-Session", reply->session_id}}, finish));
  auto malformed = connection.receive();
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
  EXPECT_EQ(malformed->body, R"({"error":"malformed"})");
  // A refused step gives its connection up; the handshake goes on over a
  // new one.
  EXPECT_FALSE(malformed->keep_alive);
  EXPECT_TRUE(connection.closed_by_server());

  PhoneConnection again(port(), &phone, "::1");
  ASSERT_TRUE(again.handshake());
  again.send(raw_request(
      "POST", "/pair",
      {{"X-Tavik-Pair-Session", reply->session_id}, {"X-Tavik-Pair-Mac", pair_mac_b64(*secret, finish)}}, finish));
  auto paired = again.receive();
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  ASSERT_TRUE(paired->signature);
  auto signature = base::base64_decode(*paired->signature).value();
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(crypto::ed25519_verify(desktop_key(), crypto::as_bytes(paired->body),
                                     std::span<const std::uint8_t, 64>(signature.data(), 64)));
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back(), std::make_pair(std::string("sync:changed"), std::string("null")));
  EXPECT_TRUE(paired->keep_alive);

  // The window is used up; the paired phone now signs its requests.
  again.send(raw_request("POST", "/pair/start", {}, start));
  auto closed = again.receive();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 409);
  EXPECT_EQ(closed->body, R"({"error":"closed"})");
  EXPECT_TRUE(m_server->reconcile().listening);
  auto hello = ask(phone, "POST", "/hello", R"({"v":4,"device_id":")" + phone.device_id() + R"("})");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 426);
  EXPECT_TRUE(signed_by_desktop(*hello, "/hello", m_last_nonce));
}

TEST_F(SyncServerTest, AnExpiredWindowAnswers410WithoutReadingTheBody) {
  ASSERT_TRUE(pairing_begin(m_pairing, profile(), vault(), "192.0.2.1", m_clock.now_unix()));
  ASSERT_TRUE(start().listening);
  m_clock.advance(std::chrono::seconds(600));
  PhoneConnection connection(port(), nullptr);
  ASSERT_TRUE(connection.handshake());
  connection.send(raw_request("POST", "/pair/start", {}, "{}"));
  auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 410);
  EXPECT_EQ(answer->body, R"({"error":"expired"})");
  // The body was never read: the connection carries nothing more.
  EXPECT_TRUE(connection.closed_by_server());
}

class SignedRoutesTest : public SyncServerFixture {
 protected:
  SignedRoutesTest() {
    pair(m_phone);
    m_services.routes.build_hello_reply = [this](const HelloReplyRequest& request)
        -> std::expected<HelloReply, HelloReplyFailure> {
      m_hello_requests.push_back(request);
      if (m_hello_failure) return std::unexpected(*m_hello_failure);
      return HelloReply{.body = R"({"v":5,"wants":[]})", .wants = {}, .applied = {}};
    };
    m_services.routes.read_artifact = [this](std::string_view device, std::string_view id)
        -> std::optional<std::string> {
      if (device == m_phone.device_id() && id == "summary-1") return std::string("the summary");
      return std::nullopt;
    };
    m_services.routes.start_import = [this](std::string_view device) { m_imports.emplace_back(device); };
    EXPECT_TRUE(start().listening);
  }

  std::string hello_body(int version) const { return hello_body_of(m_phone, version); }
  static std::string hello_body_of(const TlsPhone& phone, int version) {
    return R"({"v":)" + std::to_string(version) + R"(,"device_id":")" + phone.device_id() + R"(","sessions":[]})";
  }

  TlsPhone m_phone;
  std::vector<HelloReplyRequest> m_hello_requests;
  std::optional<HelloReplyFailure> m_hello_failure;
  std::vector<std::string> m_imports;
};

TEST_F(SignedRoutesTest, HelloUploadTombstoneAndArtifactAreAnsweredAndSigned) {
  auto hello = ask(m_phone, "POST", "/hello", hello_body(5));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, R"({"v":5,"wants":[]})");
  EXPECT_TRUE(signed_by_desktop(*hello, "/hello", m_last_nonce));
  ASSERT_EQ(m_hello_requests.size(), 1u);
  EXPECT_EQ(m_hello_requests[0].device_id, m_phone.device_id());
  EXPECT_EQ(m_hello_requests[0].phone_ed25519_pub_b64, base::base64_encode(m_phone.key.public_key));
  EXPECT_EQ(events().front().first, "sync:changed");

  const std::string chunk = "audio bytes of the first chunk";
  clear_events();
  auto upload = ask(m_phone, "PUT", "/file/" + digest_of(chunk), chunk,
                    {{"X-Tavik-Session", "tavik-1700000000"}, {"X-Tavik-File", "chunk-0001.m4a"}});
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  EXPECT_TRUE(signed_by_desktop(*upload, "/file/" + digest_of(chunk), m_last_nonce));
  const std::filesystem::path root = inbox_root(profile());
  EXPECT_EQ(text_of(open_inbox_session_file(root, m_phone.device_id(), "tavik-1700000000", "chunk-0001.m4a")), chunk);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, "sync:import");
  EXPECT_EQ(events()[0].second,
            R"({"device_id":")" + m_phone.device_id() +
                R"(","device_name":"Pixel 9","session":"tavik-1700000000","library_session":null,"stage":"receiving","received":null,"total":null,"title":null})");
  EXPECT_EQ(m_imports.size(), 2u);  // after the hello and after the upload
  EXPECT_TRUE(logged(m_log, R"(sync: PUT "tavik-1700000000"/"chunk-0001.m4a" from )" + m_phone.device_id() +
                             " → 200"));

  const TombstoneRecord tombstone = sign_tombstone("tavik-1700000000", 1, m_phone.device_id(), m_phone.key);
  const std::string tombstone_body = serialize_tombstone_record(tombstone).value();
  clear_events();
  auto entombed = ask(m_phone, "POST", "/tombstone", tombstone_body);
  ASSERT_TRUE(entombed);
  EXPECT_EQ(entombed->status, 200);
  EXPECT_TRUE(signed_by_desktop(*entombed, "/tombstone", m_last_nonce));
  EXPECT_TRUE(is_tombstoned(root, "tavik-1700000000", m_phone.device_id()));
  // The phone session became no library session: the event names it.
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().front().first, "library:changed");
  EXPECT_NE(events().front().second.find(R"("session_id":"tavik-1700000000")"), std::string::npos);
  auto late = ask(m_phone, "PUT", "/file/" + digest_of(chunk), chunk,
                  {{"X-Tavik-Session", "tavik-1700000000"}, {"X-Tavik-File", "chunk-0002.m4a"}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 409);

  auto artifact = ask(m_phone, "GET", "/artifact/summary-1", "");
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->status, 200);
  EXPECT_EQ(artifact->body, "the summary");
  EXPECT_TRUE(signed_by_desktop(*artifact, "/artifact/summary-1", m_last_nonce));
}

TEST_F(SignedRoutesTest, UploadedLiveCaptionsKeepTheDigestOfTheirPlaintext) {
  const auto identity = load_sync_identity(profile(), vault()).value();
  const auto opening = identity_x25519_secret(identity).value();
  const std::string captions = "{\"text\":\"hello\"}\n";
  const std::string sealed = phone_sealed(captions, identity.device_id, crypto::x25519_public_key(opening.secret));
  auto upload = ask(m_phone, "PUT", "/file/" + digest_of(sealed), sealed,
                    {{"X-Tavik-Session", "tavik-1700000000"}, {"X-Tavik-File", "live_transcript.jsonl"}});
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  EXPECT_EQ(read_plaintext_digest(inbox_root(profile()), m_phone.device_id(), "tavik-1700000000",
                                  "live_transcript.jsonl"),
            digest_of(captions));
}

TEST_F(SignedRoutesTest, TheVersionGateRefusesStaleHellosAndTellsThePageOnce) {
  struct Case {
    int version;
    int status;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {4, 426, {"sync:gated", "sync:changed"}},
      {4, 426, {}},
      {5, 200, {"sync:changed"}},
      {4, 426, {"sync:gated", "sync:changed"}},
      {6, 426, {"sync:gated", "sync:changed"}},
      {0, 400, {}},
  };
  for (const Case& c : cases) {
    clear_events();
    auto answer = ask(m_phone, "POST", "/hello", hello_body(c.version));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.version;
    if (c.status == 426) {
      EXPECT_EQ(answer->body, R"({"v":5})");
    }
    std::vector<std::string> names;
    for (const auto& [name, payload] : events()) names.push_back(name);
    EXPECT_EQ(names, c.events) << c.version;
    if (!c.events.empty() && c.events[0] == "sync:gated") {
      const std::string side = c.version < 5 ? "phone" : "desktop";
      EXPECT_EQ(events()[0].second, R"({"device_id":")" + m_phone.device_id() +
                                        R"(","platform":"android","out_of_date":")" + side + R"("})");
    }
  }
  EXPECT_TRUE(logged(m_log, "the Desktop side is out of date"));
  EXPECT_TRUE(logged(m_log, "the Phone side is out of date"));
}

TEST_F(SignedRoutesTest, AHelloReplyThatCannotBeWrittenAnswers500NotAnEmpty200) {
  m_hello_failure = HelloReplyFailure::Unserialisable;
  auto answer = ask(m_phone, "POST", "/hello", hello_body(5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_TRUE(signed_by_desktop(*answer, "/hello", m_last_nonce));
  m_hello_failure = HelloReplyFailure::Unreadable;
  auto unreadable = ask(m_phone, "POST", "/hello", hello_body(5));
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->status, 400);
}

TEST_F(SignedRoutesTest, ArtifactsAreServedOnlyFromTheRequestingDevicesOwn) {
  const TlsPhone other;
  pair(other);
  auto foreign = ask(other, "GET", "/artifact/summary-1", "");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 404);
  auto empty = ask(m_phone, "GET", "/artifact/", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 404);
  EXPECT_TRUE(signed_by_desktop(*empty, "/artifact/", m_last_nonce));
}

TEST_F(SignedRoutesTest, OfTwoConnectionsWithOneNonceExactlyOnePasses) {
  const std::string nonce = fresh_nonce();
  std::optional<Answer> first;
  std::optional<Answer> second;
  std::thread a([&] { first = ask(m_phone, "POST", "/hello", hello_body(5), {}, nonce); });
  std::thread b([&] { second = ask(m_phone, "POST", "/hello", hello_body(5), {}, nonce); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((first->status == 200) + (second->status == 200), 1);
  EXPECT_EQ((first->status == 401) + (second->status == 401), 1);
}

TEST_F(SignedRoutesTest, StoppingClosesEveryOpenConnection) {
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  lock();
  EXPECT_FALSE(m_server->reconcile().listening);
  EXPECT_TRUE(connection.closed_by_server());
  EXPECT_TRUE(logged(m_log, "sync: listener stopped"));
}

TEST_F(SignedRoutesTest, UnpairingClosesTheConnectionsTheDeviceAuthenticatedOn) {
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  const std::string body = hello_body(5);
  const std::string nonce = fresh_nonce();
  connection.send(raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", body, nonce), body));
  auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Another paired phone's connection, open but not yet past its first
  // request, is not the device's. (A second connection of the same phone
  // may count as the device's from its handshake on, once its pinned
  // certificate is known, so it cannot stand in here.)
  const TlsPhone other;
  pair(other);
  PhoneConnection bystander(port(), &other);
  ASSERT_TRUE(bystander.handshake());

  m_server->close_device_connections(m_phone.device_id());
  EXPECT_TRUE(connection.closed_by_server());
  const std::string next = fresh_nonce();
  const std::string other_body = hello_body_of(other, 5);
  bystander.send(
      raw_request("POST", "/hello", signed_headers(other, "POST", "/hello", other_body, next), other_body));
  auto still = bystander.receive();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

}  // namespace
}  // namespace tavik::sync::test
