// The pairing routes through the real handlers, a real vault and the
// identity file: the refusals of the start and the finish (each leaves
// window and identity as they were), the one MAC attempt per handshake,
// the device id conflict, pairing again, and the end of the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "link_fixture.h"
#include "phone_side.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/pairing/pairing_handlers.h"
#include "tavik/sync/pairing/pairing_window.h"

namespace tavik::sync {
namespace {

using test::b64;
using test::finish_body;
using test::LinkFixture;
using test::PhoneSide;
using test::PhoneStart;
using test::start_body;

// Plays a phone against the desktop's pairing handlers with fixed times instead of a clock. The
// fixture opens a window and keeps its code; a start proves knowledge of that code and leaves a
// pending handshake, and a finish names that handshake's session and carries a MAC made with the
// secret both sides now share. The tests then look at the window's phase, the pending count and
// the identity file's bytes. A test that opens another window must copy its code into the fixture
// before it calls the start helper again, because the phone side works from that copy.
constexpr std::int64_t NOW = 1'800'000'000;
// The first second at which the window no longer counts as open; EXPIRES - 1 is the last one
// inside it.
constexpr std::int64_t EXPIRES = NOW + PAIRING_WINDOW_SECONDS;
constexpr std::string_view WINDOW_HOST = "192.0.2.10";

// A point of order 8 on Curve25519: every scalar gives the all-zero secret.
Bytes32 low_order_point() {
  Bytes32 point{};
  // Curve25519 coordinates are little-endian, so byte 0 is the lowest and this is u = 1. X25519
  // clamps scalars to multiples of 8, which sends such a point to the all-zero result.
  point[0] = 0x01;  // u = 1 has order 4
  return point;
}

// Each test gets its own profile state with a window already open at NOW, and a phone that isn't
// paired yet.
class Pairing : public LinkFixture {
 protected:
  Pairing() {
    // A constructor can't use ASSERT macros, so a failed begin is recorded and the body goes on.
    EXPECT_TRUE(pairing_begin(m_state, profile(), vault(), std::string(WINDOW_HOST), NOW));
    auto access = m_state.lock();
    m_code = access.window->code;
  }

  std::size_t pending() {
    auto access = m_state.lock();
    // Zero stands both for no window and for a window without handshakes, so tests that care check
    // the phase as well.
    return access.window ? access.window->pending.size() : 0;
  }
  PairingPhase phase() { return m_state.lock().phase; }

  std::expected<std::string, PairingError> start(std::string_view body, std::int64_t now = NOW + 1,
                                                 std::optional<std::span<const std::uint8_t>> cert = {}) {
    // Without a certificate argument the phone's own is presented. An explicit nullopt looks the
    // same as the default here, so a connection without a certificate has to be tested by calling
    // the handler directly.
    return handle_pair_start(m_state, profile(), vault(), now, body, cert ? cert : ClientCertificate(m_phone.cert));
  }

  // A start that passes; gives the reply and the phone's pairing secret.
  std::pair<PairReplyV2, crypto::Key32> started(const PhoneSide& phone) {
    // Uses the fixture's code, which must be that of the window now open, or the start is refused
    // with BadKey.
    const PhoneStart begun = phone.start(m_code);
    auto reply = handle_pair_start(m_state, profile(), vault(), NOW + 1, start_body(begun.request), phone.cert);
    EXPECT_TRUE(reply) << (reply ? "" : pairing_error_code(reply.error()));
    // The fallback text keeps a refused start from reading a missing reply; the failure is already
    // recorded above.
    auto parsed = json::read<PairReplyV2>(reply.value_or("{}"));
    EXPECT_TRUE(parsed);
    // The phone checks the desktop's reply before it yields the secret, so a wrong reply shows up
    // here and not later as a bad MAC in the finish.
    auto secret = phone.confirm(m_code, begun, *parsed);
    EXPECT_TRUE(secret) << "cD verifies for the phone";
    return {*parsed, secret.value_or(crypto::Key32())};
  }

  std::expected<PairFinishReply, PairingError> finish(const PhoneSide& phone, std::string_view session,
                                                      std::string_view body, std::string_view mac,
                                                      std::int64_t now = NOW + 2) {
    // Session and MAC travel beside the body, not in it. The default time, NOW + 2, is one second
    // after the default start and becomes the stored pairing time.
    return handle_pair_finish(m_state, profile(), vault(), now, body, session, mac, phone.cert);
  }

