/*
 * Stores phone uploads through the two routes of the inbox, records and staged session files, then
 * checks the bytes on disk, what opens again and what is logged. A plain body is sealed under this
 * profile's content key, while a body that is already an EnvelopeV2 document is kept as sent. The
 * key comes from the fixture, so tests about a missing or locked key take it away again inside the
 * test. Refusals are checked both by their error and by what they leave on disk.
 */
#include "tavik/sync/inbox/inbox_files.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/claims.h"

namespace tavik::sync::test {
namespace {

// Both helpers compute the digest from the body they send, so a store made through them cannot
// fail on a wrong digest. Tests that need a wrong digest or their own size limit call the store
// functions directly.
class InboxFiles : public InboxFixture {
 protected:
  InboxResult store_record(std::string_view kind, std::string_view name, std::string_view body) {
    return store_inbox_file(root(), PHONE, kind, name, digest_of(body), crypto::as_bytes(body));
  }
  InboxResult store_staged(std::string_view session, std::string_view name, std::string_view body) {
    return store_inbox_session_file(root(), PHONE, session, name, digest_of(body), crypto::as_bytes(body));
  }
};

// Every place a phone can store, as sent and sealed here: each opens at
// its own place only.
TEST_F(InboxFiles, StoreThenOpenForEveryPlaceSealedAndAsSent) {
  // The envelope is built from random bytes, so nothing could decrypt it. The round trip below
  // works only because the inbox hands such a body back as it came.
  const std::string envelope = envelope_v2_document("desk");
  struct Place {
    std::string kind_or_session;
    std::string name;
    bool record;
  };
  // The record flag picks the route. A session id can go either way: meta.json under tavik-42 is a
  // record, while manifest.json and the chunks of the same session are staged files.
  const Place places[] = {{"profile", "tags.json", true},      {"profile", "contacts.json", true},
                          {"profile", "voices.json", true},    {"tavik-42", "meta.json", true},
                          {"tavik-42", "manifest.json", false}, {"tavik-42", "chunks/0001.wav", false}};
  for (const Place& place : places) {
    for (const std::string& body : {std::string("{\"plain\":\"" + place.name + "\"}"), envelope}) {
      SCOPED_TRACE(place.kind_or_session + "/" + place.name + (body == envelope ? " (v2)" : " (plain)"));
      const auto stored = place.record ? store_record(place.kind_or_session, place.name, body)
                                       : store_staged(place.kind_or_session, place.name, body);
      // The paths below are dereferenced without a check, which holds only because a store that
      // succeeded has accepted the same names.
      ASSERT_TRUE(stored);
      const std::filesystem::path path =
          place.record ? *inbox_record_path(root(), PHONE, place.kind_or_session, place.name)
                       : *session_file_path(root(), PHONE, place.kind_or_session, place.name);
      const std::string on_disk = slurp(path);
      if (body == envelope) {
        EXPECT_EQ(on_disk, envelope);  // stored byte for byte
      } else {
        EXPECT_TRUE(on_disk.starts_with("TSE1"));
        // Sealing adds a fixed 97 bytes whatever the body's length. For tags.json the plain body
        // is 21 bytes, so the file must be 118. A change to the sealed format changes this number.
        EXPECT_EQ(on_disk.size(), body.size() + 97);
        EXPECT_EQ(on_disk.find("plain"), std::string::npos);
      }
      const auto opened = place.record ? open_inbox_file(root(), PHONE, place.kind_or_session, place.name)
                                       : open_inbox_session_file(root(), PHONE, place.kind_or_session, place.name);
      EXPECT_EQ(text_of(opened), body);
      // The digest is that of the body as sent, although for a plain body the file on disk holds
      // other bytes. Matching must therefore not compare it with a digest of the raw file.
      EXPECT_TRUE(place.record ? inbox_record_matches(root(), PHONE, place.kind_or_session, place.name, digest_of(body))
                               : inbox_session_file_matches(root(), PHONE, place.kind_or_session, place.name,
                                                            digest_of(body)));
    }
  }
}

// The sealed bytes are copied unchanged and the content key is still held, so the place is the
// only thing that differs. Another session, another phone and another phone's record folder must
// each make opening fail.
TEST_F(InboxFiles, ASealedFileMovedElsewhereNoLongerOpens) {
  ASSERT_TRUE(store_staged("tavik-1", "transcript.json", "{\"t\":1}"));
  ASSERT_TRUE(store_record("profile", "tags.json", "{\"tags\":[]}"));
  const std::string staged = slurp(*session_file_path(root(), PHONE, "tavik-1", "transcript.json"));
  put(*session_file_path(root(), PHONE, "tavik-2", "transcript.json"), staged);
  put(*session_file_path(root(), OTHER_PHONE, "tavik-1", "transcript.json"), staged);
  EXPECT_FALSE(open_inbox_session_file(root(), PHONE, "tavik-2", "transcript.json"));
  EXPECT_FALSE(open_inbox_session_file(root(), OTHER_PHONE, "tavik-1", "transcript.json"));
  // The log names the place the open was asked for, tavik-2, and not tavik-1 where the bytes were
  // sealed.
  EXPECT_TRUE(logged("sync: inbox open tavik-2/transcript.json: sealed data did not authenticate"));
  put(*inbox_record_path(root(), OTHER_PHONE, "profile", "tags.json"),
      slurp(*inbox_record_path(root(), PHONE, "profile", "tags.json")));
  EXPECT_FALSE(open_inbox_file(root(), OTHER_PHONE, "profile", "tags.json"));
  EXPECT_TRUE(logged("sync: record open profile/tags.json: sealed data did not authenticate"));
}

TEST_F(InboxFiles, BadUploadsGiveTheirErrorAndWriteNothing) {
  const std::string body = "{\"a\":1}";
  // Digests are compared as text: the same hex digits in upper case count as a mismatch, not as an
  // equal value.
  const std::string upper = upper_case_digest_of(body);
  struct Bad {
    std::string session;
    std::string name;
    std::string digest;
    InboxError error;
  };
  // Names ending in .plaintext are refused for an upload even with a correct digest. The id
  // tavik-900000000000 has a valid shape but lies just above the phone range, and
  // tavik-1234567890123 has 13 digits where 12 is the most.
  const Bad cases[] = {
      {"tavik-1", "live_transcript.jsonl.plaintext", digest_of(body), InboxError::BadName},
      {"tavik-1", "x.plaintext", digest_of(body), InboxError::BadName},
      {"tavik-1", "chunks/../x", digest_of(body), InboxError::BadName},
      {"tavik-900000000000", "manifest.json", digest_of(body), InboxError::BadName},
      {"tavik-1234567890123", "manifest.json", digest_of(body), InboxError::BadName},
      {"tavik-1", "manifest.json", upper, InboxError::HashMismatch},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(store_inbox_session_file(root(), PHONE, c.session, c.name, c.digest, crypto::as_bytes(body)),
              std::unexpected(c.error))
        << c.session << "/" << c.name;
  }
  EXPECT_EQ(store_inbox_file(root(), PHONE, "profile", "notes.json", digest_of(body), crypto::as_bytes(body)),
            std::unexpected(InboxError::BadName));
  EXPECT_EQ(store_inbox_file(root(), PHONE, "profile", "tags.json", upper, crypto::as_bytes(body)),
            std::unexpected(InboxError::HashMismatch));
  // The fixture creates the library folder but not the inbox root, so a missing root shows that
  // the refused stores did not even make a folder.
  EXPECT_FALSE(exists_nofollow(root()));
}

// The last argument is the limit in bytes and applies to the body as sent. These 33 bytes pass a
// limit of 33, although their sealed file takes 33 + 97 = 130 bytes.
TEST_F(InboxFiles, TheSizeLimitComesBeforeTheDigest) {
  const std::string body(33, 'x');
  // Exactly the limit passes the size check; one byte more is too large
  // even with a wrong digest.
  EXPECT_TRUE(store_inbox_session_file(root(), PHONE, "tavik-1", "a.bin", digest_of(body), crypto::as_bytes(body), 33));
  EXPECT_EQ(store_inbox_session_file(root(), PHONE, "tavik-1", "a.bin", "wrong", crypto::as_bytes(body), 32),
            std::unexpected(InboxError::TooLarge));
  EXPECT_EQ(store_inbox_file(root(), PHONE, "profile", "tags.json", "wrong", crypto::as_bytes(body), 32),
            std::unexpected(InboxError::TooLarge));
}

TEST_F(InboxFiles, TheDeviceFileIsWrittenWithTheFirstStagedFileOnly) {
  ASSERT_TRUE(store_staged("tavik-1", "manifest.json", "{}"));
  const std::filesystem::path device = staged_sessions_dir(root(), PHONE) / "device";
  EXPECT_EQ(slurp(device), PHONE);
  // Other text is put in the file because a second write of the same phone id could not be told
  // from no write at all.
  put(device, "kept as it is");
  ASSERT_TRUE(store_staged("tavik-2", "manifest.json", "{}"));
  EXPECT_EQ(slurp(device), "kept as it is");
}

// Sealing a plain body needs a content key, and without one the store must fail rather than write
// the body unsealed. An envelope needs no sealing here, so it is stored and read back with no key
// at all.
TEST_F(InboxFiles, WithoutAContentKeyOnlyPhoneSealedBodiesAreStored) {
  sealfile::reset_key_store_for_tests();
  EXPECT_EQ(store_record("profile", "tags.json", "{}"), std::unexpected(InboxError::Io));
  EXPECT_TRUE(logged("sync: record seal profile/tags.json: this profile has no content key"));
  EXPECT_EQ(store_staged("tavik-1", "manifest.json", "{}"), std::unexpected(InboxError::Io));
  EXPECT_TRUE(logged("sync: inbox seal tavik-1/manifest.json: this profile has no content key"));
  const std::string envelope = envelope_v2_document("desk");
  EXPECT_TRUE(store_record("profile", "tags.json", envelope));
  EXPECT_EQ(text_of(open_inbox_file(root(), PHONE, "profile", "tags.json")), envelope);
}

TEST_F(InboxFiles, ALockedKeyOpensNothingSealed) {
  ASSERT_TRUE(store_staged("tavik-1", "manifest.json", "{}"));
  // The key is cleared only after the store, so a sealed file exists to be opened. This state is
  // logged as locked, unlike the reset above, which is logged as having no content key.
  sealfile::clear_content_keys();
  EXPECT_FALSE(open_inbox_session_file(root(), PHONE, "tavik-1", "manifest.json"));
  EXPECT_TRUE(logged("sync: inbox open tavik-1/manifest.json: the content key is locked"));
}

TEST_F(InboxFiles, AStoreThroughALinkedSessionFolderTouchesNothingOutside) {
  // This store also creates the phone's staged folder, which must exist before a link can be
  // placed in it.
  ASSERT_TRUE(store_staged("tavik-1", "manifest.json", "{}"));
  std::filesystem::create_directories(outside());
  std::filesystem::create_directory_symlink(outside(), staged_sessions_dir(root(), PHONE) / "tavik-2");
  EXPECT_EQ(store_staged("tavik-2", "manifest.json", "{}"), std::unexpected(InboxError::BadName));
  // No record has been stored yet, so the parent folder is made by hand. Here the link stands for
  // the phone's whole folder, one level higher than the linked session folder above.
  std::filesystem::create_directories(root() / "records");
  std::filesystem::create_directory_symlink(outside(), root() / "records" / device_inbox_folder(PHONE));
  EXPECT_EQ(store_record("profile", "tags.json", "{}"), std::unexpected(InboxError::BadName));
  EXPECT_TRUE(std::filesystem::is_empty(outside()));
}

TEST_F(InboxFiles, PlaintextDigestCompanionsAreWrittenReadAndDropped) {
  // A missing digest means drop the companion, and dropping one that was never written counts as
  // success.
  EXPECT_TRUE(write_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl", std::nullopt));
  ASSERT_TRUE(store_staged("tavik-1", "live_transcript.jsonl", "{\"l\":1}\n"));
  // The digest is taken as given and not checked against the staged file, whose content here is
  // not "x".
  ASSERT_TRUE(write_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl", digest_of("x")));
  EXPECT_EQ(read_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl"), digest_of("x"));
  ASSERT_TRUE(write_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl", std::nullopt));
  EXPECT_EQ(read_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl"), std::nullopt);
}

TEST_F(InboxFiles, NoCompanionIsWrittenForAStagedFileThatIsGone) {
  // An import cleared the staged session between the store of the live
  // captions and the write of their companion: there is nothing to describe.
  ASSERT_TRUE(store_staged("tavik-1", "live_transcript.jsonl", "{\"l\":1}\n"));
  // No claim was written in this test, so the removal must also succeed when only staged files are
  // there.
  ASSERT_TRUE(remove_claim_and_staged(root(), PHONE, "tavik-1"));
  // Success does not mean a companion was written: for a missing staged file the call does nothing
  // and still reports no error.
  EXPECT_TRUE(write_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl", digest_of("x")));
  EXPECT_FALSE(exists_nofollow(staged_sessions_dir(root(), PHONE) / "tavik-1"));
  // Beside a session folder made again by a later store, neither.
  ASSERT_TRUE(store_staged("tavik-1", "manifest.json", "{}"));
  // The session folder exists now but live_transcript.jsonl does not, so the condition is the
  // staged file itself and not its folder.
  EXPECT_TRUE(write_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl", digest_of("x")));
  EXPECT_EQ(read_plaintext_digest(root(), PHONE, "tavik-1", "live_transcript.jsonl"), std::nullopt);
}

}  // namespace
}  // namespace tavik::sync::test
