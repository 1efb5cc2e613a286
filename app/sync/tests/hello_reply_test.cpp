/*
 * Feeds hello texts from a phone to build_hello_reply and checks both the reply and what it leaves
 * on disk. Each test first arranges the inbox and library through the fixture, then sends one or
 * more hellos, then compares wants, offers, tombstones, claims and markers. The marker of an
 * imported session and the digests in the hello together decide whether a session is wanted,
 * offered or left alone. All state lives under the fixture's folders and in m_context, so setup
 * has to come before the hello that reads it.
 */
#include "tavik/sync/exchange/hello_reply.h"

#include <gtest/gtest.h>

#include <functional>

#include "inbox_fixture.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/sync/exchange/artifacts.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/tombstones.h"

namespace tavik::sync::test {
namespace {

// Kept without braces so that body() can append members. The id has to agree with the device the
// context names: a hello from phone-91c2 is refused as malformed further down.
constexpr std::string_view HEAD = R"("v":5,"device_id":"phone-7f3a")";
// Offers carry the digest and the size of these exact bytes, so expectations are computed from the
// constants instead of being written out.
constexpr std::string_view HELLO_SUMMARY = R"({"v":2,"title":"Standup"})";
constexpr std::string_view NOTES = "# Notes\n";

// Builds a hello around HEAD. With no members the result is {"v":5,"device_id":"phone-7f3a"};
// otherwise a comma joins them. Members go in verbatim, which lets the refusal test pass duplicate
// keys that a JSON builder would merge.
std::string body(std::string_view members = {}) {
  std::string text = "{" + std::string(HEAD);
  if (!members.empty()) text += "," + std::string(members);
  return text + "}";
}

// Flattens wants to "session/file" and keeps order and repeats, so comparing the vectors also
// checks in which order files are asked for.
std::vector<std::string> want_list(const SyncManifest& manifest) {
  std::vector<std::string> out;
  for (const FileWant& want : manifest.wants) out.push_back(want.session + "/" + want.file);
  return out;
}

// Serves session, profile and meta offers alike. A profile offer has "profile" as its session,
// giving names such as "profile/tags.json".
std::vector<std::string> offer_names(const std::vector<ArtifactOffer>& offers) {
  std::vector<std::string> out;
  for (const ArtifactOffer& offer : offers) out.push_back(offer.session + "/" + offer.name);
  return out;
}

class HelloReplyTest : public InboxFixture {
 public:
  HelloReplyTest() {
    // GoogleTest builds a new fixture object for each test but runs them in one process, so
    // anything cached by an earlier test has to go first.
    clear_artifact_cache();
    m_context.inbox_root = root();
    m_context.sessions_folder = sessions();
    m_context.device_id = std::string(PHONE);
    // The context gets just the public half of the phone's key. Tombstones from the phone are
    // checked against it, which is why one signed with m_desktop is turned down.
    m_context.phone_public_key_b64 = public_b64(m_phone);
    // Offer headers are signed with this key; the header test verifies them with its public half.
    m_context.signing = m_desktop;
    m_context.opening = IdentityX25519Secret{.device_id = "desk", .secret = crypto::random_secret<32>()};
    // A fixed time keeps the replies independent of when the tests run.
    m_context.now = 1'800'000'000;
  }

  // The table's setups reach the inbox through these.
  std::filesystem::path inbox() const { return root(); }

  std::expected<HelloOutcome, int> hello(std::string_view text) { return build_hello_reply(m_context, text); }

  // A phone session imported as library session `library`, its marker
  // holding `marker`, with a v2 summary and notes.
  void imported(std::string_view library, std::string_view phone_session, const TextMap& marker) {
    // Records which phone session the library session came from. When the two ids differ, this
    // origin is what leads from the phone's id to the library's.
    library_session(library, PHONE, phone_session);
    put(sessions() / library / "summary.json", HELLO_SUMMARY);
    put(sessions() / library / "notes.md", NOTES);
    // The marker is filed under the library id, not the phone's. A failed ASSERT leaves just this
    // helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(write_imported_marker(root(), PHONE, library, marker));
  }

  // The digest is derived from the text, so a hello listing digest_of(text) for the same file
  // matches the staged copy.
  void stage(std::string_view session, std::string_view file, std::string_view text) {
    ASSERT_TRUE(store_inbox_session_file(root(), PHONE, session, file, digest_of(text), crypto::as_bytes(text)));
  }