  PairingState m_state;
  PairingCode m_code;
  PhoneSide m_phone;
};

// One way to spoil a start, with the refusal it must get; the name is printed when the case fails.
struct StartCase {
  const char* name;
  // The body sent in place of a start that would pass.
  std::function<std::string(StartRequest, const PhoneSide&)> body;
  PairingError expected;
};

// A change to a start that would pass, sent as the object form.
template <class Change>
std::function<std::string(StartRequest, const PhoneSide&)> edit(Change change) {
  // The change is captured by value because the returned function outlives this call. The request
  // is a copy too, so one case's edit can't reach the next.
  return [change](StartRequest request, const PhoneSide& phone) {
    change(request, phone);
    return start_body(request);
  };
}

TEST_F(Pairing, EveryRefusedStartChangesNeitherWindowNorIdentity) {
  PairingCode other_code = m_code;
  // Flipping one bit gives a code that is just as well formed but isn't the window's.
  other_code[0] ^= 1U;
  // Puts in another ephemeral key and computes the start's MAC again over it with the given code.
  // The request then agrees with itself, so the refusal comes from the code or the point and not
  // from a stale MAC.
  const auto remac = [](StartRequest& request, const PhoneSide& phone, const Bytes32& eph, const PairingCode& code) {
    const auto nonce = decode_key32(request.nonce_b64).value();
    request.eph_pub_b64 = b64(eph);
    request.cP_b64 = b64(phone_start_mac(code, phone.block(), eph, nonce));
  };
  using R = StartRequest;
  using P = PhoneSide;
  // Apart from the named defect each body is one that would pass. The two low-order cases fix the
  // order of checks: with a wrong code the answer is BadKey, with the right one BadPoint, so the
  // MAC is checked before the point is used.
  const std::vector<StartCase> cases = {
      {"version 1", edit([](R& r, const P&) { r.v = 1; }), PairingError::Malformed},
      {"version 3", edit([](R& r, const P&) { r.v = 3; }), PairingError::Malformed},
      {"31 digits", edit([](R& r, const P&) { r.device_id.pop_back(); }), PairingError::Malformed},
      {"33 digits", edit([](R& r, const P&) { r.device_id += "0"; }), PairingError::Malformed},
      {"a non-hex digit", edit([](R& r, const P&) { r.device_id[5] = 'g'; }), PairingError::Malformed},
      {"an upper-case digit", edit([](R& r, const P&) { r.device_id = std::string(32, 'A'); }),
       PairingError::Malformed},
      {"a 31-byte nonce", edit([](R& r, const P&) { r.nonce_b64 = b64(crypto::random_vector(31)); }),
       PairingError::Malformed},
      {"a 33-byte ephemeral key", edit([](R& r, const P&) { r.eph_pub_b64 = b64(crypto::random_vector(33)); }),
       PairingError::Malformed},
      {"a 31-byte key", edit([](R& r, const P&) { r.ed25519_pub_b64 = b64(crypto::random_vector(31)); }),
       PairingError::Malformed},
      {"stray bits in base64",
       edit([](R& r, const P&) {
         // The last symbol before "=" carries two bits no byte uses.
         char& last = r.nonce_b64[r.nonce_b64.size() - 2];
         // 32 bytes end in a symbol with four data bits and two zero bits. B is 000001 and C is
         // 000010, so either one sets a bit that must be zero, and a strict decoder has to refuse
         // it.
         last = last == 'B' ? 'C' : 'B';
       }),
       PairingError::Malformed},
      {"unpadded base64", edit([](R& r, const P&) { r.cP_b64.pop_back(); }), PairingError::Malformed},
      {"URL-safe base64", edit([](R& r, const P&) { r.nonce_b64[0] = '-'; }),
       PairingError::Malformed},
      {"a duplicate member", [](R r, const P&) { return R"({"v":2,)" + start_body(r).substr(1); },
       PairingError::Malformed},
      {"a missing member", [](R, const P&) { return std::string(R"({"v":2})"); }, PairingError::Malformed},
      {"text after the value", [](R r, const P&) { return start_body(r) + "x"; }, PairingError::Malformed},
      {"an empty certificate", edit([](R& r, const P&) { r.tls_cert_der_b64.clear(); }),
       PairingError::CertMismatch},
      {"another certificate", edit([](R& r, const P&) { r.tls_cert_der_b64 = b64(crypto::random_vector(64)); }),
       PairingError::CertMismatch},
      {"another code",
       edit([&](R& r, const P& phone) { remac(r, phone, decode_key32(r.eph_pub_b64).value(), other_code); }),
       PairingError::BadKey},
      {"another code and a low-order key",
       edit([&](R& r, const P& phone) { remac(r, phone, low_order_point(), other_code); }), PairingError::BadKey},
      {"a low-order ephemeral key", edit([&](R& r, const P& phone) { remac(r, phone, low_order_point(), m_code); }),
       PairingError::BadPoint},
  };
  // The file's raw bytes are compared, so even a rewrite with other bytes but equal meaning would
  // be noticed.
  const std::string identity_before = test::read_file(identity_file());
  // The cases run one after another against the same window; a refusal that closed it would make
  // the following cases fail as well.
  for (const StartCase& c : cases) {
    const auto reply = start(c.body(m_phone.start(m_code).request, m_phone));
    // Reading error() from a result that holds a value is undefined, so a start that passes has to
    // stop the test here.
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.expected) << c.name << ": " << pairing_error_code(reply.error());
    // A refused start must not take one of the limited places for pending handshakes.
    EXPECT_EQ(pending(), 0U) << c.name;
    EXPECT_EQ(phase(), PairingPhase::Open) << c.name;
  }
  EXPECT_EQ(test::read_file(identity_file()), identity_before);

