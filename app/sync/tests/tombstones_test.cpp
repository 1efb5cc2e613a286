/*
 * Signs, reads, writes and applies the records that mark a phone's session as deleted, each test
 * working on an inbox and a library in the fixture's folders. A desktop tombstone takes its number
 * from a counter file, is signed, and clears what the inbox held for the session. A phone's
 * tombstone is checked against that phone's key first; then the origin map leads from the phone's
 * session id to the library session, whose manifest decides whether its folder may go. Most tests
 * therefore call `stage` first and ask `staged_anything` afterwards. Ids and tombstones are kept
 * per device, so two phones can use the same session id.
 */
#include "tavik/sync/inbox/tombstones.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

#include "inbox_fixture.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync::test {
namespace {

class Tombstones : public InboxFixture {
 protected:
  // Two separate keys, so that a record signed with the wrong one can be made simply by swapping
  // them.
  SigningKey m_phone = new_signing_key();
  SigningKey m_desktop = new_signing_key();

  // What the inbox holds for a phone session before its tombstone.
  void stage(std::string_view session, std::string_view device = PHONE) {
    // The session gets an entry of each kind that a tombstone has to clear: a staged file, a
    // claim, a refusal and a stored record. A kind added here needs its path in `staged_anything`
    // too.
    const std::string body = "{}";
    ASSERT_TRUE(store_inbox_session_file(root(), device, session, "manifest.json", digest_of(body),
                                         crypto::as_bytes(body)));
    ASSERT_TRUE(write_claim(root(), device, session, Claim{}));
    put(refusal_path(root(), device, session), "{}");
    ASSERT_TRUE(store_inbox_file(root(), device, session, "meta.json", digest_of(body), crypto::as_bytes(body)));
  }
  bool staged_anything(std::string_view session, std::string_view device = PHONE) const {
    // True as soon as one of the four is left. A false answer thus proves that everything is gone,
    // while a true one only proves that something stayed.
    return exists_nofollow(staged_sessions_dir(root(), device) / session) ||
           exists_nofollow(claim_path(root(), device, session)) ||
           exists_nofollow(refusal_path(root(), device, session)) ||
           exists_nofollow(root() / "records" / device_inbox_folder(device) / session);
  }
};

TEST_F(Tombstones, SignatureCoversLabelSessionAndSequence) {
  const TombstoneRecord record = sign_tombstone("tavik-12", 7, "desk", m_phone);
  EXPECT_EQ(record.v, 1U);
  // A signature of 64 bytes makes 88 characters of base64: 22 groups of four, padding included.
  EXPECT_EQ(record.sig_b64.size(), 88U);
  // The signed text is the label, the session and the number, one to a line. The fixed label keeps
  // a signature made for another purpose from passing as a tombstone's.
  EXPECT_EQ(tombstone_signing_text("tavik-12", 7), "tombstone\ntavik-12\n7");
  EXPECT_TRUE(verify_tombstone(record, public_b64(m_phone)));

  TombstoneRecord other_origin = record;
  other_origin.origin = "someone-else";
  EXPECT_TRUE(verify_tombstone(other_origin, public_b64(m_phone)));  // origin is not signed
  TombstoneRecord v2 = record;
  // The version is not part of the signed text, so the signature still fits here and it is the
  // version itself that is refused.
  v2.v = 2;
  TombstoneRecord other_seq = record;
  other_seq.seq = 8;
  TombstoneRecord other_session = record;
  other_session.session = "tavik-13";
  // The last record is signed with the right key over its own session and number, so a fitting
  // signature does not make up for a session name that is not accepted.
  for (const TombstoneRecord& bad :
       {v2, other_seq, other_session, sign_tombstone("tavik-900000000000", 1, "desk", m_phone)}) {
    EXPECT_FALSE(verify_tombstone(bad, public_b64(m_phone))) << bad.session << " " << bad.seq << " v" << bad.v;
  }
  EXPECT_FALSE(verify_tombstone(record, public_b64(m_desktop)));
}

TEST_F(Tombstones, RecordsReadAsObjectOrArrayAndNothingLoose) {
  // Members may come in any order, an unknown one is ignored, and the array form goes by position:
  // version, session, number, origin, signature. Refused are a repeated member, a version of 2^32,
  // which is one more than 32 bits hold, a negative or missing number, and a session that is no
  // string.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"v":1,"session":"tavik-1","seq":3,"origin":"p","sig_b64":"s"})", true},
      {R"({"sig_b64":"s","x":[1],"origin":"p","seq":3,"session":"tavik-1","v":1})", true},
      {R"([1,"tavik-1",3,"p","s"])", true},
      {R"({"v":1,"v":1,"session":"tavik-1","seq":3,"origin":"p","sig_b64":"s"})", false},
      {R"({"v":4294967296,"session":"tavik-1","seq":3,"origin":"p","sig_b64":"s"})", false},
      {R"({"v":1,"session":"tavik-1","seq":-3,"origin":"p","sig_b64":"s"})", false},
      {R"({"v":1,"session":"tavik-1","origin":"p","sig_b64":"s"})", false},
      {R"({"v":1,"session":1,"seq":3,"origin":"p","sig_b64":"s"})", false},
  };
  // Reading checks the form alone: "s" passes as a signature here, so a record that was read still
  // has to go through verify_tombstone.
  for (const auto& [text, ok] : cases) EXPECT_EQ(read_tombstone_record(text).has_value(), ok) << text;
}