  // Member initializers run before the constructor body, so both keys exist by the time the
  // constructor copies them into m_context.
  SigningKey m_phone = new_signing_key();
  SigningKey m_desktop = new_signing_key();
  HelloContext m_context;
};

TEST_F(HelloReplyTest, AVersionHeadAloneAnswersAnEmptyManifest) {
  auto outcome = hello(body());
  ASSERT_TRUE(outcome);
  // Compared as text: empty lists have to be written out as [] and the member order is part of the
  // expectation.
  EXPECT_EQ(serialize_sync_manifest(outcome->manifest).value(),
            R"({"v":5,"wants":[],"offers":[],"tombstones":[],"profile_wants":[],"profile_offers":[],)"
            R"("meta_wants":[],"meta_offers":[]})");
  EXPECT_TRUE(outcome->applied.empty());
}

// One row of the table: the state before the hello, the sessions it lists, and the expected reply
// and claim.
struct SessionCase {
  std::string name;
  // May be empty; the test checks before calling, because calling an empty std::function throws.
  std::function<void(HelloReplyTest&)> setup;
  // Holds the elements without the surrounding brackets, so two sessions are written as two
  // objects with a comma between them.
  std::string sessions;  // the hello's "sessions" array
  std::vector<std::string> wants;
  std::vector<std::string> offers;
  std::optional<Claim> claim;  // of tavik-5 afterwards; none: no claim file
  std::size_t tombstones = 0;
};

// The digests are short labels that match no staged file, so nothing here can count as already
// received.
const std::string FOUR_INPUTS =
    R"({"id":"tavik-5","inputs":{"manifest":"sha256:m","transcript":"sha256:t","notes":"sha256:n",)"
    R"("live_transcript":"sha256:l"}})";

// The claim expected after FOUR_INPUTS meets an inbox that knows nothing of the session. All four
// inputs are recorded, whether or not they are asked for.
Claim never_seen_claim() {
  Claim claim;
  claim.inputs = {{"manifest", "sha256:m"}, {"transcript", "sha256:t"}, {"notes", "sha256:n"},
                  {"live_transcript", "sha256:l"}};
  // A kept input stays in the claim but is not wanted: with the transcript itself listed, the
  // reply asks for manifest, transcript and notes and leaves the live transcript out.
  claim.kept = {"live_transcript"};
  return claim;
}

// TEST_P needs both bases: the fixture for the inbox and the interface for GetParam().
class HelloSessionsTest : public HelloReplyTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(HelloSessionsTest, EachListedSessionGetsItsDecision) {
  const SessionCase& c = GetParam();
  if (c.setup) c.setup(*this);
  auto outcome = hello(body("\"sessions\":[" + c.sessions + "]"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(want_list(outcome->manifest), c.wants);
  EXPECT_EQ(offer_names(outcome->manifest.offers), c.offers);
  // Read after the hello, since the reply writes or removes the claim as it decides. An expected
  // nullopt means that no claim may remain.
  EXPECT_EQ(read_claim(root(), PHONE, "tavik-5"), c.claim);
  EXPECT_EQ(outcome->manifest.tombstones.size(), c.tombstones);
}

// Rows that share FOUR_INPUTS differ in what the inbox already knows. A matching staged file
// shortens the wants but not the claim: with "T" staged, only notes.json is asked for while both
// inputs are recorded. Repeated sessions are not merged, so listing tavik-5 twice yields
// notes.json twice, yet one claim.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelloSessionsTest,
    ::testing::Values(
        SessionCase{"NeverSeenWantsItsFilesInTableOrder",
                    {},
                    FOUR_INPUTS,
                    {"tavik-5/manifest.json", "tavik-5/transcript.json", "tavik-5/notes.json"},
                    {},
                    never_seen_claim()},
        SessionCase{"AStagedCopyThatMatchesIsNotWantedAgain",
                    [](HelloReplyTest& t) {
                      // Staged transcript whose digest is the one listed.
                      t.stage("tavik-5", "transcript.json", "T");
                    },
                    R"({"id":"tavik-5","inputs":{"transcript":")" + digest_of("T") + R"(","notes":"sha256:n"}})",
                    {"tavik-5/notes.json"},
                    {},
                    Claim{{{"transcript", digest_of("T")}, {"notes", "sha256:n"}}, {}, {}, {}, false}},
        SessionCase{
            "EmptyInputsRemoveTheClaim",
            [](HelloReplyTest& t) { ASSERT_TRUE(write_claim(t.inbox(), PHONE, "tavik-5", never_seen_claim())); },
            R"({"id":"tavik-5"})",
            {},
            {},
            std::nullopt},
        SessionCase{"ThirteenDigitsAndMintedIdsAreNotHeld",
                    {},
                    R"({"id":"tavik-1234567890123","inputs":{"notes":"n"}},)"
                    R"({"id":"tavik-900000000000","inputs":{"notes":"n"}})",
                    {},
                    {},
                    std::nullopt},
        SessionCase{"ATombstonedSessionGetsItsTombstoneOnly",
                    [](HelloReplyTest& t) {
                      // Signed by the desktop itself, so the tombstone comes from the inbox and
                      // not from this hello. It outranks the four listed inputs: no file is wanted
                      // and no claim is written.
                      const std::string record =
                          serialize_tombstone_record(sign_tombstone("tavik-5", 3, "desk", t.m_desktop)).value();
                      ASSERT_TRUE(entomb_session(t.inbox(), "tavik-5", PHONE, record));
                    },
                    FOUR_INPUTS,
                    {},
                    {},
                    std::nullopt,
                    1},
        SessionCase{"ARefusalWithUnchangedInputsIsLeftAlone",
                    [](HelloReplyTest& t) {
                      Refusal refusal;
                      refusal.device_id = std::string(PHONE);
                      // The refusal names just the manifest, while the hello lists four inputs. It
                      // still holds because the manifest digest is sha256:m on both sides.
                      refusal.inputs = {{"manifest", "sha256:m"}};
                      ASSERT_TRUE(write_refusal(t.inbox(), "tavik-5", refusal));
                    },
                    FOUR_INPUTS,
                    {},
                    {},
                    std::nullopt},
        SessionCase{"ARefusalOfOtherInputsNoLongerHolds",
                    [](HelloReplyTest& t) {
                      Refusal refusal;
                      refusal.device_id = std::string(PHONE);
                      // Differs from the sha256:m in the hello, so the refusal lapses and the
                      // outcome is the same as for a session never seen.
                      refusal.inputs = {{"manifest", "sha256:old"}};
                      ASSERT_TRUE(write_refusal(t.inbox(), "tavik-5", refusal));
                    },
                    FOUR_INPUTS,
                    {"tavik-5/manifest.json", "tavik-5/transcript.json", "tavik-5/notes.json"},
                    {},
                    never_seen_claim()},
        SessionCase{"AFullySyncedSessionIsOfferedItsArtifacts",
                    [](HelloReplyTest& t) {
                      // The marker's manifest digest equals the listed one, so nothing is
                      // outstanding: no wants, no claim, and both artifact files are offered.
                      t.imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}});
                    },
                    R"({"id":"tavik-5","inputs":{"manifest":"sha256:m"}})",
                    {},
                    {"tavik-5/summary.json", "tavik-5/notes.md"},
                    std::nullopt},
        // Speakers the desktop turned down (the marker names the phone's
        // upload as rejected) do not keep the session from being in sync.
        SessionCase{"RejectedSpeakersLeaveTheSessionFullySynced",
                    [](HelloReplyTest& t) {
                      t.imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}, {"rejected.speakers", "sha256:s"}});
                    },
                    R"({"id":"tavik-5","inputs":{"manifest":"sha256:m","speakers":"sha256:s"}})",
                    {},
                    {"tavik-5/summary.json", "tavik-5/notes.md"},
                    std::nullopt},
        SessionCase{
            "ArtifactsThePhoneHoldsAreNotOfferedAgain",
            [](HelloReplyTest& t) {
              // The hello lists the digest of HELLO_SUMMARY among the artifacts the phone has,
              // which leaves notes.md as the one offer.
              t.imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}});
            },
            R"({"id":"tavik-5","inputs":{"manifest":"sha256:m"},"artifacts":[")" + digest_of(HELLO_SUMMARY) + R"("]})",
            {},
            {"tavik-5/notes.md"},
            std::nullopt},
        SessionCase{"ASessionImportedUnderAnotherIdIsFoundThroughItsOrigin",
                    [](HelloReplyTest& t) { t.imported("tavik-900000000077", "tavik-5", {{"manifest", "sha256:m"}}); },
                    R"({"id":"tavik-5","inputs":{"manifest":"sha256:m"}})", {},
                    {"tavik-5/summary.json", "tavik-5/notes.md"}, std::nullopt},
        SessionCase{"AChangedInputMovesASyncedSessionBackToClaimed",
                    [](HelloReplyTest& t) {
                      // The marker says sha256:m but the hello says sha256:m2. The session is
                      // claimed again with the new digest, and its artifacts are not offered
                      // meanwhile.
                      t.imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}});
                    },
                    R"({"id":"tavik-5","inputs":{"manifest":"sha256:m2"}})",
                    {"tavik-5/manifest.json"},
                    {},
                    Claim{{{"manifest", "sha256:m2"}}, {}, {}, {}, false}},
        SessionCase{"TheSameSessionTwiceIsDecidedTwice",
                    {},
                    R"({"id":"tavik-5","inputs":{"notes":"n"}},{"id":"tavik-5","inputs":{"notes":"n"}})",
                    {"tavik-5/notes.json", "tavik-5/notes.json"},
                    {},
                    Claim{{{"notes", "n"}}, {}, {}, {}, false}}),
    [](const auto& info) { return info.param.name; });