  // The connection's own certificate must be there and match; the window's
  // end is checked before anything else.
  const std::string body = start_body(m_phone.start(m_code).request);
  const std::vector<std::uint8_t> other = crypto::random_vector(120);
  // This body passes as the array form does below; only the missing connection certificate is
  // wrong.
  EXPECT_EQ(handle_pair_start(m_state, profile(), vault(), NOW + 1, body, std::nullopt).error(),
            PairingError::CertMismatch);
  EXPECT_EQ(start(body, NOW + 1, other).error(), PairingError::CertMismatch);
  // Body and certificate are both right here, so the time alone decides.
  EXPECT_EQ(start(body, EXPIRES).error(), PairingError::Expired);
  EXPECT_EQ(pending(), 0U);
  EXPECT_EQ(test::read_file(identity_file()), identity_before);

  // The array form of a start passes.
  const StartRequest r = m_phone.start(m_code).request;
  // The array carries the members by position, without names: version, device id, signing key,
  // certificate, ephemeral key, nonce, MAC.
  const std::string as_array = "[2,\"" + r.device_id + "\",\"" + r.ed25519_pub_b64 + "\",\"" + r.tls_cert_der_b64 +
                               "\",\"" + r.eph_pub_b64 + "\",\"" + r.nonce_b64 + "\",\"" + r.cP_b64 + "\"]";
  EXPECT_TRUE(start(as_array));
  // The first start in this test to be accepted, and so the only handshake pending.
  EXPECT_EQ(pending(), 1U);
}

TEST_F(Pairing, AFinishThatMatchesItsStartStoresThePhoneAndConsumesTheWindow) {
  const auto [reply, secret] = started(m_phone);
  // 24 characters ending in "==" are base64 of 16 bytes: five full groups of three and one byte
  // left over.
  EXPECT_EQ(reply.session_id.size(), 24U);
  EXPECT_TRUE(reply.session_id.ends_with("=="));
  // The host is the text given when the window was opened, while the name is the computer's own;
  // the two must not be swapped.
  EXPECT_EQ(reply.host, WINDOW_HOST);
  EXPECT_EQ(reply.name, test::HOST);
  const std::string body = finish_body(m_phone.pair_request());
  // The MAC covers the body's exact text, so the same string has to be both signed and sent.
  const auto done = finish(m_phone, reply.session_id, body, test::pair_mac_b64(secret, body));
  ASSERT_TRUE(done) << pairing_error_code(done.error());

  // The reply is signed with the key the start reply named.
  const auto desktop_pub = decode_key32(reply.ed25519_pub_b64).value();
  const auto signature = base::base64_decode(done->signature_b64).value();
  // The fixed-size span below needs exactly 64 bytes; a shorter signature would be read past its
  // end.
  ASSERT_EQ(signature.size(), 64U);
  EXPECT_TRUE(crypto::ed25519_verify(desktop_pub, crypto::as_bytes(done->body),
                                     std::span<const std::uint8_t, 64>(signature.data(), 64)));
  const auto pair_reply = json::read<PairReplyV1>(done->body).value();
  EXPECT_EQ(pair_reply.phone_ed25519_pub_b64, b64(m_phone.ed25519_pub));

  const auto identity = load_sync_identity(profile(), vault()).value();
  ASSERT_EQ(identity.paired.size(), 1U);
  const PairedPhone& phone = identity.paired[0];
  EXPECT_EQ(phone.name, "Pixel 9");  // trimmed
  // The time of the finish, NOW + 2, and not that of the start, NOW + 1.
  EXPECT_EQ(phone.paired_at_unix, NOW + 2);
  // Both sides derive these from the secret and the two signing keys, desktop first. The identity
  // holds the derived payload key and the UUIDs the phone will arrive at by itself.
  const auto keys = derive_v1_payload_keys(secret, desktop_pub, m_phone.ed25519_pub);
  EXPECT_EQ(phone.pairing_key_b64.reveal(), b64(keys.payload_key.bytes()));
  EXPECT_EQ(phone.service_uuid, keys.service_uuid);
  EXPECT_EQ(phone.wake_uuid, keys.wake_uuid);
  EXPECT_EQ(phone.address_uuid, keys.address_uuid);

  // Success removes the window altogether, so what comes after is refused as Closed, not Expired.
  EXPECT_EQ(phase(), PairingPhase::None);
  EXPECT_EQ(start(start_body(m_phone.start(m_code).request)).error(), PairingError::Closed);
  // Sending the very same finish again can't pair a second time, since its handshake went with the
  // window.
  EXPECT_EQ(finish(m_phone, reply.session_id, body, test::pair_mac_b64(secret, body)).error(), PairingError::Closed);
}

struct FinishCase {
  const char* name;
  // The body and MAC header to send, from a passing pair request and the
  // pairing secret.
  std::function<std::pair<std::string, std::string>(PairRequest, const crypto::Key32&)> make;
  PairingError expected;
  // False where the refusal is BadMac: that uses up the handshake's single attempt. The other
  // refusals come under a right MAC and leave it for a corrected finish.
  bool handshake_stays;
};

TEST_F(Pairing, EveryRefusedFinishLeavesTheIdentityAndTheWindowOpen) {
  // Computes the MAC after the change, so the MAC check passes and the refusal must come from
  // comparing the body with the start.
  const auto signed_body = [](const PairRequest& request, const crypto::Key32& secret) {
    const std::string body = finish_body(request);
    return std::pair{body, test::pair_mac_b64(secret, body)};
  };
  const std::vector<FinishCase> cases = {
      {"another device id",
       [&](PairRequest r, const crypto::Key32& s) {
         r.device_id = std::string(32, '0');
         return signed_body(r, s);
       },
       PairingError::CertMismatch, true},
      {"another key",
       [&](PairRequest r, const crypto::Key32& s) {
         // A valid key, only not the one named in the start, so it is refused for the mismatch and
         // not for its form.
         r.ed25519_pub_b64 = b64(crypto::ed25519_public_key(crypto::random_secret<32>()));
         return signed_body(r, s);
       },
       PairingError::CertMismatch, true},
      {"another certificate",
       [&](PairRequest r, const crypto::Key32& s) {
         r.tls_cert_der_b64 = b64(crypto::random_vector(120));
         return signed_body(r, s);
       },
       PairingError::CertMismatch, true},
      {"version 2 under a right MAC",
       [&](PairRequest r, const crypto::Key32& s) {
         // The MAC is right, so this refusal is about the version alone and doesn't cost the
         // handshake.
         r.v = 2;
         return signed_body(r, s);
       },
       PairingError::Malformed, true},
      {"a MAC of 31 bytes",
       [&](PairRequest r, const crypto::Key32& s) {
         auto [body, mac] = signed_body(r, s);
         const auto bytes = base::base64_decode(mac).value();
         // The right MAC without its last byte: a matching prefix must not be enough.
         return std::pair{body, b64(std::span(bytes).first(31))};
       },
       PairingError::BadMac, false},
      {"a MAC that is not base64",
       [&](PairRequest r, const crypto::Key32& s) {
         return std::pair{signed_body(r, s).first, std::string("not*base64")};
       },
       PairingError::BadMac, false},
      {"a body changed after its MAC",
       [&](PairRequest r, const crypto::Key32& s) {
         auto [body, mac] = signed_body(r, s);
         // Only the case of one letter changes, so the body is still JSON of the same length, but
         // the MAC was made over the old text. The body has to contain "android" for the index to
         // be valid.
         body[body.find("android")] = 'A';
         return std::pair{body, mac};
       },
       PairingError::BadMac, false},
  };
  const std::string identity_before = test::read_file(identity_file());
  for (const FinishCase& c : cases) {
    // A fresh handshake for each case, since a wrong MAC in an earlier one would have used it up.
    const auto [reply, secret] = started(m_phone);
    const auto [body, mac] = c.make(m_phone.pair_request(), secret);
    const auto refused = finish(m_phone, reply.session_id, body, mac);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.expected) << c.name << ": " << pairing_error_code(refused.error());
    EXPECT_EQ(phase(), PairingPhase::Open) << c.name;
    EXPECT_EQ(test::read_file(identity_file()), identity_before) << c.name;
    // After a wrong MAC the handshake is gone, so a right retry is unknown.
    const std::string good = finish_body(m_phone.pair_request());
    // At EXPIRES even a right finish is refused as Expired, also where the handshake is already
    // gone, so the time is checked before the session is looked up.
    const auto retry = finish(m_phone, reply.session_id, good, test::pair_mac_b64(secret, good), EXPIRES);
    EXPECT_EQ(retry.error(), PairingError::Expired) << c.name;
    if (!c.handshake_stays) {
      // Back at NOW + 2 the window still answers, so the late try above didn't close it. The right
      // MAC doesn't help: the session is unknown, and that is reported as Malformed.
      EXPECT_EQ(finish(m_phone, reply.session_id, good, test::pair_mac_b64(secret, good)).error(),
                PairingError::Malformed)
          << c.name;
    }
    // Handshakes that stayed would pile up in the window, so each case ends with a new one.
    cancel_pairing(m_state);
    ASSERT_TRUE(pairing_begin(m_state, profile(), vault(), std::string(WINDOW_HOST), NOW));
    // The new window has its own code; with the old one the next start would be refused.
    m_code = m_state.lock().window->code;
  }
  // The window is open but holds no handshake, so the session is refused before the body or MAC
  // could matter.
  EXPECT_EQ(finish(m_phone, "unknown-session", "{}", "x").error(), PairingError::Malformed);