// The file holds the last number given out, and the next is one more: 41 gives 42. White space and
// a plus sign are tolerated. Whatever is not a number that fits, such as 2^64, counts like a
// missing file and starts again at 1.
TEST_F(Tombstones, TheCounterReadsLeniently) {
  const std::pair<std::optional<std::string_view>, std::uint64_t> cases[] = {
      {std::nullopt, 1}, {" 41 \n", 42}, {"+7", 8}, {"", 1}, {"seven", 1}, {"-3", 1}, {"18446744073709551616", 1},
  };
  for (const auto& [text, next] : cases) {
    std::filesystem::remove(root() / "tombstone_seq");
    if (text) put(root() / "tombstone_seq", *text);
    EXPECT_EQ(next_tombstone_seq(root()), next) << text.value_or("<missing>");
    // The call stores the number it returns, in plain digits, so a badly written file is in order
    // after one use.
    EXPECT_EQ(slurp(root() / "tombstone_seq"), std::to_string(next));
  }
}

TEST_F(Tombstones, TheDesktopsTombstoneIsSignedNumberedAndClearsTheInbox) {
  stage("tavik-3");
  // The phone calls this session tavik-3 and the library calls it tavik-803. The marker is filed
  // under the library's id, the staged files and the tombstone under the phone's, so the call
  // below needs both.
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-803", {{"audio", "a"}}));
  ASSERT_TRUE(write_desktop_tombstone(root(), "tavik-3", "tavik-803", PHONE, "desk-id", m_desktop));
  const auto record = read_tombstone_record(slurp(tombstone_path(root(), "tavik-3", PHONE)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->seq, 1U);
  EXPECT_EQ(record->origin, "desk-id");
  EXPECT_TRUE(verify_tombstone(*record, public_b64(m_desktop)));
  EXPECT_FALSE(staged_anything("tavik-3"));
  EXPECT_FALSE(read_imported_marker(root(), PHONE, "tavik-803"));
  EXPECT_TRUE(is_tombstoned(root(), "tavik-3", PHONE));
  ASSERT_TRUE(write_desktop_tombstone(root(), "tavik-4", "tavik-4", PHONE, "desk-id", m_desktop));
  // The number goes on from one session to the next: the counter belongs to the inbox, not to a
  // session.
  EXPECT_EQ(read_tombstone_record(slurp(tombstone_path(root(), "tavik-4", PHONE)))->seq, 2U);
}

TEST_F(Tombstones, ATombstonesFolderThatIsALinkRecordsNothing) {
  std::filesystem::create_directories(outside());
  // The root has to exist before the link can be made in it.
  std::filesystem::create_directories(root());
  std::filesystem::create_directory_symlink(outside(), root() / "tombstones");
  EXPECT_FALSE(write_desktop_tombstone(root(), "tavik-3", "tavik-3", PHONE, "desk-id", m_desktop));
  // Following the link would have put the record outside the inbox. The call fails instead, and
  // the log names the session.
  EXPECT_TRUE(std::filesystem::is_empty(outside()));
  EXPECT_TRUE(logged("sync: tombstone tavik-3 not recorded: BadName"));
}

// Each case while an import holds the import lock: a refused record is
// answered at once; the others wait for the lock and change nothing until
// they hold it.
TEST_F(Tombstones, PhoneTombstonesAppliedRefusedOrNotSettledWhileAnImportHoldsTheLock) {
  // `library_kept` is also false for "never received", where no folder ever existed. Its marker
  // stays, because without an entry in the origin map nothing leads from the phone's session to
  // `library`.
  struct Case {
    std::string name;
    std::string library_device;  // the library session's origin_device ("-": no session, "?": unreadable)
    bool well_signed;
    TombstoneOutcome outcome;
    bool library_kept;
    bool marker_kept;
  };
  const Case cases[] = {
      {"from this phone", std::string(PHONE), true, TombstoneOutcome::Applied, false, false},
      {"from another phone", std::string(OTHER_PHONE), true, TombstoneOutcome::Applied, true, true},
      {"without origin", "", true, TombstoneOutcome::Applied, true, true},
      {"never received", "-", true, TombstoneOutcome::Applied, false, true},
      {"badly signed", std::string(PHONE), false, TombstoneOutcome::Refused, true, true},
      {"unreadable manifest", "?", true, TombstoneOutcome::NotSettled, true, true},
  };
  // Each case gets ids of its own, tavik-11 with tavik-811 first, so a tombstone or folder left by
  // one case cannot affect the next.
  std::uint64_t n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = "tavik-" + std::to_string(++n);
    const std::string library = "tavik-" + std::to_string(n + 800);
    stage(session);
    if (c.library_device == "?") {
      put(sessions() / library / "manifest.json", "{not json");
    } else if (c.library_device != "-") {
      library_session(library, c.library_device, session);
    }
    // Written in every case, even without a library session, so that `marker_kept` always tests
    // something that was there.
    ASSERT_TRUE(write_imported_marker(root(), PHONE, library, {{"audio", "a"}}));
    // The origin map points the phone session to its library session.
    OriginMap origins;
    if (c.library_device != "-") origins[std::string(PHONE)][session] = library;
    // The badly signed record differs in its key alone; the check below uses the phone's public
    // key for all cases.
    const TombstoneRecord record = sign_tombstone(session, 5, PHONE, c.well_signed ? m_phone : m_desktop);

    // The test's own thread holds the lock, so the tombstone is applied on another one, which can
    // wait for it.
    std::unique_lock import(finalize::session_folder_lock());
    auto applying = std::async(std::launch::async, [&] {
      return apply_phone_tombstone(root(), sessions(), origins, PHONE, record, public_b64(m_phone));
    });
    // EXPECT and not ASSERT until the unlock: an early return would destroy the future first, and
    // its destructor waits for a task that may itself be waiting for the lock still held here.
    EXPECT_FALSE(is_tombstoned(root(), session, PHONE));
    EXPECT_TRUE(staged_anything(session));
    import.unlock();
    // Only after the unlock, since get() would otherwise wait for a task that cannot finish.
    EXPECT_EQ(applying.get(), c.outcome);

    const bool entombed = c.outcome == TombstoneOutcome::Applied;
    EXPECT_EQ(is_tombstoned(root(), session, PHONE), entombed);
    // Refused and NotSettled leave the inbox as it was, so a tombstone that is not settled can be
    // applied later.
    EXPECT_EQ(staged_anything(session), !entombed);
    EXPECT_EQ(exists_nofollow(sessions() / library), c.library_kept);
    EXPECT_EQ(read_imported_marker(root(), PHONE, library).has_value(), c.marker_kept);
    if (entombed) {
      // The phone's record is stored with its own signature and number, not signed anew by the
      // desktop.
      EXPECT_EQ(slurp(tombstone_path(root(), session, PHONE)), *serialize_tombstone_record(record));
      // Applying it again finds nothing more to delete.
      EXPECT_EQ(apply_phone_tombstone(root(), sessions(), origins, PHONE, record,
                                      public_b64(m_phone)),
                TombstoneOutcome::Applied);
    }
  }
  // A folder that is kept leaves its reason in the log: a manifest that cannot be read, or one
  // that does not name this phone.
  EXPECT_TRUE(logged("cannot be read"));
  EXPECT_TRUE(logged("stays: its manifest does not name"));
}