TEST_F(HelloReplyTest, HeldAudioAndOnlyTheLiveTranscriptAwaitedAreClaimed) {
  // The notes digest here, n0, differs from the n in the hello, but content.notes is pn on both
  // sides: the upload changed and its content did not. The live transcript is missing from the
  // marker, which makes it the one awaited input.
  imported("tavik-5", "tavik-5",
           {{"manifest", "sha256:m"}, {"audio", "sha256:a"}, {"content.notes", "pn"}, {"notes", "sha256:n0"}});
  auto outcome = hello(body(R"("sessions":[{"id":"tavik-5","inputs":{"manifest":"sha256:m","notes":"sha256:n",)"
                            R"("live_transcript":"sha256:l"},"content":{"notes":"pn"},"audio":"sha256:a"}])"));
  ASSERT_TRUE(outcome);
  const auto claim = read_claim(root(), PHONE, "tavik-5");
  ASSERT_TRUE(claim);
  // The audio digest matches the marker's, so the claim notes it as held.
  EXPECT_EQ(claim->held_audio, "sha256:a");
  // Equal content digests let the notes be kept instead of fetched again.
  EXPECT_EQ(claim->kept, std::vector<std::string>{"notes"});
  EXPECT_TRUE(claim->live_only);
  // The manifest is never kept, so it is wanted unless staged.
  EXPECT_EQ(want_list(outcome->manifest),
            (std::vector<std::string>{"tavik-5/manifest.json", "tavik-5/live_transcript.jsonl"}));
}