  // A corrected finish after a mismatch succeeds: the handshake stayed.
  const auto [reply, secret] = started(m_phone);
  PairRequest wrong = m_phone.pair_request();
  wrong.device_id = std::string(32, 'f');
  const std::string wrong_body = finish_body(wrong);
  EXPECT_EQ(finish(m_phone, reply.session_id, wrong_body, test::pair_mac_b64(secret, wrong_body)).error(),
            PairingError::CertMismatch);
  const std::string body = finish_body(m_phone.pair_request());
  // Same session and same secret as the refused try; only the body and the MAC over it are new.
  EXPECT_TRUE(finish(m_phone, reply.session_id, body, test::pair_mac_b64(secret, body)));
}

TEST_F(Pairing, FiveStartsKeepFourAndTheFirstIsGone) {
  std::vector<std::pair<PairReplyV2, crypto::Key32>> starts;
  // All five are accepted: a full list doesn't refuse a new start but drops the oldest one.
  for (int i = 0; i < 5; ++i) starts.push_back(started(m_phone));
  EXPECT_EQ(pending(), MAX_PENDING_HANDSHAKES);
  const std::string body = finish_body(m_phone.pair_request());
  // The secret and MAC are right, so the refusal shows that the first session itself is forgotten.
  EXPECT_EQ(finish(m_phone, starts[0].first.session_id, body, test::pair_mac_b64(starts[0].second, body)).error(),
            PairingError::Malformed);
  EXPECT_TRUE(finish(m_phone, starts[4].first.session_id, body, test::pair_mac_b64(starts[4].second, body)));
}

