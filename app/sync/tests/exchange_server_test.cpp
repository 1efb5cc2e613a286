// The running server's hello and artifact routes with the exchange
// installed as the app installs it, spoken to over TLS by paired phones
// that check every signature.
#include <gtest/gtest.h>

#include "sync_server_fixture.h"
#include "tavik/sync/exchange/artifacts.h"
#include "tavik/sync/exchange/exchange_hooks.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync::test {
namespace {

// Serves as the stored file, the source of the expected artifact id and the expected response
// body, so all three rest on the same bytes.
constexpr std::string_view SUMMARY = R"({"v":2,"title":"Planning"})";

// Starts a server with two paired phones for each test. m_phone owns the imported session and
// sends the requests; m_other is there to prove that being paired is not enough to reach another
// phone's results.
class ExchangeServerTest : public SyncServerFixture {
 protected:
  ExchangeServerTest() {
    // The artifact cache is shared by the whole process and not owned by the fixture. It is
    // emptied here and again in the destructor so that offers from one test cannot answer a
    // request in another.
    clear_artifact_cache();
    pair(m_phone);
    pair(m_other);
    // The hooks go into the routes before start(), so the first request already meets the
    // exchange.
    install_exchange_hooks(m_services.routes, profile(), vault());
    EXPECT_TRUE(start().listening);
  }
  ~ExchangeServerTest() override { clear_artifact_cache(); }

  std::filesystem::path sessions() const { return m_services.routes.sessions_folder; }

  // A session of the phone imported as tavik-900000000040, with its summary.
  void imported_session() {
    // The desktop's folder name differs from the phone's own id: origin_device and origin_session
    // in the manifest tie this folder to the phone's tavik-4.
    const std::filesystem::path folder = sessions() / "tavik-900000000040";
    put(folder / "manifest.json",
        R"({"session_id":"tavik-900000000040","origin_device":")" + m_phone.device_id() + R"(","origin_session":"tavik-4"})");
    put(folder / "summary.json", SUMMARY);
    // The digests are the ones the hello test announces for tavik-4, which is why nothing of that
    // session is wanted again. A failing ASSERT leaves only this helper, and the calling test goes
    // on.
    ASSERT_TRUE(write_imported_marker(inbox_root(profile()), m_phone.device_id(), "tavik-900000000040",
                                      {{"manifest", "sha256:m"}, {"transcript", "sha256:t"}}));
  }

  // The members are pasted in unparsed after a comma, so they must be non-empty JSON members
  // without outer braces. That also lets a test send the same member twice.
  std::string hello_body(const TlsPhone& phone, std::string_view members) const {
    return R"({"v":5,"device_id":")" + phone.device_id() + R"(",)" + std::string(members) + "}";
  }

  bool header_signed_by_desktop(const ArtifactOffer& offer) {
    const auto header = base::base64_decode(offer.header_b64);
    const auto signature = base::base64_decode(offer.header_sig_b64);
    // The size check has to come before the span below, because a span of fixed extent 64 may only
    // be built over at least 64 bytes.
    if (!header || !signature || signature->size() != 64) return false;
    return crypto::ed25519_verify(desktop_key(), *header, std::span<const std::uint8_t, 64>(signature->data(), 64));
  }

  TlsPhone m_phone;
  TlsPhone m_other;
};

// Follows one exchange from start to finish: the hello, the signed offers, the download of both
// artifacts, and the same download tried by the other phone.
TEST_F(ExchangeServerTest, AHelloIsAnsweredWithWantsAndSignedOffersThatThePhoneThenFetches) {
  imported_session();
  put(profile() / "tags.json", R"({"schema_version":1,"tags":[]})");
  // tavik-4 repeats the digests in the imported marker, while tavik-9 is new to the desktop.
  const std::string body = hello_body(
      m_phone, R"("sessions":[{"id":"tavik-4","inputs":{"manifest":"sha256:m","transcript":"sha256:t"}},)"
               R"({"id":"tavik-9","inputs":{"manifest":"sha256:x","notes":"sha256:n"}}],"profile":{})");
  auto hello = ask(m_phone, "POST", "/hello", body);
  ASSERT_TRUE(hello);
  ASSERT_EQ(hello->status, 200);
  // The signature is bound to the path and the nonce of the latest request, so it is checked
  // before the next ask.
  EXPECT_TRUE(signed_by_desktop(*hello, "/hello", m_last_nonce));
  auto manifest = json::read<SyncManifest>(hello->body);
  ASSERT_TRUE(manifest) << hello->body;
  // Input names come back as file names: manifest becomes manifest.json and notes becomes
  // notes.json.
  EXPECT_EQ(manifest->wants, (std::vector<FileWant>{{"tavik-9", "manifest.json"}, {"tavik-9", "notes.json"}}));
  ASSERT_EQ(manifest->offers.size(), 1U);
  const ArtifactOffer& summary = manifest->offers[0];
  EXPECT_EQ(summary.session, "tavik-4");
  // The id is the digest of the content, so the phone can check what it downloads against the
  // offer.
  EXPECT_EQ(summary.artifact_id, digest_of(SUMMARY));
  EXPECT_TRUE(header_signed_by_desktop(summary));
  ASSERT_EQ(manifest->profile_offers.size(), 1U);
  EXPECT_EQ(manifest->profile_offers[0].name, "tags.json");
  EXPECT_TRUE(header_signed_by_desktop(manifest->profile_offers[0]));
  // Answering the hello also leaves a claim on the new session for this phone in the inbox.
  EXPECT_TRUE(read_claim(inbox_root(profile()), m_phone.device_id(), "tavik-9"));

  const std::string path = "/artifact/" + summary.artifact_id;
  auto fetched = ask(m_phone, "GET", path, "");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, SUMMARY);
  EXPECT_TRUE(signed_by_desktop(*fetched, path, m_last_nonce));
  auto tags = ask(m_phone, "GET", "/artifact/" + manifest->profile_offers[0].artifact_id, "");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->status, 200);
  EXPECT_EQ(tags->body, R"({"schema_version":1,"tags":[]})");

  // Another paired phone never gets this phone's results.
  auto stolen = ask(m_other, "GET", path, "");
  ASSERT_TRUE(stolen);
  // The same path has just answered 200 to m_phone, so the 404 depends on who asks. The empty body
  // gives no reason.
  EXPECT_EQ(stolen->status, 404);
  EXPECT_EQ(stolen->body, "");
}

TEST_F(ExchangeServerTest, UnreadableAndOutdatedHellosAreRefused) {
  auto duplicate = ask(m_phone, "POST", "/hello", hello_body(m_phone, R"("sessions":[],"sessions":[])"));
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->status, 400);
  // The request comes from m_phone but the body names m_other, and the two have to agree.
  auto other_device = ask(m_phone, "POST", "/hello", hello_body(m_other, R"("sessions":[])"));
  ASSERT_TRUE(other_device);
  EXPECT_EQ(other_device->status, 400);
  // The device id is right here, so the version 4 alone leads to 426 instead of 400.
  auto old = ask(m_phone, "POST", "/hello", R"({"v":4,"device_id":")" + m_phone.device_id() + R"("})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 426);
}

}  // namespace
}  // namespace tavik::sync::test