// A phone's delete of a meeting this desktop works on (its finalize, a pass
// the user asked for, a cut, its queued recovery) waits, as the library's
// own delete does, and is applied once the work is done: the folder is not
// taken from under it.
TEST_F(Tombstones, APhoneTombstoneWaitsForTheWorkOnItsSession) {
  const std::string session = "tavik-40";
  const std::string library = "tavik-840";
  // The two kinds of work are claimed through different calls, and either must hold the tombstone
  // back.
  for (const char* work : {"finalize", "recovery"}) {
    SCOPED_TRACE(work);
    stage(session);
    library_session(library, PHONE, session);
    OriginMap origins;
    origins[std::string(PHONE)][session] = library;
    const TombstoneRecord record = sign_tombstone(session, 5, PHONE, m_phone);
    {
      // Held by the inner block: leaving it gives the slot back, which is what lets the second
      // attempt succeed.
      std::optional<finalize::FinalizeSlot> held = std::string_view(work) == "finalize"
                                                       ? finalize::claim_finalize_slot(library)
                                                       : finalize::claim_recovery_queue_slot(library);
      ASSERT_TRUE(held.has_value());
      // Unlike the import lock, a claimed slot is not waited for. The call returns at once, on the
      // same thread, with nothing deleted, and has to be made again.
      EXPECT_EQ(apply_phone_tombstone(root(), sessions(), origins, PHONE, record, public_b64(m_phone)),
                TombstoneOutcome::NotSettled);
      EXPECT_TRUE(exists_nofollow(sessions() / library / "manifest.json"));
      EXPECT_FALSE(is_tombstoned(root(), session, PHONE));
      EXPECT_TRUE(staged_anything(session));
    }
    EXPECT_EQ(apply_phone_tombstone(root(), sessions(), origins, PHONE, record, public_b64(m_phone)),
              TombstoneOutcome::Applied);
    EXPECT_FALSE(exists_nofollow(sessions() / library));
    EXPECT_TRUE(is_tombstoned(root(), session, PHONE));
    // The second round uses the same ids, and its check that the session is not yet tombstoned
    // would fail on the record left by the first.
    std::filesystem::remove(tombstone_path(root(), session, PHONE));
  }
  EXPECT_TRUE(logged("is still being processed"));
}