TEST_F(Pairing, AnotherKeyUnderAPairedIdIsRefusedAndTheSameKeyPairsAgain) {
  // Runs a whole pairing with the fixture's code, so a window must be open and its code copied
  // before each call.
  const auto pair = [this](const PhoneSide& phone) {
    const auto [reply, secret] = started(phone);
    const std::string body = finish_body(phone.pair_request());
    return finish(phone, reply.session_id, body, test::pair_mac_b64(secret, body));
  };
  ASSERT_TRUE(pair(m_phone));
  auto identity = load_sync_identity(profile(), vault()).value();
  // Stands for a name given on the computer, which pairing again must keep.
  identity.paired[0].display_name = "Work phone";
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  // Taken after the save, so that the comparison below covers the new display name as well.
  const std::string stored = test::read_file(identity_file());

  // It knows the code and makes right MACs, so its start passes; only the finish can notice that
  // its key differs from the stored one.
  PhoneSide impostor;
  impostor.device = m_phone.device;  // same id, another key
  impostor.cert = m_phone.cert;
  // The first pairing consumed its window, so another is needed.
  ASSERT_TRUE(pairing_begin(m_state, profile(), vault(), std::string(WINDOW_HOST), NOW));
  m_code = m_state.lock().window->code;
  const auto refused = pair(impostor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PairingError::DeviceIdTaken);
  EXPECT_EQ(test::read_file(identity_file()), stored);
  // The refused phone doesn't use up the window, and the real one pairs below without a new begin.
  EXPECT_EQ(phase(), PairingPhase::Open);
  EXPECT_NE(pairing_error_body(PairingError::DeviceIdTaken).find("Unpair it on the computer"), std::string::npos);

  ASSERT_TRUE(pair(m_phone));
  const auto again = load_sync_identity(profile(), vault()).value();
  // The entry is replaced in place: one phone and not two under the same id.
  ASSERT_EQ(again.paired.size(), 1U);
  EXPECT_EQ(again.paired[0].display_name, "Work phone");
  const auto records = m_log.records();
  const std::string line = "sync: paired " + m_phone.device_id() + " again";
  EXPECT_TRUE(std::ranges::any_of(records, [&](const auto& record) { return record.message == line; }));
}