TEST_F(HelloReplyTest, AFullySyncedSessionsMarkerFollowsThePhonesNewUploadDigest) {
  // The hello will bring notes as n2 with content pn. Since the content digest agrees with the
  // marker, the session still counts as synced despite the new upload digest.
  imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}, {"notes", "sha256:n1"}, {"content.notes", "pn"}});
  auto outcome = hello(body(R"("sessions":[{"id":"tavik-5","inputs":{"manifest":"sha256:m","notes":"sha256:n2"},)"
                            R"("content":{"notes":"pn"}}])"));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->manifest.wants.empty());
  // Just the notes digest moves from n1 to n2. With the marker updated, a later hello listing n2
  // matches it directly.
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-5"),
            (TextMap{{"manifest", "sha256:m"}, {"notes", "sha256:n2"}, {"content.notes", "pn"}}));
  EXPECT_FALSE(read_claim(root(), PHONE, "tavik-5"));
}

TEST_F(HelloReplyTest, OffersCarrySignedHeadersNamingWhatTheSummaryWasBuiltFrom) {
  // The marker holds more than the manifest digest: the audio and content.manifest entries must
  // not turn up in the header's built_from.
  imported("tavik-5", "tavik-5", {{"manifest", "sha256:m"}, {"audio", "sha256:a"}, {"content.manifest", "pm"}});
  auto outcome = hello(body(R"("sessions":[{"id":"tavik-5","inputs":{"manifest":"sha256:m"}}])"));
  ASSERT_TRUE(outcome);
  // Has to be an ASSERT, because the loop below indexes two offers.
  ASSERT_EQ(outcome->manifest.offers.size(), 2U);
  // The expected headers are exact bytes, with members in alphabetical order, since the signature
  // covers the bytes. The summary names the manifest it was built from; notes.md has an empty
  // built_from.
  const std::vector<std::string> headers = {R"({"artifact_id":")" + digest_of(HELLO_SUMMARY) +
                                                R"(","built_from":{"manifest":"sha256:m"},"name":"summary.json",)"
                                                R"("session":"tavik-5","size":)" +
                                                std::to_string(HELLO_SUMMARY.size()) + R"(,"v":5})",
                                            R"({"artifact_id":")" + digest_of(NOTES) +
                                                R"(","built_from":{},"name":"notes.md","session":"tavik-5","size":)" +
                                                std::to_string(NOTES.size()) + R"(,"v":5})"};
  for (std::size_t i = 0; i < 2; ++i) {
    const ArtifactOffer& offer = outcome->manifest.offers[i];
    // The signature is made over the decoded header, not over its base64 text, so decoding comes
    // before verifying.
    const auto header = base::base64_decode(offer.header_b64).value();
    EXPECT_EQ(std::string(header.begin(), header.end()), headers[i]);
    const auto signature = base::base64_decode(offer.header_sig_b64).value();
    // The fixed-size span below requires exactly 64 bytes, so a wrong length must end the test
    // here.
    ASSERT_EQ(signature.size(), 64U);
    EXPECT_TRUE(crypto::ed25519_verify(m_desktop.public_key, header,
                                       std::span<const std::uint8_t, 64>(signature.data(), 64)));
  }
}

