#include "tavik/sync/merge/record_offers.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/profile_meta_hello.h"

namespace tavik::sync::test {
namespace {

constexpr std::string_view TAGS = R"({"schema_version":1,"tags":[{"id":"t1","name":"Work"}]})";
constexpr std::string_view CONTACTS = R"({"schema_version":1,"contacts":[]})";

class RecordOffersTest : public InboxFixture {
 protected:
  std::filesystem::path profile() const { return m_dir.path(); }

  // The decoded header text, after checking its signature by the desktop.
  std::string verified_header(const ArtifactOffer& offer) {
    const auto header = base::base64_decode(offer.header_b64).value();
    const auto signature = base::base64_decode(offer.header_sig_b64).value();
    EXPECT_EQ(signature.size(), 64U);
    if (signature.size() != 64) return {};
    EXPECT_TRUE(crypto::ed25519_verify(m_desktop.public_key, header,
                                       std::span<const std::uint8_t, 64>(signature.data(), 64)));
    return {header.begin(), header.end()};
  }

  SigningKey m_desktop = new_signing_key();
};

TEST_F(RecordOffersTest, TheSixAnswersOfTheOfferRule) {
  struct Case {
    std::string name;
    std::optional<std::string> local;
    std::optional<std::string> phone;
    std::optional<std::string> inbox;   // a received copy waiting in the inbox
    std::optional<MergedIndex> merged;  // the record's merged index
    bool want;
    std::optional<std::string> merged_from;  // of the offer; "-" no offer
    std::string ids;                         // of the offer's header
  };
  const std::string local(TAGS);
  const std::string phone_copy = R"({"schema_version":1,"tags":[]})";
  const std::string phone = digest_of(phone_copy);
  const Case cases[] = {
      {"phone lacks it: ours offered", local, std::nullopt, std::nullopt, std::nullopt, false, "", "{}"},
      {"phone lacks it, desktop too: nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "-", ""},
      {"equal digests: nothing", local, digest_of(local), std::nullopt, std::nullopt, false, "-", ""},
      {"copy waiting in the inbox: nothing", local, phone, phone_copy, std::nullopt, false, "-", ""},
      {"merged already: offer with its ids", local, phone, std::nullopt, MergedIndex{phone, {{"p1", "t1"}}}, false,
       phone, R"({"p1":"t1"})"},
      {"merged another copy: want", local, phone, std::nullopt, MergedIndex{digest_of("older"), {}}, true, "-", ""},
      {"never seen: want", local, phone, std::nullopt, std::nullopt, true, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    if (c.inbox) {
      ASSERT_TRUE(store_inbox_file(root(), PHONE, "profile", "tags.json", digest_of(*c.inbox),
                                   crypto::as_bytes(*c.inbox)));
    }
    if (c.merged) {
      ASSERT_TRUE(write_merged_index(root(), PHONE, "profile", "tags.json", c.merged->hash, c.merged->ids));
    }
    const RecordAnswer answer = offer_record(root(), PHONE, "profile", RecordKind::Tags, c.local, c.phone, m_desktop);
    EXPECT_EQ(answer.want, c.want);
    ASSERT_EQ(answer.offer.has_value(), c.merged_from != "-");
    if (!answer.offer) continue;
    EXPECT_EQ(answer.offer->artifact_id, digest_of(local));
    EXPECT_EQ(answer.offer->size, local.size());
    const std::string merged_from = c.merged_from->empty() ? "null" : "\"" + *c.merged_from + "\"";
    EXPECT_EQ(verified_header(*answer.offer),
              R"({"artifact_id":")" + digest_of(local) + R"(","built_from":{},"ids":)" + c.ids +
                  R"(,"merged_from":)" + merged_from + R"(,"name":"tags.json","session":"profile","size":)" +
                  std::to_string(local.size()) + R"(,"v":5})");
  }
}

TEST_F(RecordOffersTest, AMetaOfferCarriesNoIds) {
  const RecordAnswer answer =
      offer_record(root(), PHONE, "tavik-5", RecordKind::SessionMeta, std::string("{}"), std::nullopt, m_desktop);
  ASSERT_TRUE(answer.offer);
  EXPECT_EQ(verified_header(*answer.offer), R"({"artifact_id":")" + digest_of("{}") +
                                                R"(","built_from":{},"merged_from":null,"name":"meta.json",)"
                                                R"("session":"tavik-5","size":2,"v":5})");
}

TEST_F(RecordOffersTest, ProfileHelloAnswersEachKindInOrderAndLogsIt) {
  put(profile() / "tags.json", TAGS);
  put(profile() / "contacts.json", CONTACTS);
  const std::string voices = R"({"schema_version":1,"voices":[]})";
  // Tags equal, contacts unknown to the desktop, voices not named.
  const TextMap phone = {{"tags", digest_of(TAGS)}, {"contacts", digest_of("x")}, {"zz", "y"}};
  const ProfileHelloAnswer answer = profile_hello(root(), PHONE, profile(), phone, voices, m_desktop);
  EXPECT_EQ(answer.wants, std::vector<std::string>{"contacts.json"});
  ASSERT_EQ(answer.offers.size(), 1U);
  EXPECT_EQ(answer.offers[0].name, "voices.json");
  EXPECT_TRUE(logged("sync: profile hello — phone [\"contacts\", \"tags\", \"zz\"], wants [\"contacts.json\"], "
                     "offers [\"voices.json " + digest_of(voices) + "\"]"));
  // Without voices in the vault, the phone lacking them: neither want nor offer.
  const ProfileHelloAnswer bare = profile_hello(root(), PHONE, profile(), {}, std::nullopt, m_desktop);
  EXPECT_TRUE(bare.wants.empty());
  EXPECT_EQ(bare.offers.size(), 2U);
}

TEST_F(RecordOffersTest, MetaAnswersComeOnlyFromThisPhonesSessions) {
  library_session("tavik-900000000077", PHONE, "tavik-5");
  put(sessions() / "tavik-900000000077" / "meta.json", R"({"a":1})");
  // Named like the phone's sessions but another phone's, or the desktop's.
  library_session("tavik-6", OTHER_PHONE);
  put(sessions() / "tavik-6" / "meta.json", R"({"b":2})");
  library_session("tavik-8", "");
  put(sessions() / "tavik-8" / "meta.json", R"({"c":3})");
  const OriginMap origins = origin_session_map(sessions());

  const MetaHelloAnswer linked = session_meta_records(root(), sessions(), origins, PHONE, "tavik-5", {}, m_desktop);
  ASSERT_TRUE(linked.offer);
  EXPECT_EQ(linked.offer->artifact_id, digest_of(R"({"a":1})"));
  EXPECT_EQ(linked.offer->session, "tavik-5");
  for (const std::string_view session : {"tavik-6", "tavik-8"}) {
    SCOPED_TRACE(session);
    const MetaHelloAnswer other =
        session_meta_records(root(), sessions(), origins, PHONE, session, digest_of("mine"), m_desktop);
    EXPECT_FALSE(other.offer);
    EXPECT_EQ(other.want, std::string(session));
  }
  const MetaHelloAnswer bad = session_meta_records(root(), sessions(), origins, PHONE, "tavik-9000000000000",
                                                   digest_of("x"), m_desktop);
  EXPECT_FALSE(bad.want);
  EXPECT_FALSE(bad.offer);
}

TEST_F(RecordOffersTest, RecordsAreFoundByDigestOnlyAmongProfileSetsAndThisPhonesImports) {
  put(profile() / "tags.json", TAGS);
  put(profile() / "contacts.json", CONTACTS);
  library_session("tavik-900000000077", PHONE, "tavik-5");
  put(sessions() / "tavik-900000000077" / "meta.json", R"({"mine":1})");
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-900000000077", {{"audio", "a"}}));
  library_session("tavik-78", OTHER_PHONE, "tavik-5");
  put(sessions() / "tavik-78" / "meta.json", R"({"theirs":1})");
  ASSERT_TRUE(write_imported_marker(root(), OTHER_PHONE, "tavik-78", {{"audio", "a"}}));
  const std::string voices = "voices";

  EXPECT_EQ(find_record_by_digest(root(), sessions(), PHONE, voices, digest_of(CONTACTS)), std::string(CONTACTS));
  EXPECT_EQ(find_record_by_digest(root(), sessions(), PHONE, voices, digest_of(voices)), voices);
  EXPECT_EQ(find_record_by_digest(root(), sessions(), PHONE, voices, digest_of(R"({"mine":1})")), R"({"mine":1})");
  EXPECT_EQ(find_record_by_digest(root(), sessions(), PHONE, voices, digest_of(R"({"theirs":1})")), std::nullopt);
  EXPECT_EQ(find_record_by_digest(root(), sessions(), OTHER_PHONE, voices, digest_of(R"({"theirs":1})")),
            R"({"theirs":1})");
  EXPECT_EQ(find_record_by_digest(root(), sessions(), PHONE, voices, digest_of("nothing")), std::nullopt);
}

}  // namespace
}  // namespace tavik::sync::test