TEST_F(Pairing, TheWindowIsOpenUntilItsEnd) {
  EXPECT_TRUE(pairing_window_open(m_state, EXPIRES - 1));
  EXPECT_FALSE(pairing_window_open(m_state, EXPIRES));
  // Asking at EXPIRES only compares times; the window remains until it is marked expired or
  // cancelled.
  EXPECT_TRUE(pairing_window_state(m_state));
  // One second early is a no-op that reports false, so a caller can tell whether it was the one to
  // end the window.
  EXPECT_FALSE(expire_pairing_window(m_state, EXPIRES - 1));
  EXPECT_TRUE(expire_pairing_window(m_state, EXPIRES));
  EXPECT_EQ(phase(), PairingPhase::Expired);
  // The start is made at NOW + 1, before the window's end, and yet refused: the marked phase
  // counts, not just the time.
  EXPECT_EQ(start(start_body(m_phone.start(m_code).request)).error(), PairingError::Expired);
  cancel_pairing(m_state);
  // Cancelling clears an expired window too, and the answer to a start changes from Expired to
  // Closed.
  EXPECT_FALSE(pairing_window_state(m_state));
  EXPECT_EQ(start(start_body(m_phone.start(m_code).request)).error(), PairingError::Closed);
}

TEST_F(Pairing, BeginningAgainLeavesOnlyTheSecondCode) {
  // Leaves one handshake pending, so the zero below shows that beginning again dropped it.
  started(m_phone);
  const PairingCode first = m_code;
  ASSERT_TRUE(pairing_begin(m_state, profile(), vault(), std::string(WINDOW_HOST), NOW + 10));
  EXPECT_EQ(pending(), 0U);
  // A start made with the first code no longer matches the open window and fails its MAC check.
  EXPECT_EQ(start(start_body(m_phone.start(first).request), NOW + 11).error(), PairingError::BadKey);
  // The first window's expiry finds the second still ahead of its end.
  EXPECT_FALSE(expire_pairing_window(m_state, EXPIRES));
  // The second window began ten seconds later, so it ends at EXPIRES + 10 and is still open here.
  EXPECT_TRUE(pairing_window_open(m_state, EXPIRES));
}

TEST_F(Pairing, ALockedVaultOpensNoWindow) {
  // The fixture opened a window while the vault was unlocked; left in place, it would spoil the
  // last check.
  cancel_pairing(m_state);
  lock();
  const auto refused = pairing_begin(m_state, profile(), vault(), std::string(WINDOW_HOST), NOW);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::VaultLocked);
  // The refusal must not leave a half-made window behind.
  EXPECT_FALSE(pairing_window_state(m_state));
}

}  // namespace
}  // namespace tavik::sync