TEST_F(HelloReplyTest, DuplicateKeysArrayBodiesAndOtherVersionsAreRefusedWithoutATrace) {
  // Covers a key repeated at the top level and inside a session, arrays in place of objects, text
  // after the closing brace, and a foreign device id. Version 4 is older than the spoken version 5
  // and makes the phone stale; version 6 makes the desktop stale.
  const std::vector<std::pair<std::string, int>> cases = {
      {body(R"("sessions":[{"id":"tavik-5","inputs":{"notes":"n"}}],"sessions":[])"), HELLO_MALFORMED},
      {body(R"("sessions":[{"id":"tavik-5","id":"tavik-6","inputs":{"notes":"n"}}])"), HELLO_MALFORMED},
      {body(R"("profile":null,"profile":{})"), HELLO_MALFORMED},
      {R"([[["tavik-5",{"notes":"n"}]],[],null])", HELLO_MALFORMED},
      {R"([5,"phone-7f3a"])", HELLO_MALFORMED},
      {R"({"v":5,"device_id":"phone-7f3a","sessions":[{"id":"tavik-5","inputs":{"notes":"n"}}]} x)", HELLO_MALFORMED},
      {R"({"v":4,"device_id":"phone-7f3a","sessions":[{"id":"tavik-5","inputs":{"notes":"n"}}]})", HELLO_PHONE_STALE},
      {R"({"v":6,"device_id":"phone-7f3a","sessions":[{"id":"tavik-5","inputs":{"notes":"n"}}]})",
       HELLO_DESKTOP_STALE},
      {R"({"v":5,"device_id":"phone-91c2","sessions":[{"id":"tavik-5","inputs":{"notes":"n"}}]})", HELLO_MALFORMED},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    auto outcome = hello(text);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), code);
  }
  // Checked once after all cases, as they share one inbox. Most of the bodies list tavik-5 with
  // notes, which would produce a claim if the hello were accepted.
  EXPECT_FALSE(std::filesystem::exists(root() / "claims"));
}