TEST_F(Tombstones, TheOriginMapComesFromTheLibraryManifests) {
  library_session("tavik-900000000801", PHONE, "tavik-1");
  library_session("tavik-802", PHONE);  // filed under its own id: found without the map
  library_session("tavik-803", "");     // no phone
  put(sessions() / "tavik-804" / "manifest.json", "{broken");
  put(sessions() / "tavik-900000000804" / "manifest.json", "{broken");
  // Only a session whose library id differs from the phone's gets an entry, and the two broken
  // manifests are passed over without spoiling the rest.
  const OriginMap origins = origin_session_map(sessions());
  EXPECT_EQ(origins, (OriginMap{{std::string(PHONE), {{"tavik-1", "tavik-900000000801"}}}}));
  EXPECT_EQ(nested_map_get(origins, PHONE, "tavik-1"), "tavik-900000000801");
  // With no entry, the lookup gives back the id it was asked for, which is right for a session
  // filed under its own id. The same holds for a device not in the map, so another phone's tavik-1
  // does not lead to this phone's session.
  EXPECT_EQ(nested_map_get(origins, PHONE, "tavik-802"), "tavik-802");
  EXPECT_EQ(nested_map_get(origins, OTHER_PHONE, "tavik-1"), "tavik-1");
  // Three answers are kept apart: a manifest that cannot be read, none at all, and a readable one
  // whose origin may be empty. Taking the first for the second would settle a tombstone while the
  // folder's owner is unknown.
  EXPECT_TRUE(std::holds_alternative<OriginUnreadable>(origin_device_of(sessions() / "tavik-804")));
  EXPECT_TRUE(std::holds_alternative<OriginAbsent>(origin_device_of(sessions() / "tavik-805")));
  EXPECT_EQ(std::get<std::string>(origin_device_of(sessions() / "tavik-803")), "");
}

TEST_F(Tombstones, APhoneTombstoneLeavesAnotherDevicesFolderAlone) {
  stage("tavik-20", OTHER_PHONE);
  const TombstoneRecord record = sign_tombstone("tavik-20", 1, PHONE, m_phone);
  // The map is empty and this phone has nothing staged under the id, yet the tombstone is
  // recorded, for this phone alone.
  EXPECT_EQ(apply_phone_tombstone(root(), sessions(), {}, PHONE, record, public_b64(m_phone)),
            TombstoneOutcome::Applied);
  EXPECT_TRUE(staged_anything("tavik-20", OTHER_PHONE));
  EXPECT_FALSE(is_tombstoned(root(), "tavik-20", OTHER_PHONE));
  const std::string body = "{}";
  // The other phone can go on storing files for its session of the same name: the tombstone blocks
  // only the device it was recorded for.
  EXPECT_TRUE(store_inbox_session_file(root(), OTHER_PHONE, "tavik-20", "notes.json", digest_of(body),
                                       crypto::as_bytes(body)));
}

}  // namespace
}  // namespace tavik::sync::test