TEST_F(HelloReplyTest, PhoneTombstonesAreAppliedOrRefusedAndOnlyAppliedOnesListed) {
  // Library and phone ids differ on purpose: the tombstone names tavik-4, and the folder to remove
  // has to be found through the origin.
  library_session("tavik-900000000040", PHONE, "tavik-4");
  // Gives the tombstone a claim to clear, which is what the claimed flag reports below.
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-4", Claim{{{"notes", "n"}}, {}, {}, {}, false}));
  const std::string good = serialize_tombstone_record(sign_tombstone("tavik-4", 2, std::string(PHONE), m_phone)).value();
  // Names the phone as its device but is signed with the desktop's key, so it does not verify
  // against the phone's public key.
  const std::string forged = serialize_tombstone_record(sign_tombstone("tavik-6", 2, std::string(PHONE), m_desktop)).value();
  library_session("tavik-6", PHONE);
  auto outcome = hello(body("\"tombstones\":[" + good + "," + forged + "]"));
  // One bad tombstone does not fail the hello: the good one is applied and the other is left out
  // of the list.
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->applied.size(), 1U);
  EXPECT_EQ(outcome->applied[0].session, "tavik-4");
  EXPECT_EQ(outcome->applied[0].library_session, "tavik-900000000040");
  EXPECT_TRUE(outcome->applied[0].claimed);
  EXPECT_FALSE(std::filesystem::exists(sessions() / "tavik-900000000040"));
  EXPECT_TRUE(std::filesystem::exists(sessions() / "tavik-6"));
  EXPECT_TRUE(is_tombstoned(root(), "tavik-4", PHONE));
}

TEST_F(HelloReplyTest, TheSyncImportsRelinkAndRestageAnswersBecomeWants) {
  int relinks = 0;
  m_context.import_phone_audio = [&](const std::filesystem::path&, const std::filesystem::path&, const OriginMap&,
                                     std::string_view device, std::string_view session, std::string_view audio) {
    // Counts the calls: tavik-5 lists audio and gets one, tavik-6 lists none and gets none.
    ++relinks;
    EXPECT_EQ(device, PHONE);
    EXPECT_EQ(session, "tavik-5");
    EXPECT_EQ(audio, "sha256:a");
    return false;
  };
  m_context.restage_session = [](const std::filesystem::path&, std::string_view, std::string_view session,
                                 const IdentityX25519Secret&) -> std::optional<std::vector<std::string>> {
    // An empty optional adds no wants, so tavik-6 is left with its notes alone.
    if (session != "tavik-5") return std::nullopt;
    return std::vector<std::string>{"chunks/0001.m4a"};
  };
  auto outcome = hello(body(R"("sessions":[{"id":"tavik-5","inputs":{"notes":"n"},"audio":"sha256:a"},)"
                            R"({"id":"tavik-6","inputs":{"notes":"n"}}])"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(relinks, 1);
  // Wants stay grouped by session, and the files named by restage_session follow the session's own
  // inputs.
  EXPECT_EQ(want_list(outcome->manifest),
            (std::vector<std::string>{"tavik-5/notes.json", "tavik-5/chunks/0001.m4a", "tavik-6/notes.json"}));
}

TEST_F(HelloReplyTest, ProfileAndMetaAnswersFollowTheSessions) {
  // The desktop has tags but no contacts, so the two profile files can go in opposite directions
  // later.
  put(m_dir / "tags.json", R"({"schema_version":1,"tags":[],"deleted":[]})");
  library_session("tavik-5", PHONE);
  put(sessions() / "tavik-5" / "meta.json", R"({"schema_version":1})");
  // A null profile asks for no profile exchange, so the tags are not offered although they exist.
  // The listed meta digest differs from the local one, so the phone's meta is wanted.
  auto without = hello(body(R"("sessions":[{"id":"tavik-5","meta":"sha256:other"}],"profile":null)"));
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->manifest.profile_offers.empty());
  EXPECT_TRUE(without->manifest.profile_wants.empty());
  EXPECT_EQ(without->manifest.meta_wants, std::vector<std::string>{"tavik-5"});

  // Now the profile names contacts but no tags: contacts.json is wanted and tags.json offered. The
  // session lists no meta digest, so the desktop offers its own file.
  auto with = hello(body(R"("sessions":[{"id":"tavik-5"}],"profile":{"contacts":"sha256:c"})"));
  ASSERT_TRUE(with);
  EXPECT_EQ(offer_names(with->manifest.profile_offers), std::vector<std::string>{"profile/tags.json"});
  EXPECT_EQ(with->manifest.profile_wants, std::vector<std::string>{"contacts.json"});
  EXPECT_EQ(offer_names(with->manifest.meta_offers), std::vector<std::string>{"tavik-5/meta.json"});
}

}  // namespace
}  // namespace tavik::sync::test
